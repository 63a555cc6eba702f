// Opening a dBASE table and guarding it: the lock and the journal around each read and write,
// a series of writes begun, committed and taken back, and what the table says about itself.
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

std::string readSmallFile(RandomFile& f, size_t max)
{
    std::string s(size_t(std::min<uint64_t>(f.size(), max)), '\0');
    s.resize(f.readAt(0, s.data(), s.size()));
    return s;
}

std::string codePageFromCpg(std::string s)
{
    while (!s.empty() && std::isspace(uint8_t(s.back())))
        s.pop_back();
    while (!s.empty() && std::isspace(uint8_t(s.front())))
        s.erase(s.begin());
    std::string u = upper(s);
    if (u == "UTF-8" || u == "UTF8" || u == "65001")
        return "UTF-8";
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
    if (h.version == 0x83)
        return MemoStyle::Dbt3;
    if (h.family == Family::DBase4 || h.family == Family::DBase7)
        return MemoStyle::Dbt4;
    uint8_t b[22] = {};
    f.readAt(0, b, sizeof b);
    return (b[20] || b[21]) ? MemoStyle::Dbt4 : MemoStyle::Dbt3;
}

} // namespace

DbfTable::DbfTable(std::string name, std::unique_ptr<RandomFile> file, DbfHeader header,
                   std::vector<uint8_t> headerBytes, TextCodec codec)
    : name_(std::move(name)), file_(std::move(file)), h_(std::move(header)), headerBytes_(std::move(headerBytes)),
      codec_(std::move(codec))
{
    for (size_t i : h_.visible)
        defs_.push_back(h_.fields[i].def);
    uint64_t size = file_->size();
    headerCount_ = h_.recordCount;
    uint64_t fit = size > h_.headerLength ? (size - h_.headerLength) / h_.recordLength : 0;
    present_ = std::min<uint64_t>(headerCount_, fit);
    known_ = diskState();
    held_.setLength(h_.recordLength);
    before_.setLength(h_.recordLength);
    for (const auto& f : h_.fields)
        hasAutoInc_ = hasAutoInc_ || f.autoIncrement;
}

DbfTable::~DbfTable()
{
    // A series the caller did not end: its changes are not dropped silently.
    if (batching_) {
        try {
            flush();
        } catch (...) {
        }
    }
}

void DbfTable::guard(const fs::path& mainFile)
{
    std::vector<fs::path> companions;
    for (const char* ext : {".DBT", ".FPT"})
        if (auto p = findCompanion(mainFile, ext))
            companions.push_back(*p);
    guard_.attach(mainFile, name_, companions);
    file_->setJournal(guard_.journal());
    if (memo_)
        memo_->file().setJournal(guard_.journal());
    if (!readOnly_)
        guard_.lock().setExclusiveRanges(legacyLockRanges());
}

// ---- the lock and the journal ----------------------------------------------------------

void DbfTable::beginRead(bool thenWrite)
{
    if (!guard_.attached() || !guard_.beginRead(thenWrite && !readOnly_))
        return;
    try {
        takeOverChanges();
        if (!batching_)
            syncWithDisk();
    } catch (...) {
        guard_.endRead(thenWrite && !readOnly_);
        throw;
    }
}

void DbfTable::endRead(bool thenWrite)
{
    if (guard_.attached())
        guard_.endRead(thenWrite && !readOnly_);
}

template <class F> uint64_t DbfTable::writing(F f)
{
    if (!guard_.attached() || batching_ || readOnly_)
        return f();
    if (guard_.beginWrite())
        takeOverChanges();
    uint64_t r;
    try {
        r = f();
    } catch (...) {
        guard_.rollbackWrite();
        takeOverChanges();
        throw;
    }
    commitGuarded();
    return r;
}

void DbfTable::commitGuarded()
{
    try {
        guard_.commitWrite();
    } catch (...) {
        takeOverChanges();
        throw;
    }
    known_ = stateAfterOwnWrite();
}

void DbfTable::takeOverChanges()
{
    known_ = DiskState{};
    known_.size = UINT64_MAX;
    cacheCount_ = 0;
    ++changes_;
}

std::vector<io::LockRange> DbfTable::legacyLockRanges() const
{
    switch (h_.family) {
    case Family::FoxPro:
    case Family::VisualFoxPro: return {{0x40000000ull, 0x3FFFFFFEull}};
    case Family::DBase3: return {{1000000000ull, 1000000001ull}};
    default: return {};
    }
}

