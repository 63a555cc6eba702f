// Text tables: a .TXT file of lines, one record per line, described by a .SCH schema file.
// The records are found by one pass over the line ends, made when they are first needed; after
// it every record is read by its offset. Appending writes at the end of the file (and cuts a
// failed append off again); changing or deleting a record writes the whole file anew beside
// the old one and then puts it in the old one's place, so that a failure leaves the old file.
#include "engine/text/text.h"

#include "engine/error.h"
#include "engine/io/file.h"
#include "engine/io/guarded_table.h"
#include "engine/io/messages.h"
#include "engine/messages.h"
#include "engine/tablefile.h"
#include "engine/text/textformat.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvio::text {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoSchema = "Zur Textdatei %s gibt es keine Schemadatei %s";
constexpr const char* kNoRecord = "Datensatz %s gibt es in Tabelle %s nicht";
constexpr const char* kUnknownVariant = "Unbekannte Art '%s' für Textdateien (erlaubt: varying, fixed)";
constexpr const char* kNoBlob = "Feld %s ist kein Memo- oder Blobfeld";
constexpr size_t kMaxSchemaSize = 1 << 20;

Error writeError(const fs::path& p, int err)
{
    return Error(io::msg::writeFailed(p.string(), err));
}

std::string readSmallFile(const fs::path& p)
{
    io::File f;
    if (!f.tryOpen(p, false))
        throw Error(format(msg::kCannotRead, {p.string()}));
    std::string out;
    char buf[65536];
    for (;;) {
        size_t r = 0;
        try {
            r = f.readAt(out.size(), buf, sizeof buf);
        } catch (const Error&) {
            throw Error(format(msg::kCannotRead, {p.string()}));
        }
        if (r == 0)
            break;
        out.append(buf, r);
        if (out.size() > kMaxSchemaSize)
            throw Error(format("Schemadatei %s ist ungültig: %s", {p.filename().string(), "zu groß"}));
    }
    return out;
}

class TextTable final : public io::GuardedTable {
public:
    TextTable(fs::path file, fs::path schemaFile, std::string schemaText, Schema schema,
              std::shared_ptr<const CodePage> cp, bool readOnly)
        : GuardedTable(file, readOnly, "Textdatei"), file_(std::move(file)), schemaFile_(std::move(schemaFile)),
          schemaText_(std::move(schemaText)), schema_(std::move(schema)), cp_(std::move(cp))
    {
        for (const auto& f : schema_.fields)
            defs_.push_back(fieldDefFor(f, *cp_));
        // A schema changed by another program is noticed like a change of the lines.
        guard().addCompanion(schemaFile_);
    }

    const std::vector<FieldDef>& fields() const override { return defs_; }

    Value readBlobAt(uint64_t, size_t field) override
    {
        throw Error(format(kNoBlob, {field < defs_.size() ? defs_[field].name : std::to_string(field)}));
    }

    std::string formatName() const override
    {
        return schema_.kind == FileKind::Fixed ? "Textdatei (feste Breite)" : "Textdatei (getrennt)";
    }

protected:
    uint64_t countRecords() override
    {
        ensureIndex();
        return starts_.size();
    }

    void readAt(uint64_t pos, Record& out, bool) override
    {
        ensureIndex();
        checkPos(pos);
        std::string_view line = lineAt(pos);
        try {
            parseLine(schema_, defs_, line, *cp_, out, scratch_);
        } catch (const Error& e) {
            throw Error(format(msg::kDamaged, {file_.filename().string(),
                                               "Datensatz " + std::to_string(pos + 1) + ": " + e.what()}));
        }
    }

    void forgetCaches() override
    {
        indexed_ = false;
        windowSize_ = 0;
        // The lines of a table whose schema another program changed cannot be read with the
        // fields this object has.
        if (readSmallFile(schemaFile_) != schemaText_)
            throw Error(format(msg::kRebuiltElsewhere, {file_.filename().string()}));
    }

