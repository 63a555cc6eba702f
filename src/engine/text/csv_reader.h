#pragma once
// Reads a CSV file record by record (RFC 4180), holding no more than one record in memory.
// The rules are described in docs/csv.md.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace kalvio::text {

// The longest record a CSV file may have (all its cells together); a longer one is an error,
// usually a quotation mark that is never closed.
inline constexpr size_t kMaxCsvRecord = size_t(16) << 20;
// How much of a file the reader reads at once.
inline constexpr size_t kCsvChunk = size_t(1) << 20;

class CsvReader {
public:
    // Reads `file`; throws Error when it cannot be read.
    explicit CsvReader(const std::filesystem::path& file);
    // Reads bytes held in memory (`name` stands for them in messages).
    CsvReader(std::string data, const std::string& name);
    ~CsvReader();
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    // The separator, found in the first line: a comma if it has one outside quotation marks,
    // else a semicolon if it has one, else a tab if it has one, else a comma.
    char separator() const { return separator_; }

    // Reads the next record into `cells` (each cell as written, quotes taken away); false at
    // the end of the file. Lines without any character are no records and are passed over.
    // Throws Error ("Zeile N: ...") for a quotation mark that is not closed or followed by
    // more text, a record longer than kMaxCsvRecord, and text that is not UTF-8.
    bool next(std::vector<std::string>& cells);
    // The line of the file (1 = the first) where the record last read begins.
    uint64_t line() const { return recordLine_; }
    // Starts again at the first record.
    void rewind();

private:
    bool fill();
    int peek();
    // Takes a line end (LF or CRLF) at the current position, if there is one.
    bool takeLineEnd();
    void detectSeparator();
    void checkUtf8(const std::vector<std::string>& cells) const;

    std::unique_ptr<std::istream> in_;
    std::string name_;
    size_t chunk_ = kCsvChunk;  // bytes read at once (fewer for less data in memory)
    std::vector<char> buf_;
    size_t pos_ = 0, end_ = 0;
    bool eof_ = false;
    char separator_ = ',';
    uint64_t line_ = 1;        // the line of the next byte
    uint64_t recordLine_ = 0;
};

} // namespace kalvio::text