uint64_t DbfTable::updateRecord(uint64_t pos, const Record& rec)
{
    return writing([&] { return update(pos, rec, ~uint64_t(0)); });
}

uint64_t DbfTable::updateFields(uint64_t pos, const Record& rec, uint64_t fieldMask)
{
    return writing([&] { return update(pos, rec, fieldMask); });
}

uint64_t DbfTable::insertRecord(const Record& rec)
{
    return writing([&] { return insert(rec); });
}

void DbfTable::deleteRecord(uint64_t pos)
{
    writing([&] {
        remove(pos);
        return 0;
    });
}

void DbfTable::beginWrites()
{
    if (readOnly_ || batching_)
        return;
    if (guard_.attached() && guard_.beginWrite())
        takeOverChanges();
    batching_ = true;
    batchSynced_ = false;
    batchDated_ = false;
}

void DbfTable::rollbackWrites()
{
    if (!batching_)
        return;
    const bool looked = batchSynced_;
    batching_ = false;
    batchSynced_ = false;
    held_.clear();
    try {
        if (looked)
            restoreSeriesStart();
    } catch (...) {
    }
    if (guard_.writing()) {
        guard_.rollbackWrite();
        takeOverChanges();
    }
}

void DbfTable::flush()
{
    const bool series = batching_;
    if (batching_) {
        const bool wrote = batchSynced_;  // nothing was written when the file was not looked at
        batching_ = false;
        batchSynced_ = false;
        if (wrote) {
            try {
                writeHeld(held_.sorted());
            } catch (...) {
                abandonSeries();
                if (guard_.writing()) {
                    guard_.rollbackWrite();
                    takeOverChanges();
                }
                throw;
            }
            before_.clear();
            spilled_ = false;
        }
    }
    file_->sync();
    if (series && guard_.writing())
        commitGuarded();
    else if (series)
        known_ = stateAfterOwnWrite();
}

// ---- what the table is ------------------------------------------------------------------

void DbfTable::setReadOnly(std::string reason)
{
    if (!readOnly_) {
        readOnly_ = true;
        roReason_ = std::move(reason);
    }
}

std::string DbfTable::damage()
{
    Reading r(*this);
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
    if (uses("IYTVQ0"))
        return "vfp";
    if (uses("P"))
        return "foxpro";
    if (uses("FBG"))
        return "dbase4";
    return "dbase3";
}

// ---- opening -----------------------------------------------------------------------------