    uint64_t updateAt(uint64_t pos, const Record& rec) override
    {
        ensureIndex();
        checkPos(pos);
        Record merged = rec;
        bool keepOld = false;
        for (const auto& v : merged)
            keepOld |= v.kind() == Value::Kind::BlobStub;
        if (keepOld) {
            Record old;
            readAt(pos, old, false);
            for (size_t k = 0; k < merged.size() && k < old.size(); ++k)
                if (merged[k].kind() == Value::Kind::BlobStub)
                    merged[k] = old[k];
        }
        std::string line = formatLine(schema_, defs_, merged, *cp_);
        rewrite(starts_[pos], ends_[pos], line);
        int64_t delta = int64_t(line.size()) - int64_t(ends_[pos] - starts_[pos]);
        ends_[pos] = starts_[pos] + line.size();
        for (size_t i = size_t(pos) + 1; i < starts_.size(); ++i) {
            starts_[i] = uint64_t(int64_t(starts_[i]) + delta);
            ends_[i] = uint64_t(int64_t(ends_[i]) + delta);
        }
        return pos;
    }

    uint64_t insertOne(const Record& rec) override
    {
        ensureIndex();
        std::string line = formatLine(schema_, defs_, rec, *cp_);
        if (tailClean_) {
            append(line);
        } else {
            // Blank lines or an end-of-file mark after the last record: they go, the new
            // record takes their place.
            uint64_t from = starts_.empty() ? 0 : lineEndAfter(ends_.back());
            std::string text = (from > 0 && !starts_.empty() && from == ends_.back() ? eol_ : "") + line + eol_;
            rewrite(from, fileSize_, text);
            uint64_t start = from + (text.size() - line.size() - eol_.size());
            starts_.push_back(start);
            ends_.push_back(start + line.size());
            fileSize_ = from + text.size();
            tailClean_ = true;
        }
        return starts_.size() - 1;
    }

    void deleteAt(uint64_t pos) override
    {
        ensureIndex();
        checkPos(pos);
        uint64_t from = starts_[pos];
        uint64_t to = pos + 1 < starts_.size() ? starts_[pos + 1] : fileSize_;
        rewrite(from, to, {});
        uint64_t removed = to - from;
        starts_.erase(starts_.begin() + ptrdiff_t(pos));
        ends_.erase(ends_.begin() + ptrdiff_t(pos));
        for (size_t i = size_t(pos); i < starts_.size(); ++i) {
            starts_[i] -= removed;
            ends_[i] -= removed;
        }
        if (pos == starts_.size())
            tailClean_ = fileSize_ == 0 || lastByteIsNewline();
    }

private:
    fs::path file_;
    fs::path schemaFile_;
    std::string schemaText_;   // the schema file as this object read it
    Schema schema_;
    std::shared_ptr<const CodePage> cp_;
    std::vector<FieldDef> defs_;
    bool indexed_ = false;
    std::vector<uint64_t> starts_, ends_;   // content of each record's line, without line end
    uint64_t fileSize_ = 0;
    bool tailClean_ = true;                  // the file is empty or ends right after a record's line end
    std::string eol_ = "\r\n";
    std::string buf_;
    std::vector<char> window_;               // a stretch of the file read ahead, for reading in order
    uint64_t windowStart_ = 0, windowSize_ = 0;
    uint64_t lastPos_ = UINT64_MAX - 1;
    std::vector<Cell> scratch_;

    // The bytes of a record's line: from the read-ahead window when it holds them, else read
    // with the next stretch of the file.
    std::string_view lineAt(uint64_t pos)
    {
        uint64_t start = starts_[pos], end = ends_[pos];
        size_t len = size_t(end - start);
        bool inOrder = pos == lastPos_ + 1;
        lastPos_ = pos;
        if (start >= windowStart_ && end <= windowStart_ + windowSize_)
            return std::string_view(window_.data() + (start - windowStart_), len);
        // Reading in order fills the window with the lines that follow; a jump reads the line
        // alone, so that random access costs one short read.
        constexpr size_t kWindow = 64 * 1024;
        if (len > kWindow / 2 || !inOrder) {
            buf_.resize(len);
            readBytes(buf_.data(), len, start);
            return buf_;
        }
        if (end > fileSize_)
            throw Error(format(msg::kCannotRead, {file_.string()}));
        size_t n = size_t(std::min<uint64_t>(kWindow, fileSize_ - start));
        window_.resize(kWindow);
        windowSize_ = 0;
        readBytes(window_.data(), n, start);
        windowStart_ = start;
        windowSize_ = n;
        return std::string_view(window_.data(), len);
    }

    void readBytes(char* to, size_t n, uint64_t offset) { data().readExact(offset, to, n); }

