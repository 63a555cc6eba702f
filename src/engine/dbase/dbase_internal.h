#pragma once
// Inside the dBASE engine: file access, the parsed table header, field codecs and memo files.
// Kept apart from dbase.h, which is all that other parts of the engine need.
#include "engine/codepage.h"
#include "engine/field.h"
#include "engine/table.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kalvio::io {
class Journal;
}

namespace kalvio::dbase {

// ---------------------------------------------------------------------------------------------
// Files

class RandomFile {
public:
    virtual ~RandomFile() = default;
    virtual uint64_t size() = 0;
    // Reads up to n bytes at off; returns how many were there (fewer at the end of the file).
    virtual size_t readAt(uint64_t off, void* buf, size_t n) = 0;
    // Writes all n bytes or throws Error (disk full, write error).
    virtual void writeAt(uint64_t off, const void* buf, size_t n) = 0;
    virtual void sync() {}
    // Cuts the file to `size` bytes (puts back the length a failed write left longer).
    virtual void truncate(uint64_t size) = 0;
    virtual bool writable() const = 0;
    virtual const std::string& name() const = 0;  // file name for messages
    // Writes go through the table's journal while it runs a transaction.
    virtual void setJournal(std::shared_ptr<io::Journal> journal) { (void)journal; }
};

// Opens a file on disk; when write access is wanted but refused, opens it for reading and puts
// the reason into *whyReadOnly. Throws Error when the file cannot be opened at all.
std::unique_ptr<RandomFile> openDiskFile(const std::filesystem::path& p, bool wantWrite, std::string* whyReadOnly);
// Creates (or truncates) a file on disk for writing.
std::unique_ptr<RandomFile> createDiskFile(const std::filesystem::path& p);

// ---------------------------------------------------------------------------------------------
// Code pages: iconv's, plus Mazovia, which iconv does not know.

class TextCodec {
public:
    static TextCodec forName(const std::string& name);  // iconv name or "MAZOVIA"
    const std::string& name() const { return name_; }
    std::string decode(std::string_view bytes) const;
    bool encode(std::string_view utf8, std::string& out) const;

private:
    std::string name_;
    std::shared_ptr<const CodePage> cp_;
    std::shared_ptr<const std::array<std::string, 256>> table_;           // own single-byte table
    std::shared_ptr<const std::unordered_map<uint32_t, uint8_t>> back_;
};

// Code page (iconv name) for a language driver byte; empty when the byte names none.
std::string codePageForLdid(uint8_t ldid);
// Code page for a dBASE 7 language driver name ("DB866RU0" -> "CP866"); empty when unknown.
std::string codePageForDriverName(const std::string& name);
// Language driver byte for writing a table in a code page (0 when there is none).
uint8_t ldidForCodePage(const std::string& iconvName, bool foxFamily);
std::string driverNameForCodePage(const std::string& iconvName);

// ---------------------------------------------------------------------------------------------
// Header

enum class Family { DBase3, DBase4, DBase7, FoxPro, VisualFoxPro };

enum class Kind : uint8_t {
    Char,        // C
    Numeric,     // N, F (text)
    Date,        // D
    Logical,     // L
    Memo,        // M, G, P, B (dBASE), W: pointer into the memo file
    VfpInt,      // I, little-endian int32
    Currency,    // Y, int64 / 10000
    VfpDouble,   // B (VFP), little-endian double
    DateTime,    // T, Julian day + ms
    VarChar,     // V
    VarBinary,   // Q
    D7Long,      // I (dBASE 7), + : big-endian, top bit flipped
    D7Double,    // O
    D7Timestamp, // @
    NullFlags,   // 0
    Unknown,     // kept as raw bytes
};

struct DbfField {
    std::string rawName;     // bytes of the name, cut at the first NUL
    FieldDef def;            // what the table shows
    char letter = 'C';
    Kind kind = Kind::Char;
    uint32_t offset = 0;     // within the record, counting the delete flag byte
    uint32_t length = 0;
    uint8_t decimals = 0;
    uint8_t vfpFlags = 0;
    bool textMemo = false;   // memo holding text (M) rather than bytes
    bool binaryPointer = false; // memo pointer as 4-byte little-endian number (VFP)
    bool autoIncrement = false;
    bool asInteger = false;  // N(w,0) read as an integer
    int nullBit = -1;        // bit in _NullFlags that marks NULL
    int varBit = -1;         // bit in _NullFlags that marks a short V/Q value
    uint32_t descriptorPos = 0; // where the field's descriptor is in the header
};

struct DbfHeader {
    uint8_t version = 0;
    Family family = Family::DBase3;
    uint32_t recordCount = 0;
    uint32_t headerLength = 0;
    uint32_t recordLength = 0;
    uint8_t tableFlags = 0;
    uint8_t ldid = 0;
    std::string driverName;
    std::vector<DbfField> fields;     // every field, _NullFlags included
    std::vector<size_t> visible;      // indexes of the fields the table shows
    int nullFlags = -1;               // index of _NullFlags
    bool hasMemoFields = false;
    bool hasUnknownTypes = false;
    bool encrypted = false;
};

// Parses the header bytes (at least the first headerLength bytes of the file, or all there are).
// Throws Error(kNotATable / kDamaged) when the fields cannot be made out.
DbfHeader parseHeader(const uint8_t* data, size_t size, const std::string& tableName);
std::string familyName(Family f);
// Sets kind and FieldDef of a field from its letter, length, decimals and VFP flags.
void assignFieldType(DbfField& f, Family fam);

// ---------------------------------------------------------------------------------------------
// Memo files

enum class MemoStyle { Dbt3, Dbt4, Fpt };

class MemoFile {
public:
    MemoFile(std::unique_ptr<RandomFile> file, MemoStyle style);
    MemoStyle style() const { return style_; }
    uint32_t blockSize() const { return blockSize_; }
    bool writable() const { return file_->writable(); }
    const std::string& name() const { return file_->name(); }
    RandomFile& file() { return *file_; }
    // The memo starting at block; throws Error when it runs out of the file or is damaged.
    std::string read(uint64_t block, const std::string& tableName);
    // Stores data; reuses the blocks of oldBlock when it fits in them, else appends. Returns the
    // block number. fptType: 0 picture/binary, 1 text, 2 object.
    uint64_t write(std::string_view data, uint32_t fptType, uint64_t oldBlock, const std::string& tableName);
    // Writes the header of a new, empty memo file.
    static void initialize(RandomFile& f, MemoStyle style, const std::string& baseName);

private:
    uint64_t usedBlocks(uint64_t block, const std::string& tableName);
    std::unique_ptr<RandomFile> file_;
    MemoStyle style_;
    uint32_t blockSize_ = 512;
};

} // namespace kalvio::dbase