std::unique_ptr<Table> openFiles(const std::string& tableName, std::unique_ptr<RandomFile> dbf,
                                 const Companions& companions, const OpenOptions& options)
{
    uint8_t start[32] = {};
    size_t got = dbf->readAt(0, start, sizeof start);
    if (got < 32)
        throw Error(format(msg::kNotATable, {tableName}));
    uint32_t hl = uint32_t(start[8] | (start[9] << 8));
    std::vector<uint8_t> headerBytes(std::max<uint32_t>(hl, 32));
    headerBytes.resize(dbf->readAt(0, headerBytes.data(), headerBytes.size()));
    DbfHeader h = parseHeader(headerBytes.data(), headerBytes.size(), tableName);
    if (h.encrypted)
        throw Error("Tabelle " + tableName + " ist verschlüsselt und kann nicht geöffnet werden");

    // Code page: the caller's choice, else the header's, else a .CPG beside the table, else ANSI.
    std::string cpName = options.codePageOverride;
    if (cpName.empty() && h.family == Family::DBase7)
        cpName = codePageForDriverName(h.driverName);
    if (cpName.empty())
        cpName = codePageForLdid(h.ldid);
    if (cpName.empty() && companions.open) {
        if (auto cpg = companions.open(".CPG", false, nullptr))
            cpName = codePageFromCpg(readSmallFile(*cpg, 64));
    }
    if (cpName.empty())
        cpName = "CP1252";
    TextCodec codec;
    try {
        codec = TextCodec::forName(cpName);
    } catch (const Error&) {
        if (!options.codePageOverride.empty())
            throw;
        codec = TextCodec::forName(h.ldid == 0x68 ? "CP437" : "CP1252");
    }

    // Field names in the table's code page; nameless fields get a made-up name.
    for (size_t i = 0; i < h.fields.size(); ++i) {
        auto& f = h.fields[i];
        f.def.name = isAsciiName(f.rawName) ? f.rawName : codec.decode(f.rawName);
        if (f.def.name.empty())
            f.def.name = "FELD" + std::to_string(i + 1);
    }

    bool wantWrite = dbf->writable();
    auto table = std::make_unique<DbfTable>(tableName, std::move(dbf), std::move(h), std::move(headerBytes), codec);
    const DbfHeader& hh = table->header();
    if (options.readOnly)
        table->setReadOnly(msg::kReadOnly);
    if (!wantWrite)
        table->setReadOnly(companions.readOnlyReason.empty() ? std::string(msg::kReadOnly) : companions.readOnlyReason);

    if (hh.hasMemoFields) {
        const bool fox = hh.family == Family::FoxPro || hh.family == Family::VisualFoxPro;
        const char* order[2] = {fox ? ".FPT" : ".DBT", fox ? ".DBT" : ".FPT"};
        std::unique_ptr<RandomFile> mf;
        std::string ext, why;
        for (const char* e : order) {
            if (companions.open && (mf = companions.open(e, wantWrite, &why))) {
                ext = e;
                break;
            }
        }
        if (mf) {
            MemoStyle style = ext == ".FPT" ? MemoStyle::Fpt : dbtStyle(hh, *mf);
            bool memoWritable = mf->writable();
            table->setMemo(std::make_unique<MemoFile>(std::move(mf), style));
            if (wantWrite && !memoWritable)
                table->setReadOnly(why.empty() ? std::string(msg::kReadOnly) : why);
        } else {
            std::string stem = fs::path(tableName).stem().string();
            std::string problem = "Memodatei " + stem + order[0] + " zu Tabelle " + tableName +
                                  " fehlt; Memofelder können nicht gelesen werden";
            table->setMemoProblem(problem);
            table->setReadOnly(problem);
        }
    }
    const bool indexFlag = hh.tableFlags & 0x01;
    if (indexFlag || companions.indexFilePresent) {
        std::string what = companions.indexFilePresent ? companions.indexFileName
                                                       : std::string(hh.family == Family::FoxPro ||
                                                                             hh.family == Family::VisualFoxPro
                                                                         ? "strukturierter CDX-Index"
                                                                         : "Produktionsindex (MDX)");
        table->setReadOnly("Tabelle " + tableName + " hat einen Index (" + what +
                           "), den Kalvio nicht pflegt; sie ist nur zum Lesen geöffnet");
    }
    if (hh.hasUnknownTypes)
        table->setReadOnly("Tabelle " + tableName + " enthält Felder unbekannten Typs; sie ist nur zum Lesen geöffnet");
    if (!companions.mainFile.empty())
        table->guard(companions.mainFile);
    if (table->truncated())
        table->setReadOnly(format(msg::kDamaged, {tableName, "der Kopf nennt " + std::to_string(table->headerCount()) +
                                                                " Datensätze, die Datei enthält nur " +
                                                                std::to_string(table->present())}));
    return table;
}

std::unique_ptr<Table> open(const fs::path& file, const OpenOptions& options)
{
    // The header is read under the table's shared lock (after a dead writer's journal, if
    // any, was rolled back).
    io::TableGuard opening;
    opening.attach(file, file.filename().string());
    opening.beginRead();
    std::string why;
    // A folder in which no journal can be made: the table is only read.
    bool write = !options.readOnly;
    if (write && !(why = io::Journal::cannotJournal(file)).empty())
        write = false;
    auto dbf = openDiskFile(file, write, why.empty() ? &why : nullptr);
    Companions comp;
    comp.open = [file](const std::string& ext, bool wantWrite, std::string* whyReadOnly) -> std::unique_ptr<RandomFile> {
        auto p = findCompanion(file, ext);
        if (!p)
            return nullptr;
        return openDiskFile(*p, wantWrite, whyReadOnly);
    };
    for (const char* ext : {".MDX", ".CDX"}) {
        if (auto p = findCompanion(file, ext)) {
            comp.indexFilePresent = true;
            comp.indexFileName = p->filename().string();
            break;
        }
    }
    comp.readOnlyReason = why;
    comp.mainFile = file;
    return openFiles(file.filename().string(), std::move(dbf), comp, options);
}

} // namespace kalvio::dbase