    void checkPos(uint64_t pos) const
    {
        if (pos >= starts_.size())
            throw Error(format(kNoRecord, {std::to_string(pos + 1), file_.filename().string()}));
    }

    bool lastByteIsNewline()
    {
        if (fileSize_ == 0)
            return false;
        char c;
        readBytes(&c, 1, fileSize_ - 1);
        return c == '\n';
    }

    // The offset after the line end that follows a line's content ending at `end`.
    uint64_t lineEndAfter(uint64_t end)
    {
        char c[2];
        size_t n = size_t(std::min<uint64_t>(2, fileSize_ - end));
        if (n)
            readBytes(c, n, end);
        if (n >= 1 && c[0] == '\n')
            return end + 1;
        if (n >= 2 && c[0] == '\r' && c[1] == '\n')
            return end + 2;
        return end;
    }

    // One pass over the file: where each non-blank line starts and ends.
    void ensureIndex()
    {
        if (indexed_)
            return;
        windowSize_ = 0;
        std::vector<uint64_t> starts, ends;
        std::vector<char> chunk(1 << 20);
        uint64_t offset = 0, lineStart = 0;
        bool eolKnown = false;
        char prev = 0;
        bool lastRecordLine = true; // whether the last line seen was a record (or no line yet)
        auto endLine = [&](uint64_t contentEnd, uint64_t startOfLine, bool lineIsEmpty) {
            (void)lineIsEmpty;
            uint64_t len = contentEnd - startOfLine;
            bool blank = len == 0;
            if (len == 1) {
                char c;
                readBytes(&c, 1, startOfLine);
                blank = c == '\x1a';
            }
            if (!blank) {
                starts.push_back(startOfLine);
                ends.push_back(contentEnd);
            }
            lastRecordLine = !blank;
        };
        for (;;) {
            const size_t r = data().readAt(offset, chunk.data(), chunk.size());
            if (r == 0)
                break;
            const char* base = chunk.data();
            const char* p = base;
            const char* end = base + r;
            while (p < end) {
                const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
                if (!nl)
                    break;
                uint64_t nlOff = offset + uint64_t(nl - base);
                char before = nl > base ? nl[-1] : prev;
                bool cr = nlOff > lineStart && before == '\r';
                if (!eolKnown) {
                    eol_ = cr ? "\r\n" : "\n";
                    eolKnown = true;
                }
                endLine(cr ? nlOff - 1 : nlOff, lineStart, false);
                lineStart = nlOff + 1;
                p = nl + 1;
            }
            prev = end[-1];
            offset += uint64_t(r);
        }
        fileSize_ = offset;
        bool endsWithNewline = fileSize_ > 0 && prev == '\n';
        if (lineStart < fileSize_) {
            // a last line without line end (a lone CR at its end is not part of the data)
            uint64_t contentEnd = prev == '\r' ? fileSize_ - 1 : fileSize_;
            endLine(contentEnd, lineStart, false);
        }
        tailClean_ = fileSize_ == 0 || (endsWithNewline && lastRecordLine && !starts.empty());
        starts_ = std::move(starts);
        ends_ = std::move(ends);
        indexed_ = true;
    }

    void append(const std::string& line)
    {
        const std::string text = line + eol_;
        data().writeAt(fileSize_, text.data(), text.size());
        starts_.push_back(fileSize_);
        ends_.push_back(fileSize_ + line.size());
        fileSize_ += text.size();
    }

    // Replaces bytes [from, to) of the file with `with` in place: the bytes after them move
    // (through the journal, which keeps what they overwrite until the write counts).
    void rewrite(uint64_t from, uint64_t to, const std::string& with)
    {
        windowSize_ = 0;
        const uint64_t tail = fileSize_ - to;
        const uint64_t target = from + with.size();
        std::vector<char> chunk(1 << 20);
        if (target < to) {
            // Shorter: the tail moves towards the front, read ahead of where it is written.
            for (uint64_t done = 0; done < tail;) {
                const size_t n = size_t(std::min<uint64_t>(chunk.size(), tail - done));
                readBytes(chunk.data(), n, to + done);
                data().writeAt(target + done, chunk.data(), n);
                done += n;
            }
        } else if (target > to) {
            // Longer: the tail moves back, from its end, so nothing is overwritten before it is read.
            for (uint64_t left = tail; left > 0;) {
                const size_t n = size_t(std::min<uint64_t>(chunk.size(), left));
                left -= n;
                readBytes(chunk.data(), n, to + left);
                data().writeAt(target + left, chunk.data(), n);
            }
        }
        if (!with.empty())
            data().writeAt(from, with.data(), with.size());
        const uint64_t size = target + tail;
        if (size < fileSize_)
            data().truncate(size);
        fileSize_ = size;
    }
};

