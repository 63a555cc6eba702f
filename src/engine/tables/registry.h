#pragma once
// The table formats Kalvio knows, in one list: for each its name, the extensions of its table
// file and of the files that belong to the table, how a table is opened and made, and what it
// can hold. Whatever chooses by file name asks here: opening, making and dropping tables, the
// SQL session's names without extension, kalvio-tool's lists and copy targets, the window's
// file list. Extensions are compared without regard to case.
#include "engine/table.h"
#include "engine/tablefile.h"

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kalvio {

struct FormatInfo {
    TableFormat format;
    const char* name;  // "Paradox", "dBASE", "Text"
    // The table file's extensions, upper case; a new table named without one gets the first.
    std::vector<std::string> extensions;
    // Files of the same base name that belong to the table (memos, indexes, schema): a drop
    // removes them with it. Upper case; '#' stands for one hex digit (".X##" is ".X00" to ".XFF").
    std::vector<std::string> companions;
    // A file with the table's extension is taken for a table in a folder's list only with this
    // companion beside it (a ".TXT" without ".SCH" is any text); empty: always.
    std::string listedWith;
    std::unique_ptr<Table> (*open)(const std::filesystem::path& file, const OpenOptions& options);
    std::unique_ptr<Table> (*create)(const std::filesystem::path& file, const std::vector<FieldDef>& fields,
                                     const CreateOptions& options);
    bool keyed;          // keeps a primary key (CREATE TABLE's PRIMARY KEY; the others drop it)
    bool blobs;          // memo and binary fields
    bool inFileList;     // the window's file list shows its tables
    bool folderExport;   // `kalvio-tool export` of a whole folder takes its tables
};

// Every format, in the order a name without extension tries them (".DB", ".DBF", ".TXT"). The
// first is the default: a name with an extension no format claims is a table of it.
std::span<const FormatInfo> tableFormats();
const FormatInfo& formatInfo(TableFormat format);
// The format whose table file has extension `ext` (".dbf", ".DB", ...); nullptr for any other.
const FormatInfo* formatOfExtension(const std::string& ext);
// Whether a file with extension `ext` belongs to a table of `info` (its table file or a companion).
bool belongsToTable(const FormatInfo& info, const std::string& ext);
// The window's file list mask: "*.EXT" of each format it shows, joined by ';' ("*.DB;*.DBF").
std::string fileListMask();

// Where a table name leads in a folder: its format from the extension (any extension no format
// claims means Paradox; no extension means ".DB") and the file that holds it (the exact name,
// or else a case-insensitive match, since copied files often change case).
struct TableLocation {
    TableFormat format = TableFormat::Paradox;
    std::filesystem::path path;  // the file as it exists, or the name it would get
    bool exists = false;
};

TableFormat formatForName(const std::string& name);
// Adds the default format's extension (".DB") to a name without extension.
std::string withDefaultExtension(const std::string& name);
TableLocation locateTable(const std::filesystem::path& folder, const std::string& name);

} // namespace kalvio
