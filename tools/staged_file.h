#pragma once
// A new file that appears under its name only when it is complete (the CSV target of
// `kalvio-tool copy`): written to a hidden file beside its place (".NAME.kalvio-part") and
// renamed into place by publish(), which never replaces a file of that name. When the object
// goes without publish(), the hidden file goes too; what a killed process left is removed by
// the next attempt.
#include "engine/io/file.h"

#include <filesystem>
#include <string_view>

namespace kalviotool {

class StagedFile {
public:
    // Throws Error ("Datei X kann nicht erstellt werden: ...") when `target` exists already,
    // its folder is missing, or another process is writing the same target.
    explicit StagedFile(const std::filesystem::path& target);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Appends bytes (a full disk throws, naming the target).
    void append(std::string_view bytes);
    // Puts the data on disk and moves the file into place.
    void publish();

private:
    std::filesystem::path target_, part_;
    kalvio::io::File file_;
    uint64_t size_ = 0;
    bool published_ = false;
};

} // namespace kalviotool
