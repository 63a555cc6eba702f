// Disk files for the dBASE engine (its memo files), and its code pages.
#include "engine/dbase/dbase_internal.h"
#include "engine/error.h"
#include "engine/io/file.h"
#include "engine/messages.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvio::dbase {

namespace {

class DiskFile : public RandomFile {
public:
    // file_ is declared before name_, so it is initialised first and name_ reads the name from the
    // member that now owns the file, not from the moved-from argument.
    DiskFile(io::File file, bool writable) : file_(std::move(file)), name_(file_.name()), writable_(writable) {}
    uint64_t size() override { return file_.size(); }
    size_t readAt(uint64_t off, void* buf, size_t n) override { return file_.readAt(off, buf, n); }
    void writeAt(uint64_t off, const void* buf, size_t n) override
    {
        // Refusing here makes a write to a table opened read-only fail with the engine's own
        // read-only message, whatever the underlying file would have reported.
        if (!writable_)
            throw Error(msg::kReadOnly);
        file_.writeAt(off, buf, n);
    }
    void sync() override
    {
        // A read-only file has nothing to flush, so sync does nothing for it.
        if (writable_)
            file_.sync();
    }
    void truncate(uint64_t size) override { file_.truncate(size); }
    bool writable() const override { return writable_; }
    const std::string& name() const override { return name_; }
    void setJournal(std::shared_ptr<io::Journal> journal) override { file_.setJournal(std::move(journal)); }

private:
    io::File file_;
    std::string name_;
    bool writable_;
};

} // namespace

// Opens the file read-write when asked, and falls back to read-only if that fails; the final
// read-only open decides whether the file can be opened at all.
std::unique_ptr<RandomFile> openDiskFile(const std::filesystem::path& p, bool wantWrite, std::string* whyReadOnly)
{
    std::string name = p.filename().string();
    io::File f;
    if (wantWrite) {
        // tryOpen reports failure by returning false, which lets the code go on to the read-only
        // attempt.
        if (f.tryOpen(p, true))
            return std::make_unique<DiskFile>(std::move(f), true);
        // whyReadOnly may be null, and it is only filled in when a write was wanted but refused.
        if (whyReadOnly)
            *whyReadOnly = "Datei " + name + " ist schreibgeschützt";
    }
    f.open(p, false);
    return std::make_unique<DiskFile>(std::move(f), false);
}

// A newly created file is always writable.
std::unique_ptr<RandomFile> createDiskFile(const std::filesystem::path& p)
{
    io::File f;
    f.create(p);
    return std::make_unique<DiskFile>(std::move(f), true);
}

// ---------------------------------------------------------------------------------------------

namespace {
// Mazovia (Polish DOS): code page 437 with Polish letters in place of some symbols.
const std::pair<uint8_t, uint32_t> kMazovia[] = {
    {0x86, 0x0105}, {0x8D, 0x0107}, {0x8F, 0x0104}, {0x90, 0x0118}, {0x91, 0x0119}, {0x92, 0x0142},
    {0x95, 0x0106}, {0x98, 0x015A}, {0x9C, 0x0141}, {0x9E, 0x015B}, {0xA0, 0x0179}, {0xA1, 0x017B},
    {0xA2, 0x00F3}, {0xA3, 0x00D3}, {0xA4, 0x0144}, {0xA5, 0x0143}, {0xA6, 0x017A}, {0xA7, 0x017C},
};
} // namespace

