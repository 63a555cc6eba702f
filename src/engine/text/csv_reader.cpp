/*
 * Reads CSV records, from a file or from a string, through a chunked buffer and returns each
 * record as a vector of cells. Construction rewinds: it reads the first chunk, skips a UTF-8 byte
 * order mark and guesses the separator from the first line. next() passes over empty lines, parses
 * quoted and unquoted cells, counts lines for its messages, caps a record's size and rejects cells
 * that are not UTF-8. fill, peek and takeLineEnd share buf_, pos_, end_ and eof_ and all advance
 * the same position.
 */
#include "engine/text/csv_reader.h"

#include "engine/error.h"
#include "engine/messages.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kalvio::text {

namespace {

constexpr const char* kUnclosedQuote = "Zeile %s: das Anführungszeichen am Anfang eines Feldes wird nicht geschlossen";
constexpr const char* kAfterQuote =
    "Zeile %s: nach dem schließenden Anführungszeichen folgt weiterer Text statt Trennzeichen oder Zeilenende "
    "(ein Anführungszeichen im Text wird verdoppelt)";
constexpr const char* kRecordTooLong = "Zeile %s: der Datensatz ist länger als %s MB";
constexpr const char* kNotUtf8 =
    "Zeile %s: Byte 0x%s ist kein gültiges UTF-8 (CSV-Dateien werden als UTF-8 gelesen)";

// peek returns bytes as 0 to 255, so -1 cannot be mistaken for data.
constexpr int kEnd = -1;

// A lead byte of UTF-8: how long its sequence is and the range of the byte after it, which
// rules out overlong forms, surrogates and code points beyond U+10FFFF (len 0: no lead byte).
struct Lead {
    size_t len;
    uint8_t lo, hi;
};

// E0 limits the next byte to A0..BF, which rules out overlong three-byte forms; ED limits it to
// 80..9F, which rules out surrogates; F4 limits it to 80..8F, which caps code points at U+10FFFF.
// C0, C1, F5..FF and continuation bytes get length 0.
Lead leadOf(uint8_t b)
{
    if (b >= 0xC2 && b <= 0xDF)
        return {2, 0x80, 0xBF};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    if (b == 0xED)
        return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF)
        return {3, 0x80, 0xBF};
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3)
        return {4, 0x80, 0xBF};
    if (b == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// The position of the first byte that does not belong to well-formed UTF-8; npos when there
// is none.
size_t firstBadUtf8(std::string_view s)
{
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        auto b = uint8_t(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        Lead lead = leadOf(b);
        // A sequence cut off at the end of the cell is bad at its lead byte. Only the second byte
        // has a narrowed range; later bytes need only the 10xxxxxx form. For "é" = C3 A9, the
        // length is 2, A9 lies in 80..BF, and i advances by 2.
        if (lead.len == 0 || i + lead.len > n)
            return i;
        auto second = uint8_t(s[i + 1]);
        if (second < lead.lo || second > lead.hi)
            return i;
        for (size_t k = 2; k < lead.len; ++k)
            if ((uint8_t(s[i + k]) & 0xC0) != 0x80)
                return i;
        i += lead.len;
    }
    return std::string_view::npos;
}

std::string hexByte(uint8_t b)
{
    const char* digits = "0123456789ABCDEF";
    // For example, 0xE9 gives "E9".
    return {digits[b >> 4], digits[b & 15]};
}

} // namespace

CsvReader::CsvReader(const std::filesystem::path& file) : name_(file.filename().string())
{
    std::error_code ec;
    auto in = std::make_unique<std::ifstream>(file, std::ios::binary);
    // is_regular_file rejects folders, which an ifstream may still open.
    if (!std::filesystem::is_regular_file(file, ec) || !*in)
        throw Error(format(msg::kCannotRead, {file.string()}));
    in_ = std::move(in);
    rewind();
}

CsvReader::CsvReader(std::string data, const std::string& name)
    : name_(name), chunk_(std::min(data.size() + 1, kCsvChunk))
{
    in_ = std::make_unique<std::istringstream>(std::move(data));
    rewind();
}

CsvReader::~CsvReader() = default;

void CsvReader::rewind()
{
    // Clears the flags a previous read to the end left behind, so that seekg and the reads after
    // it work again.
    in_->clear();
    in_->seekg(0);
    pos_ = end_ = 0;
    eof_ = false;
    line_ = 1;
    recordLine_ = 0;
    fill();
    // The mark is only recognised when the first read brought at least three bytes.
    if (end_ >= 3 && std::memcmp(buf_.data(), "\xEF\xBB\xBF", 3) == 0)
        pos_ = 3;  // the byte order mark some programs put first
    // Only the first chunk's first line is examined.
    detectSeparator();
}

// Keeps the unread bytes and reads more after them; false when there was nothing more.
bool CsvReader::fill()
{
    if (eof_)
        return false;
    // The buffer is twice a chunk, so a full chunk can be read after the few unread bytes kept in
    // front of it.
    if (buf_.size() < chunk_ * 2)
        buf_.resize(chunk_ * 2);
    if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    in_->read(buf_.data() + end_, std::streamsize(std::min(chunk_, buf_.size() - end_)));
    size_t got = size_t(in_->gcount());
    if (in_->bad())
        throw Error(format(msg::kCannotRead, {name_}));
    // Once a read returns nothing, eof_ makes every later fill return false without reading again.
    if (got == 0)
        eof_ = true;
    end_ += got;
    return got > 0;
}

