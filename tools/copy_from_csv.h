#pragma once
// `kalvio-tool copy FILE.csv TABLE`: a CSV file with a header line becomes a new table, its
// column types inferred from the values or given by a schema file (see docs/csv.md).
#include <string>

namespace kalviotool {

struct CsvCopyOptions {
    std::string codePage;    // of the new table (iconv name); empty: the format's default
    std::string variant;     // of the new table; empty: the smallest that holds the fields
    std::string schemaFile;  // --schema: the column types as a .SCH file gives them
    bool round = false;      // --round: values the target holds only rounded are rounded
};

// Whether `path` names a CSV file (extension .csv, in any case).
bool isCsvFile(const std::string& path);
// Copies the CSV file `source` into the new table `target` (complete, or not at all).
int copyFromCsv(const std::string& source, const std::string& target, const CsvCopyOptions& options);

} // namespace kalviotool