// Every name but MAZOVIA is handed to CodePage::get; MAZOVIA uses a byte table built here, because
// the code page is treated as CP437 with some bytes replaced.
TextCodec TextCodec::forName(const std::string& name)
{
    TextCodec c;
    c.name_ = name;
    if (name == "MAZOVIA") {
        // Both tables are static and shared by every MAZOVIA codec, so they are built only once
        // per process.
        static std::shared_ptr<const std::array<std::string, 256>> table;
        static std::shared_ptr<const std::unordered_map<uint32_t, uint8_t>> back;
        static std::once_flag once;
        // call_once ensures that threads asking for MAZOVIA at the same time build the tables only
        // once.
        std::call_once(once, [] {
            auto base = CodePage::get("CP437");
            auto t = std::make_shared<std::array<std::string, 256>>();
            // Each of the 256 bytes first gets its CP437 decoding as UTF-8, one byte at a time.
            for (int b = 0; b < 256; ++b) {
                char ch = char(b);
                (*t)[b] = base->toUtf8(std::string_view(&ch, 1));
            }
            // The kMazovia entries then replace the CP437 text of their bytes with the UTF-8 of
            // their code points.
            for (auto [b, cp] : kMazovia) {
                std::string s;
                appendUtf8(s, cp);
                (*t)[b] = s;
            }
            auto m = std::make_shared<std::unordered_map<uint32_t, uint8_t>>();
            // Only the first code point of each entry goes into the reverse map, and it is filled
            // from 255 down to 0. When two bytes decode to the same code point, the lower byte is
            // written last and wins.
            for (int b = 255; b >= 0; --b) {
                size_t i = 0;
                (*m)[nextUtf8((*t)[b], i)] = uint8_t(b);
            }
            // The shared pointers are published only after both tables are complete.
            table = t;
            back = m;
        });
        c.table_ = table;
        c.back_ = back;
        return c;
    }
    c.cp_ = CodePage::get(name);
    return c;
}

// With an iconv code page the bytes go straight to it; otherwise each byte is looked up in the
// table. A replaced byte can become several UTF-8 bytes, so the reserve is only a lower bound.
std::string TextCodec::decode(std::string_view bytes) const
{
    if (cp_)
        return cp_->toUtf8(bytes);
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char ch : bytes)
        out += (*table_)[ch];
    return out;
}

// Returns false at the first code point that has no byte. out then holds the bytes encoded up to
// that point.
bool TextCodec::encode(std::string_view utf8, std::string& out) const
{
    if (cp_)
        return cp_->tryFromUtf8(utf8, out);
    out.clear();
    size_t i = 0;
    while (i < utf8.size()) {
        uint32_t cp = nextUtf8(utf8, i);
        auto it = back_->find(cp);
        if (it == back_->end())
            return false;
        out += char(it->second);
    }
    return true;
}

// Numbered code pages get their names from CodePage::nameForNumber; pages without a number return
// their name directly; an ldid not listed gives an empty string.
std::string codePageForLdid(uint8_t ldid)
{
    int cp = 0;
    switch (ldid) {
    case 0x01: case 0x09: case 0x0B: case 0x0D: case 0x0F: case 0x11: case 0x15: case 0x18:
    case 0x19: case 0x1B:
        cp = 437; break;
    case 0x02: case 0x0A: case 0x0E: case 0x10: case 0x12: case 0x14: case 0x16: case 0x1A:
    case 0x1D: case 0x25: case 0x37:
        cp = 850; break;
    case 0x03: case 0x57: case 0x58: case 0x59: cp = 1252; break;
    case 0x04: return "MACINTOSH";
    case 0x08: case 0x17: case 0x66: cp = 865; break;
    case 0x13: case 0x7B: cp = 932; break;
    case 0x1C: cp = 863; break;
    case 0x1F: case 0x22: case 0x23: case 0x40: case 0x64: cp = 852; break;
    case 0x24: cp = 860; break;
    case 0x26: case 0x65: cp = 866; break;
    case 0x4D: case 0x7A: cp = 936; break;
    case 0x4E: case 0x79: cp = 949; break;
    case 0x4F: case 0x78: cp = 950; break;
    case 0x50: case 0x7C: cp = 874; break;
    case 0x67: cp = 861; break;
    case 0x68: return "CP895";  // Kamenický: iconv may not know it; the caller falls back
    case 0x69: return "MAZOVIA";
    case 0x6A: cp = 737; break;
    case 0x6B: cp = 857; break;
    case 0x7D: cp = 1255; break;
    case 0x7E: cp = 1256; break;
    case 0x96: return "MAC-CYRILLIC";
    case 0x97: return "MACCENTRALEUROPE";
    case 0x98: return "MACGREEK";
    case 0xC8: cp = 1250; break;
    case 0xC9: cp = 1251; break;
    case 0xCA: cp = 1254; break;
    case 0xCB: cp = 1253; break;
    case 0xF0: return "UTF-8";
    default: return {};
    }
    return CodePage::nameForNumber(cp);
}