int CsvReader::peek()
{
    if (pos_ >= end_ && !fill())
        return kEnd;
    return uint8_t(buf_[pos_]);
}

void CsvReader::detectSeparator()
{
    bool quoted = false, semicolon = false, tab = false;
    // A comma outside quotes decides at once; otherwise a semicolon beats a tab, and comma is the
    // default. "a;b,c" gives ',' and "a;b\tc" gives ';'. A doubled quote toggles twice and so
    // changes nothing.
    for (size_t i = pos_; i < end_; ++i) {
        char c = buf_[i];
        if (c == '"')
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (c == '\n')
            break;
        else if (c == ',') {
            separator_ = ',';
            return;
        } else if (c == ';')
            semicolon = true;
        else if (c == '\t')
            tab = true;
    }
    separator_ = semicolon ? ';' : tab ? '\t' : ',';
}

bool CsvReader::takeLineEnd()
{
    int c = peek();
    if (c == '\n') {
        ++pos_;
        ++line_;
        return true;
    }
    if (c == '\r') {
        // A '\r' at the end of the buffer needs the next byte; fill keeps the '\r' and appends
        // what follows it.
        if (end_ - pos_ < 2)
            fill();
        if (end_ - pos_ >= 2 && buf_[pos_ + 1] == '\n') {
            pos_ += 2;
            ++line_;
            return true;
        }
    }
    return false;
}

bool CsvReader::next(std::vector<std::string>& cells)
{
    // Lines without any character are passed over.
    while (takeLineEnd()) {
    }
    if (peek() == kEnd)
        return false;
    // recordLine_ is where the record starts and appears in its messages; line_ moves on across
    // newlines inside quotes.
    recordLine_ = line_;
    size_t count = 0, total = 0;
    // The caller's strings are reused, keeping their capacity; the resize at the end drops cells
    // left over from a longer record.
    auto newCell = [&]() -> std::string& {
        if (count < cells.size())
            cells[count].clear();
        else
            cells.emplace_back();
        return cells[count++];
    };
    // total counts the bytes of all cells together; kMaxCsvRecord >> 20 states the limit in MB.
    auto grow = [&](std::string& cell, const char* from, size_t n) {
        total += n;
        if (total > kMaxCsvRecord)
            throw Error(format(kRecordTooLong, {std::to_string(recordLine_), std::to_string(kMaxCsvRecord >> 20)}));
        cell.append(from, n);
    };
    const char sep = separator_;
    for (;;) {
        std::string& cell = newCell();
        // A quote opens a quoted cell only as the cell's first byte; later in an unquoted cell it
        // is plain text.
        if (peek() == '"') {
            ++pos_;
            for (;;) {
                if (pos_ >= end_ && !fill())
                    throw Error(format(kUnclosedQuote, {std::to_string(recordLine_)}));
                const char* from = buf_.data() + pos_;
                // Text up to the next quote is copied in one piece, and the newlines in it are
                // counted so that later messages name the right line.
                const char* quote = static_cast<const char*>(std::memchr(from, '"', end_ - pos_));
                size_t n = quote ? size_t(quote - from) : end_ - pos_;
                line_ += uint64_t(std::count(from, from + n, '\n'));
                grow(cell, from, n);
                pos_ += n;
                if (!quote)
                    continue;
                ++pos_;
                // For example, "a""b" becomes a"b, and the cell stays quoted.
                if (peek() == '"') {  // a doubled quotation mark stands for one
                    ++pos_;
                    grow(cell, "\"", 1);
                    continue;
                }
                break;
            }
            int c = peek();
            if (c == sep) {
                ++pos_;
                continue;
            }
            // After the closing quote, only a separator, a line end or the end of input may
            // follow. A trailing separator starts one more cell, so "a,b," gives three cells, the
            // last one empty.
            if (c == kEnd || takeLineEnd())
                break;
            throw Error(format(kAfterQuote, {std::to_string(line_)}));
        }
        bool more = false;
        for (;;) {
            if (pos_ >= end_ && !fill())
                break;
            size_t i = pos_;
            while (i < end_ && buf_[i] != sep && buf_[i] != '\n' && buf_[i] != '\r')
                ++i;
            grow(cell, buf_.data() + pos_, i - pos_);
            pos_ = i;
            // The chunk ran out inside the cell, so more is read and appended to the same cell.
            if (i == end_)
                continue;
            if (buf_[i] == sep) {
                ++pos_;
                more = true;
                break;
            }
            if (takeLineEnd())
                break;
            grow(cell, "\r", 1);  // a carriage return without a line feed is text
            ++pos_;
        }
        if (!more)
            break;
    }
    cells.resize(count);
    checkUtf8(cells);
    return true;
}

// Runs after the whole record is parsed, so quote and size errors are reported first. Newlines in
// earlier cells, and those before the bad byte, are added to the record's start line, so the
// message names the line where the bad byte lies.
void CsvReader::checkUtf8(const std::vector<std::string>& cells) const
{
    uint64_t line = recordLine_;
    for (const auto& cell : cells) {
        size_t bad = firstBadUtf8(cell);
        if (bad != std::string_view::npos) {
            line += uint64_t(std::count(cell.begin(), cell.begin() + long(bad), '\n'));
            throw Error(format(kNotUtf8, {std::to_string(line), hexByte(uint8_t(cell[bad]))}));
        }
        line += uint64_t(std::count(cell.begin(), cell.end(), '\n'));
    }
}

} // namespace kalvio::text