fs::path schemaPathFor(const fs::path& file)
{
    std::string ext = file.extension().string();
    bool lower = !ext.empty() && ext[1] >= 'a' && ext[1] <= 'z';
    fs::path p = file;
    p.replace_extension(lower ? ".sch" : ".SCH");
    return p;
}

} // namespace

std::unique_ptr<Table> open(const fs::path& file, const OpenOptions& options)
{
    auto schemaFile = findCompanion(file, ".SCH");
    if (!schemaFile)
        throw Error(format(kNoSchema, {file.filename().string(), schemaPathFor(file).filename().string()}));
    std::string schemaText = readSmallFile(*schemaFile);
    Schema schema = parseSchema(schemaText, schemaFile->filename().string());
    std::string cpName = options.codePageOverride.empty() ? schema.codePage : options.codePageOverride;
    auto cp = CodePage::get(cpName);
    return std::make_unique<TextTable>(file, *schemaFile, std::move(schemaText), std::move(schema), std::move(cp),
                                       options.readOnly);
}

std::unique_ptr<Table> create(const fs::path& file, const std::vector<FieldDef>& fields, const CreateOptions& options)
{
    Schema s;
    std::string variant = options.variant;
    for (auto& c : variant)
        c = char(std::tolower(uint8_t(c)));
    if (variant.empty() || variant == "varying" || variant == "delimited")
        s.kind = FileKind::Varying;
    else if (variant == "fixed")
        s.kind = FileKind::Fixed;
    else
        throw Error(format(kUnknownVariant, {options.variant}));
    s.codePage = options.codePage.empty() ? "CP1252" : options.codePage;
    auto cp = CodePage::get(s.codePage);
    s.codePage = cp->name();
    s.charset = charsetForCodePage(s.codePage);
    s.section = file.stem().string();
    if (s.section.find_first_of("[]\r\n") != std::string::npos)
        s.section.clear();
    if (fields.empty())
        throw Error(format(msg::kCannotCreate, {file.string()}) + ": keine Felder");
    int offset = 0;
    for (const auto& d : fields) {
        TextField f = textFieldFor(d, *cp);
        // In a delimited file a memo may take a whole line; a fixed one pads every line to
        // the width, so there it keeps the width of a plain text field.
        if (s.kind == FileKind::Varying && (d.type == FieldType::Memo || d.type == FieldType::FmtMemo))
            f.width = kMaxWidth;
        if (s.kind == FileKind::Fixed) {
            f.offset = offset;
            offset += f.width;
        }
        s.fields.push_back(std::move(f));
    }
    std::string schemaText = writeSchema(s);
    // What we write must read back as the same schema (names, widths, positions).
    Schema back = parseSchema(schemaText, schemaPathFor(file).filename().string());
    for (size_t i = 0; i < s.fields.size(); ++i)
        if (back.fields.size() != s.fields.size() || back.fields[i].name != s.fields[i].name)
            throw Error(format("Feldname '%s' ist in einer Textdatei nicht möglich", {fields[i].name}));

    fs::path schemaFile = schemaPathFor(file);
    if (findCompanion(file, ".SCH"))
        throw Error(format(msg::kCannotCreate, {schemaFile.string()}) + ": die Schemadatei gibt es schon");
    io::File sfd;
    if (!sfd.tryCreate(schemaFile))
        throw Error(format(msg::kCannotCreate, {schemaFile.string()}));
    try {
        try {
            sfd.writeAt(0, schemaText.data(), schemaText.size());
        } catch (const Error&) {
            throw writeError(schemaFile, sfd.lastError());
        }
        sfd.syncDirect();
        sfd.close();
        io::File tfd;
        if (!tfd.tryCreate(file))
            throw Error(format(msg::kCannotCreate, {file.string()}));
    } catch (...) {
        sfd.close();
        io::removeFile(schemaFile);
        throw;
    }
    return open(file, OpenOptions{});
}

} // namespace kalvio::text