// Matching ignores case. A name starting with DBWIN means CP1252; otherwise DB must be followed by
// 1 to 4 digits. For example, "db437us0" gives 437, while "DBX" or "DB0" give an empty string.
std::string codePageForDriverName(const std::string& raw)
{
    std::string n;
    for (char c : raw)
        n += char(std::toupper(uint8_t(c)));
    if (n.rfind("DBWIN", 0) == 0)
        return "CP1252";
    if (n.rfind("DB", 0) != 0)
        return {};
    size_t i = 2, j = 2;
    while (j < n.size() && std::isdigit(uint8_t(n[j])))
        ++j;
    // The four-digit limit keeps std::stoi well inside int range.
    if (j == i || j - i > 4)
        return {};
    int cp = std::stoi(n.substr(i, j - i));
    if (cp == 0)
        return {};
    return CodePage::nameForNumber(cp);
}

// Maps in the opposite direction, ignoring case, and returns 0 for pages not listed. Several ldids
// decode to the same page, so only one is chosen; for example, CP865 gives 0x66, although 0x08 and
// 0x17 also read as 865.
uint8_t ldidForCodePage(const std::string& iconvName, bool foxFamily)
{
    std::string n;
    for (char c : iconvName)
        n += char(std::toupper(uint8_t(c)));
    // The ldid for CP1252 depends on the family: 0x03 for the FoxPro family, 0x57 otherwise.
    if (n == "CP1252" || n == "WINDOWS-1252")
        return foxFamily ? 0x03 : 0x57;
    static const std::pair<const char*, uint8_t> map[] = {
        {"CP437", 0x01}, {"CP850", 0x02}, {"CP865", 0x66}, {"CP932", 0x7B}, {"CP863", 0x1C},
        {"CP852", 0x64}, {"CP860", 0x24}, {"CP866", 0x65}, {"CP936", 0x7A}, {"CP949", 0x79},
        {"CP950", 0x78}, {"CP874", 0x7C}, {"CP861", 0x67}, {"MAZOVIA", 0x69}, {"CP737", 0x6A},
        {"CP857", 0x6B}, {"CP1255", 0x7D}, {"CP1256", 0x7E}, {"CP1250", 0xC8}, {"CP1251", 0xC9},
        {"CP1254", 0xCA}, {"CP1253", 0xCB}, {"MACINTOSH", 0x04}, {"UTF-8", 0xF0},
        {"WINDOWS-1250", 0xC8}, {"WINDOWS-1251", 0xC9},
    };
    for (auto& [name, id] : map)
        if (n == name)
            return id;
    return 0;
}

// Returns an empty string for pages that have no driver name here. Each listed name is read back
// as the same page by codePageForDriverName: for example, "DB437US0" gives 437.
std::string driverNameForCodePage(const std::string& iconvName)
{
    std::string n;
    for (char c : iconvName)
        n += char(std::toupper(uint8_t(c)));
    if (n == "CP1252" || n == "WINDOWS-1252")
        return "DBWINUS0";
    static const std::pair<const char*, const char*> map[] = {
        {"CP437", "DB437US0"}, {"CP850", "DB850US0"}, {"CP852", "DB852PO0"}, {"CP865", "DB865NO0"},
        {"CP866", "DB866RU0"}, {"CP861", "DB861IC0"}, {"CP860", "DB860PT0"}, {"CP863", "DB863CF1"},
    };
    for (auto& [name, drv] : map)
        if (n == name)
            return drv;
    return {};
}

} // namespace kalvio::dbase
