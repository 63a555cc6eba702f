#pragma once
// Rows of values as text in the output formats of kalvio-tool:
//   tsv   the dump format (engine/dumpformat.h): tabs, NULL as \N, escapes \\ \t \n \r, LF.
//   csv   RFC 4180: commas, CRLF after each line, a cell quoted ("" for a quote) only when it
//         holds a comma, quote, CR or LF or begins or ends with a space; NULL as an empty cell
//         (or the --null text), an empty text as "" so that the two stay apart.
//   json  JSON Lines: one object per row, keys the column names; numbers exact as numbers
//         (decimals with all their digits), logical true/false, dates and times as ISO text,
//         NULL as null, binary values as lowercase hex text.
// Every format writes UTF-8 without a byte order mark; numbers, dates and binary values read
// the same as in the dump format.
#include "engine/value.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalviotool {

enum class OutputFormat { Tsv, Csv, Json };

struct FormatOptions {
    OutputFormat format = OutputFormat::Tsv;
    std::optional<std::string> nullText;  // csv: what NULL becomes (default: an empty cell)
};

// "tsv", "csv" or "json"; UsageError for anything else.
OutputFormat outputFormatNamed(const std::string& name);

// Collects the lines of one table of rows and hands them to `write` in large pieces.
class RowWriter {
public:
    using Sink = std::function<void(std::string_view)>;
    RowWriter(FormatOptions options, Sink write);

    // The column names: the header line (tsv, csv) or the keys of the objects (json).
    void header(const std::vector<std::string>& names);
    void row(const kalvio::Record& values);
    // A line outside the table (tsv only, for people reading it): "# text".
    void comment(const std::string& text);
    // Hands over what is still held.
    void finish();

private:
    void endLine();
    FormatOptions options_;
    Sink write_;
    std::vector<std::string> keys_;  // json: the names, quoted, with their colon
    std::string out_;
};

// A sink onto standard output; a failed write (a full disk, a closed pipe) throws Error.
RowWriter::Sink standardOutput();

// A value as one CSV cell / one JSON value.
std::string csvCell(const kalvio::Value& v, const std::optional<std::string>& nullText);
std::string jsonValue(const kalvio::Value& v);
std::string jsonString(std::string_view utf8);

} // namespace kalviotool

namespace kalviotool {
class ParsedArgs;
// --format and --null of a command line; --null only goes with csv (UsageError otherwise).
FormatOptions formatOptionsFrom(const ParsedArgs& a, OutputFormat fallback = OutputFormat::Tsv);
} // namespace kalviotool
