#pragma once
// Opening, creating and dropping tables by folder and name, whatever their format.
#include "engine/table.h"
#include "engine/tables/registry.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kalvio {

// A new table that appears under its name only when it is complete: it is made in a hidden
// folder beside its place (".NAME.kalvio-new"), filled through table(), and publish() moves its
// files into the folder, companions first and the table file last. When the object goes
// without publish(), or the process dies, nothing of it stays under the table's name (what a
// dead process left is cleaned up by the next attempt).
class StagedTable {
public:
    StagedTable(const std::filesystem::path& folder, const std::string& name, const std::vector<FieldDef>& fields,
                const CreateOptions& options = {});
    ~StagedTable();
    StagedTable(const StagedTable&) = delete;
    StagedTable& operator=(const StagedTable&) = delete;

    Table& table() { return *table_; }
    // Where the table will be.
    const std::filesystem::path& target() const { return target_; }
    // Closes the table (writing what it holds) and moves its files into place. Throws when a
    // file of the same name appeared meanwhile; then nothing was moved.
    void publish();

private:
    void discard() noexcept;
    std::filesystem::path folder_, target_, dir_;
    std::unique_ptr<Table> table_;
    int lockFd_ = -1;
    bool published_ = false;
};

// Cleans up what a process that died while making table `fileName` left in `folder`.
void cleanUpStagedTable(const std::filesystem::path& folder, const std::string& fileName);

// Marks the form of createTable that makes the files in place, for StagedTable.
struct CreateHere {};
std::unique_ptr<Table> createTable(const std::filesystem::path& folder, const std::string& name,
                                   const std::vector<FieldDef>& fields, const CreateOptions& options, CreateHere);

// Opens `name` in `folder` (see registry.h for how the name is resolved).
// Throws Error("Tabelle ... nicht gefunden") when there is no such file.
std::unique_ptr<Table> openTable(const std::filesystem::path& folder, const std::string& name,
                                 const OpenOptions& options = {});
// Creates a new, empty table (made aside and moved into place, see StagedTable) and opens
// it; fails, saying why, when the file exists already or cannot be made.
std::unique_ptr<Table> createTable(const std::filesystem::path& folder, const std::string& name,
                                   const std::vector<FieldDef>& fields, const CreateOptions& options = {});
// Removes the table file and its companions (memo, index, schema files), under the table's
// exclusive lock.
void dropTable(const std::filesystem::path& folder, const std::string& name);

} // namespace kalvio
