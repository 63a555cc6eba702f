// Opening a dBASE table: its header, code page and memo file, the reasons for which it is only
// read, the legacy programs' lock; and what the table says about itself.
#include "engine/dbase/dbf_table.h"

#include "engine/dbase/dbase.h"

#include "engine/error.h"
#include "engine/messages.h"
#include "engine/tablefile.h"

#include <algorithm>
#include <cstring>

namespace kalvio::dbase {

namespace fs = std::filesystem;

namespace {

// True when no byte is 0x80 or above; an empty name counts as ASCII. Such names are taken as they
// are and skip the table's codec.
bool isAsciiName(const std::string& s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

std::string upper(std::string s)
{
    for (auto& c : s)
        c = char(std::toupper(uint8_t(c)));
    return s;
}

// Reads at most `max` bytes from the start of the file; the string is cut to what was actually
// read, so an empty or short file gives a shorter or empty string.
std::string readSmallFile(RandomFile& f, size_t max)
{
    std::string s(size_t(std::min<uint64_t>(f.size(), max)), '\0');
    s.resize(f.readAt(0, s.data(), s.size()));
    return s;
}

// Turns the text of a .CPG file into a codec name, or returns an empty string when it is not
// recognised, so the caller goes on to the default. Examples: " 1252\r\n" gives "CP1252", "utf8"
// gives "UTF-8", "ANSI 1251" gives "CP1251", and "iso-8859-1" comes back upper-cased as
// "ISO-8859-1".
std::string codePageFromCpg(std::string s)
{
    while (!s.empty() && std::isspace(uint8_t(s.back())))
        s.pop_back();
    while (!s.empty() && std::isspace(uint8_t(s.front())))
        s.erase(s.begin());
    std::string u = upper(s);
    if (u == "UTF-8" || u == "UTF8" || u == "65001")
        return "UTF-8";
    // Only one to five digits become "CP" plus the number; "65001" has already been caught above
    // as UTF-8, and a longer run of digits falls through to the empty result.
    if (!u.empty() && std::all_of(u.begin(), u.end(), [](char c) { return std::isdigit(uint8_t(c)); }) && u.size() <= 5)
        return "CP" + u;
    if (u.rfind("CP", 0) == 0 || u.rfind("ISO", 0) == 0 || u.rfind("WINDOWS-", 0) == 0)
        return u;
    if (u.rfind("ANSI ", 0) == 0)
        return "CP" + u.substr(5);
    return {};
}

// Decides the memo style of a .DBT from the version byte, or from its header.
MemoStyle dbtStyle(const DbfHeader& h, RandomFile& f)
{
    // The version byte 0x83 decides before the family does.
    if (h.version == 0x83)
        return MemoStyle::Dbt3;
    if (h.family == Family::DBase4 || h.family == Family::DBase7)
        return MemoStyle::Dbt4;
    // The buffer starts zeroed, so a memo file shorter than 22 bytes reads as zeros at bytes 20
    // and 21 and is taken as Dbt3.
    uint8_t b[22] = {};
    f.readAt(0, b, sizeof b);
    return (b[20] || b[21]) ? MemoStyle::Dbt4 : MemoStyle::Dbt3;
}

} // namespace

DbfTable::DbfTable(const fs::path& file, const OpenOptions& options)
    : GuardedTable(file, options.readOnly, "Datei", msg::kReadOnly), name_(file.filename().string()), file_(data())
{
    abilities_.singleFields = true;
    abilities_.fieldWrites = true;
    abilities_.decimalText = true;
    abilities_.countsByReading = true;

    // The header is read under the table's shared lock (after a dead writer's journal, if
    // any, was rolled back).
    ReadLock reading(*this);
    uint8_t start[32] = {};
    // Fewer than 32 bytes cannot hold the fixed part of the header.
    if (file_.readAt(0, start, sizeof start) < sizeof start)
        throw Error(format(msg::kNotATable, {name_}));
    // The header length is the little-endian 16-bit value at bytes 8 and 9. At least 32 bytes are
    // asked for, and the buffer is then cut to what the file really held, so parseHeader never
    // sees bytes past the end of the file.
    uint32_t hl = uint32_t(start[8] | (start[9] << 8));
    headerBytes_.resize(std::max<uint32_t>(hl, 32));
    headerBytes_.resize(file_.readAt(0, headerBytes_.data(), headerBytes_.size()));
    h_ = parseHeader(headerBytes_.data(), headerBytes_.size(), name_);
    if (h_.encrypted)
        throw Error("Tabelle " + name_ + " ist verschlüsselt und kann nicht geöffnet werden");
    setUp(file, options);
    opened_ = true;
}

void DbfTable::setUp(const fs::path& file, const OpenOptions& options)
{
    // Code page: the caller's choice, else the header's, else a .CPG beside the table, else ANSI.
    std::string cpName = options.codePageOverride;
    // Only dBASE 7 headers carry a language driver name; the other families go by their ldid.
    if (cpName.empty() && h_.family == Family::DBase7)
        cpName = codePageForDriverName(h_.driverName);
    if (cpName.empty())
        cpName = codePageForLdid(h_.ldid);
    if (cpName.empty()) {
        if (auto cpg = findCompanion(file, ".CPG"))
            cpName = codePageFromCpg(readSmallFile(*openDiskFile(*cpg, false, nullptr), 64));
    }
    if (cpName.empty())
        cpName = "CP1252";
    // A name the caller gave that has no codec is an error for the caller. A name taken from the
    // header or a .CPG that has no codec falls back instead: CP437 for ldid 0x68, else CP1252.
    try {
        codec_ = TextCodec::forName(cpName);
    } catch (const Error&) {
        if (!options.codePageOverride.empty())
            throw;
        codec_ = TextCodec::forName(h_.ldid == 0x68 ? "CP437" : "CP1252");
    }

    // Field names in the table's code page; nameless fields get a made-up name.
    for (size_t i = 0; i < h_.fields.size(); ++i) {
        auto& f = h_.fields[i];
        f.def.name = isAsciiName(f.rawName) ? f.rawName : codec_.decode(f.rawName);
        // Nameless fields are numbered from 1 by their place among all fields, hidden ones
        // included: the third field becomes "FELD3".
        if (f.def.name.empty())
            f.def.name = "FELD" + std::to_string(i + 1);
    }
    // Only the fields listed in h_.visible are offered to callers, in that order.
    for (size_t i : h_.visible)
        defs_.push_back(h_.fields[i].def);
    uint64_t size = file_.size();
    headerCount_ = h_.recordCount;
    // Only whole records after the header count. Example: header 97 bytes, record length 50, file
    // 600 bytes gives (600 - 97) / 50 = 10; with a header count of 12, present_ is 10 and the
    // table is marked damaged below.
    uint64_t fit = size > h_.headerLength ? (size - h_.headerLength) / h_.recordLength : 0;
    present_ = std::min<uint64_t>(headerCount_, fit);
    // The baseline that later looks at the file are compared against to notice others' writes.
    known_ = diskState();
    // Both image stores take their record length here, before any series can put images into them.
    held_.setLength(h_.recordLength);
    before_.setLength(h_.recordLength);
    for (const auto& f : h_.fields)
        hasAutoInc_ = hasAutoInc_ || f.autoIncrement;

    // The table file could not be written (asked, not writable, no journal): neither is the memo.
    const bool wantWrite = !isReadOnly();
    if (h_.hasMemoFields) {
        const bool fox = h_.family == Family::FoxPro || h_.family == Family::VisualFoxPro;
        // FoxPro tables look for .FPT first, the others for .DBT first. The style then follows the
        // extension that was found, not the family.
        const char* order[2] = {fox ? ".FPT" : ".DBT", fox ? ".DBT" : ".FPT"};
        std::unique_ptr<RandomFile> mf;
        std::string ext, why;
        for (const char* e : order) {
            if (auto p = findCompanion(file, e)) {
                mf = openDiskFile(*p, wantWrite, &why);
                ext = e;
                break;
            }
        }
        if (mf) {
            MemoStyle style = ext == ".FPT" ? MemoStyle::Fpt : dbtStyle(h_, *mf);
            bool memoWritable = mf->writable();
            memo_ = std::make_unique<MemoFile>(std::move(mf), style);
            if (wantWrite && !memoWritable)
                makeReadOnly(why.empty() ? std::string(msg::kReadOnly) : why);
        } else {
            std::string stem = fs::path(name_).stem().string();
            // The message names the memo file the table's family would look for first.
            memoProblem_ = "Memodatei " + stem + order[0] + " zu Tabelle " + name_ +
                           " fehlt; Memofelder können nicht gelesen werden";
            makeReadOnly(memoProblem_);
        }
    }
    std::string indexFile;
    for (const char* ext : {".MDX", ".CDX"}) {
        if (auto p = findCompanion(file, ext)) {
            indexFile = p->filename().string();
            break;
        }
    }
    // Header flag 0x01, or any .MDX or .CDX beside the table, makes it read-only, because those
    // indexes would go stale.
    if ((h_.tableFlags & 0x01) || !indexFile.empty()) {
        std::string what = !indexFile.empty() ? indexFile
                           : std::string(h_.family == Family::FoxPro || h_.family == Family::VisualFoxPro
                                             ? "strukturierter CDX-Index"
                                             : "Produktionsindex (MDX)");
        makeReadOnly("Tabelle " + name_ + " hat einen Index (" + what +
                     "), den Kalvio nicht pflegt; sie ist nur zum Lesen geöffnet");
    }
    if (h_.hasUnknownTypes)
        makeReadOnly("Tabelle " + name_ + " enthält Felder unbekannten Typs; sie ist nur zum Lesen geöffnet");

    // The memo files count in the change stamp; their writes go through the table's journal.
    for (const char* ext : {".DBT", ".FPT"})
        if (auto p = findCompanion(file, ext))
            guard().addCompanion(*p);
    if (memo_)
        memo_->file().setJournal(guard().journal());
    // The legacy lock ranges are set only when the table may be written.
    if (!isReadOnly())
        guard().lock().setExclusiveRanges(legacyLockRanges());
    if (truncated())
        makeReadOnly(format(msg::kDamaged, {name_, "der Kopf nennt " + std::to_string(headerCount_) +
                                                       " Datensätze, die Datei enthält nur " +
                                                       std::to_string(present_)}));
}

DbfTable::~DbfTable()
{
    // A series the caller did not end: its changes are not dropped silently.
    endSeriesOnClose();
}

std::vector<io::LockRange> DbfTable::legacyLockRanges() const
{
    switch (h_.family) {
    case Family::FoxPro:
    // dBASE IV, dBASE 7 and any other family get no extra ranges.
    case Family::VisualFoxPro: return {{0x40000000ull, 0x3FFFFFFEull}};
    case Family::DBase3: return {{1000000000ull, 1000000001ull}};
    default: return {};
    }
}

// ---- what the table is ------------------------------------------------------------------

std::string DbfTable::damage()
{
    ReadLock r(*this);
    // The count may have been changed by another program, so the file is looked at again before
    // the header count is compared with the records present. An empty string means no damage.
    syncWithDisk();
    if (!truncated())
        return {};
    return format(msg::kDamaged, {name_, "der Kopf nennt " + std::to_string(headerCount_) +
                                             " Datensätze, die Datei enthält nur " + std::to_string(present_)}) +
           "; nur diese sind zu sehen, und die Tabelle ist nur zum Lesen geöffnet";
}

std::string DbfTable::variant() const
{
    // A 0x03 table is written by several programs: its letters tell which one it needs.
    auto uses = [&](const char* letters) {
        for (const auto& f : h_.fields)
            if (f.letter && std::strchr(letters, f.letter))
                return true;
        return false;
    };
    switch (h_.family) {
    case Family::VisualFoxPro: return "vfp";
    case Family::DBase7: return "dbase7";
    case Family::FoxPro: return "foxpro";
    case Family::DBase4: return uses("IYTVQ0") ? "vfp" : "dbase4";
    case Family::DBase3: break;
    }
    // The order of these checks decides mixed tables: a dBASE III table with both a 'P' field and
    // an 'I' field is reported as "vfp", and one with 'P' and 'F' fields as "foxpro".
    if (uses("IYTVQ0"))
        return "vfp";
    if (uses("P"))
        return "foxpro";
    if (uses("FBG"))
        return "dbase4";
    return "dbase3";
}

// ---- opening -----------------------------------------------------------------------------

std::unique_ptr<Table> open(const fs::path& file, const OpenOptions& options)
{
    // A failure is thrown by the constructor, so a table is returned only once it has been fully
    // set up.
    return std::make_unique<DbfTable>(file, options);
}

} // namespace kalvio::dbase
