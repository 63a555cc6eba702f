// The file layer under the table formats: the table lock against other open files (another
// program, as the kernel sees it), the lock offsets of dBASE-family programs, Paradox programs'
// lock files, and what a journal left behind is trusted with.
#include "engine/error.h"
#include "engine/io/file.h"
#include "engine/io/journal.h"
#include "engine/io/lock.h"
#include "engine/tables/tables.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/wait.h>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kalvio;
using kalvio::testfiles::readFile;
using kalvio::testfiles::TempFolder;
using kalvio::testfiles::writeFile;

namespace {

FieldDef field(const std::string& name, FieldType t, int size = 0)
{
    FieldDef f;
    f.name = name;
    f.type = t;
    f.size = size;
    return f;
}

// A table of two records in the given variant ("paradox", or a dBASE variant).
fs::path makeTable(const fs::path& dir, const std::string& variant)
{
    const bool paradox = variant == "paradox";
    const std::string name = paradox ? "t.db" : "t.dbf";
    CreateOptions o;
    if (!paradox)
        o.variant = variant;
    auto t = createTable(dir, name, {field("ID", FieldType::Long), field("NAME", FieldType::Alpha, 10)}, o);
    t->insertRecord({int64_t(1), std::string("eins")});
    t->insertRecord({int64_t(2), std::string("zwei")});
    return dir / name;
}

// A lock held by another open file description: to the kernel, another program.
class ForeignLock {
public:
    ForeignLock(const fs::path& file, short type, uint64_t offset, uint64_t length)
    {
        fd_ = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        struct flock fl {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_start = off_t(offset);
        fl.l_len = off_t(length);
        ok_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
    }
    ~ForeignLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

class ShortLockWait : public ::testing::Test {
protected:
    void SetUp() override { io::TableLock::setTimeout(200); }
    void TearDown() override { io::TableLock::setTimeout(5000); }
};

std::string errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return {};
}

} // namespace

// ---- the table lock --------------------------------------------------------------------------

struct LockCase {
    const char* variant;
    short foreign;      // the other program's lock on the table's lock byte
    bool readsWork;
};

class TableLockTest : public ShortLockWait, public ::testing::WithParamInterface<LockCase> {};

TEST_P(TableLockTest, AnotherProgramsLockKeepsWritesOutAndReadsAsAllowed)
{
    const LockCase& c = GetParam();
    TempFolder dir;
    fs::path file = makeTable(dir.path(), c.variant);
    auto t = openTable(dir.path(), file.filename().string());
    const std::string before = readFile(file);
    ForeignLock other(file, c.foreign, io::kTableLockByte, 1);
    ASSERT_TRUE(other.ok());

    const std::string busy = "Tabelle " + file.filename().string() + " wird von einem anderen Programm benutzt";
    EXPECT_EQ(errorOf([&] { t->updateRecord(0, {int64_t(1), std::string("neu")}); }), busy);
    EXPECT_EQ(errorOf([&] { t->insertRecord({int64_t(3), std::string("drei")}); }), busy);
    EXPECT_EQ(errorOf([&] { t->beginWrites(); }), busy);
    EXPECT_EQ(readFile(file), before) << "nothing may be written";

    Record r;
    std::string readError = errorOf([&] { t->readRecord(1, r); });
    if (c.readsWork) {
        EXPECT_EQ(readError, "");
        EXPECT_EQ(r[1].asText(), "zwei");
    } else {
        EXPECT_EQ(readError, busy);
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, TableLockTest,
                         ::testing::Values(LockCase{"paradox", F_WRLCK, false}, LockCase{"paradox", F_RDLCK, true},
                                           LockCase{"dbase3", F_WRLCK, false}, LockCase{"dbase4", F_RDLCK, true}),
                         [](const auto& info) {
                             return std::string(info.param.variant) + (info.param.foreign == F_WRLCK ? "_Writer" : "_Reader");
                         });

TEST_F(ShortLockWait, TheLockIsFreeAgainWhenTheOtherProgramLetsGo)
{
    TempFolder dir;
    fs::path file = makeTable(dir.path(), "paradox");
    auto t = openTable(dir.path(), "t.db");
    {
        ForeignLock other(file, F_WRLCK, io::kTableLockByte, 1);
        ASSERT_TRUE(other.ok());
        EXPECT_NE(errorOf([&] { t->insertRecord({int64_t(3), std::string("drei")}); }), "");
    }
    EXPECT_EQ(errorOf([&] { t->insertRecord({int64_t(3), std::string("drei")}); }), "");
    EXPECT_EQ(t->recordCount(), 3u);
    // And our own lock is given back after each write: another program can take it.
    ForeignLock after(file, F_WRLCK, io::kTableLockByte, 1);
    EXPECT_TRUE(after.ok());
}

// ---- dBASE-family programs' lock offsets -----------------------------------------------------

struct LegacyCase {
    const char* variant;
    uint64_t offset;    // a byte the legacy program locks (a record lock)
    bool honoured;
};

class LegacyLocks : public ShortLockWait, public ::testing::WithParamInterface<LegacyCase> {};

TEST_P(LegacyLocks, ARecordLockOfTheTablesProgramStopsOurWrite)
{
    const LegacyCase& c = GetParam();
    TempFolder dir;
    fs::path file = makeTable(dir.path(), c.variant);
    auto t = openTable(dir.path(), "t.dbf");
    ForeignLock legacy(file, F_WRLCK, c.offset, 1);
    ASSERT_TRUE(legacy.ok());
    std::string e = errorOf([&] { t->updateRecord(1, {int64_t(2), std::string("neu")}); });
    if (c.honoured)
        EXPECT_EQ(e, "Tabelle t.dbf wird von einem anderen Programm benutzt");
    else
        EXPECT_EQ(e, "") << "no known lock scheme: nothing to honour";
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, LegacyLocks,
    ::testing::Values(LegacyCase{"foxpro", 0x40000000ull + 200, true},   // FoxPro: record offset + 1 GiB
                      LegacyCase{"foxpro", 0x40000000ull, true},         // FoxPro: header (append) lock
                      LegacyCase{"dbase3", 1000000000ull + 2, true},     // Clipper: 1,000,000,000 + record
                      LegacyCase{"dbase7", 1000000000ull + 2, false}),   // dBASE 7: scheme not documented
    [](const auto& info) { return std::string(info.param.variant) + "_" + std::to_string(info.index); });

// ---- Paradox programs' lock files ------------------------------------------------------------

class ParadoxLockFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(ParadoxLockFiles, MakeTheTableReadOnlyAndStayUntouched)
{
    TempFolder dir;
    makeTable(dir.path(), "paradox");
    const fs::path lockFile = dir.path() / GetParam();
    writeFile(lockFile, std::string("\x01\x02 lock of another program", 27));
    auto t = openTable(dir.path(), "t.db");
    EXPECT_TRUE(t->isReadOnly());
    EXPECT_EQ(t->readOnlyReason(), "Tabelle t.db ist von einem Paradox-Programm geöffnet (" +
                                       std::string(GetParam()) + " im Ordner) und kann nur gelesen werden");
    Record r;
    t->readRecord(0, r);
    EXPECT_EQ(r[1].asText(), "eins");
    t.reset();
    EXPECT_EQ(readFile(lockFile), std::string("\x01\x02 lock of another program", 27));
    fs::remove(lockFile);
    EXPECT_FALSE(openTable(dir.path(), "t.db")->isReadOnly());
}

INSTANTIATE_TEST_SUITE_P(Names, ParadoxLockFiles, ::testing::Values("PDOXUSRS.LCK", "paradox.lck", "T.LCK"),
                         [](const auto& info) { return std::to_string(info.index); });

// ---- a folder in which nothing can be made --------------------------------------------------

// The table's own files may be writable while their folder is not: then no journal can be made
// beside them, so no write could be taken back after a crash. Such a table opens read-only and
// says why in words about the folder; a user who cannot create files is what root is not, so
// the folder is reached as user nobody where the test runs as root.
class FolderWithoutWritePermission : public ::testing::TestWithParam<const char*> {
protected:
    // While it lives, this thread reaches files as user nobody when the test runs as root.
    class AsNobody {
    public:
        AsNobody() : on_(::geteuid() == 0) { set(65534); }
        ~AsNobody() { set(0); }
        // The folder is root's: only root changes its permissions.
        void chmodAsRoot(const fs::path& p, fs::perms perms)
        {
            set(0);
            fs::permissions(p, perms);
            set(65534);
        }

    private:
        void set(unsigned id)
        {
            if (!on_)
                return;
            ::setfsgid(id);
            ::setfsuid(id);
        }
        bool on_;
    };
    static constexpr fs::perms kReadAndEnter = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                               fs::perms::group_exec | fs::perms::others_read |
                                               fs::perms::others_exec;

    // A table of the variant, its files writable by everyone.
    fs::path makeWritableTable(const fs::path& dir)
    {
        fs::path file;
        if (std::string(GetParam()) == "text") {
            auto t = createTable(dir, "t.txt", {field("ID", FieldType::Long), field("NAME", FieldType::Alpha, 10)});
            t->insertRecord({int64_t(1), std::string("eins")});
            file = dir / "t.txt";
        } else {
            file = makeTable(dir, GetParam());
        }
        for (const auto& e : fs::directory_iterator(dir))
            fs::permissions(e.path(), fs::perms::all, fs::perm_options::add);
        return file;
    }
    std::string folderReadOnly(const fs::path& dir)
    {
        return "Ordner " + dir.string() + " ist schreibgeschützt (keine Berechtigung)";
    }
};

TEST_P(FolderWithoutWritePermission, OpensTheTableReadOnlyAndWritesNothing)
{
    TempFolder dir;
    const fs::path file = makeWritableTable(dir.path());
    std::vector<std::pair<fs::path, std::string>> before;
    for (const auto& e : fs::directory_iterator(dir.path()))
        before.emplace_back(e.path(), readFile(e.path()));
    fs::permissions(dir.path(), kReadAndEnter);
    std::string reason, writeError, name;
    bool readOnly = false;
    {
        AsNobody nobody;
        auto t = openTable(dir.path(), file.filename().string());
        readOnly = t->isReadOnly();
        reason = t->readOnlyReason();
        Record r;
        t->readRecord(0, r);
        name = r[1].asText();
        writeError = errorOf([&] { t->updateRecord(0, {int64_t(1), std::string("anders")}); });
    }
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_TRUE(readOnly);
    EXPECT_EQ(reason, folderReadOnly(dir.path()));
    EXPECT_EQ(writeError, reason);
    EXPECT_EQ(name, "eins");
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, before.size()) << "nothing made in the folder";
    for (const auto& [path, bytes] : before)
        EXPECT_EQ(readFile(path), bytes) << path;
}

// The folder loses its write permission while the table is open: the write is refused in
// words about the folder (never the journal's name), and the table is as it was.
TEST_P(FolderWithoutWritePermission, LostAfterOpeningRefusesTheWriteNamingTheFolder)
{
    if (std::string(GetParam()) == "text")
        return;  // a text table is rewritten through a new file: its own message says so
    TempFolder dir;
    const fs::path file = makeWritableTable(dir.path());
    fs::permissions(dir.path(), fs::perms::all);
    const std::string before = readFile(file);
    std::string error;
    bool readOnly = true;
    {
        AsNobody nobody;
        auto t = openTable(dir.path(), file.filename().string());
        readOnly = t->isReadOnly();
        nobody.chmodAsRoot(dir.path(), kReadAndEnter);
        error = errorOf([&] { t->updateRecord(0, {int64_t(1), std::string("anders")}); });
    }
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_FALSE(readOnly);
    EXPECT_EQ(error, folderReadOnly(dir.path()));
    EXPECT_EQ(readFile(file), before);
}

INSTANTIATE_TEST_SUITE_P(Formats, FolderWithoutWritePermission,
                         ::testing::Values("paradox", "dbase3", "foxpro", "dbase4", "text"),
                         [](const auto& info) { return std::string(info.param); });

// ---- journals left behind --------------------------------------------------------------------

TEST(Journal, OneOfUnknownFormatIsNotTrustedAndTheTableIsLeftAlone)
{
    TempFolder dir;
    fs::path file = makeTable(dir.path(), "dbase3");
    const std::string before = readFile(file);
    writeFile(io::Journal::pathFor(file), "not a journal of ours");
    std::string e = errorOf([&] { openTable(dir.path(), "t.dbf"); });
    EXPECT_NE(e.find("kann nicht zurückgespielt werden: unbekanntes Format"), std::string::npos) << e;
    EXPECT_EQ(readFile(file), before);
    EXPECT_TRUE(fs::exists(io::Journal::pathFor(file)));
}

TEST(Journal, OneNeverSyncedIsDropped)
{
    // Cut short before its header was complete, or (after a power cut) its length on disk but
    // its bytes not: such a journal was never synced, so no table file was touched yet.
    for (const std::string& journal : {std::string("KALV"), std::string(16, '\0'), std::string(1500, '\0')}) {
        SCOPED_TRACE(journal.size());
        TempFolder dir;
        fs::path file = makeTable(dir.path(), "paradox");
        const std::string before = readFile(file);
        writeFile(io::Journal::pathFor(file), journal);
        EXPECT_EQ(openTable(dir.path(), "t.db")->recordCount(), 2u);
        EXPECT_FALSE(fs::exists(io::Journal::pathFor(file)));
        EXPECT_EQ(readFile(file), before);
    }
}

TEST(Journal, ARecordTornAtTheEndIsIgnoredAndTheValidOnesArePutBack)
{
    // A transaction that a kill stopped after its journal was synced once: its records put the
    // file back; bytes appended after the last sync (a torn record) count for nothing.
    TempFolder dir;
    fs::path file = makeTable(dir.path(), "dbase3");
    const std::string before = readFile(file);
    {
        auto journal = std::make_shared<io::Journal>(file, "t.dbf");
        io::File f;
        f.setJournal(journal);
        f.open(file, true);
        journal->begin();
        std::string junk(64, 'X');
        f.writeAt(10, junk.data(), junk.size());
        f.writeAt(before.size(), junk.data(), junk.size());
        f.sync();
        // Make the held writes reach the file (the journal is written and synced first).
        char c;
        f.readAt(10, &c, 1);
        ASSERT_NE(readFile(file), before);
        // The process "dies" here: the journal stays, with a torn record appended.
        const std::string j = readFile(io::Journal::pathFor(file));
        writeFile(dir.path() / "saved-journal", j + std::string("B\x40\x00\x00\x00torn", 9));
        f.close();
        journal.reset();  // rolls back in process; put the dead process's state back by hand
        std::string after = before;
        after.replace(10, 64, junk);
        after += junk;
        writeFile(file, after);
        fs::copy_file(dir.path() / "saved-journal", io::Journal::pathFor(file), fs::copy_options::overwrite_existing);
    }
    auto t = openTable(dir.path(), "t.dbf");
    EXPECT_EQ(readFile(file), before);
    EXPECT_FALSE(fs::exists(io::Journal::pathFor(file)));
    EXPECT_EQ(t->recordCount(), 2u);
}

// ---- the power cut of the crash tests --------------------------------------------------------

// A child process changes two files and the power goes at its fifth change. The tests run with
// KALVIO_NO_SYNC=1, so nothing it wrote was synced: "drop" takes all of it back, the file it
// made included; "tear" leaves each 512-byte sector old or new, the old or the new length,
// zeros or new bytes beyond the old end, and the new file there or not.
TEST(PowerCut, TakesBackWhatWasNotSyncedWhollyOrInSectors)
{
    const std::string a(4096, 'A'), b(4096, 'B'), n(1000, 'N');
    bool mixed = false, vanished = false, stayed = false;
    for (const char* how : {"drop", "tear:1", "tear:2", "tear:3", "tear:4", "tear:5"}) {
        SCOPED_TRACE(how);
        TempFolder dir;
        const fs::path old = dir.path() / "alt.bin", made = dir.path() / "neu.bin";
        writeFile(old, a);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            io::killAtChange(5, how);
            try {
                io::File f, g;
                g.create(made);                      // 1
                g.writeAt(0, n.data(), n.size());    // 2
                f.open(old, true);
                f.writeAt(0, b.data(), b.size());    // 3
                f.writeAt(6000, "CCCC", 4);          // 4
                f.truncate(100);                     // 5: the power goes first
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const std::string now = readFile(old);
        if (std::string(how) == "drop") {
            EXPECT_EQ(now, a);
            EXPECT_FALSE(fs::exists(made));
            continue;
        }
        ASSERT_TRUE(now.size() == 4096 || now.size() == 6004) << now.size();
        bool oldSector = false, newSector = false;
        for (size_t at = 0; at < 4096; at += 512) {
            const std::string sector = now.substr(at, 512);
            oldSector = oldSector || sector == a.substr(0, 512);
            newSector = newSector || sector == b.substr(0, 512);
            EXPECT_TRUE(sector == a.substr(0, 512) || sector == b.substr(0, 512)) << "sector at " << at;
        }
        mixed = mixed || (oldSector && newSector);
        if (now.size() == 6004) {
            EXPECT_EQ(now.substr(4096, 1904), std::string(1904, '\0'));
            EXPECT_TRUE(now.substr(6000) == "CCCC" || now.substr(6000) == std::string(4, '\0'));
        }
        if (fs::exists(made)) {
            stayed = true;
            const std::string m = readFile(made);
            EXPECT_TRUE(m.empty() || m == n || m == std::string(1000, '\0') ||
                        m == n.substr(0, 512) + std::string(488, '\0') || m == std::string(512, '\0') + n.substr(512))
                << m.size();
        } else {
            vanished = true;
        }
    }
    EXPECT_TRUE(mixed && vanished && stayed) << "the torn cuts should differ from each other";
}

// ---- a grid post killed part way ---------------------------------------------------------------

// What the grid does when the user posts, deletes or appends a record: one write outside a
// series, a transaction of its own. A child process makes it and is killed at its n-th change
// of a file; the table must then read exactly as before or as after.
struct PostCase {
    const char* variant;
    const char* kind;  // "update", "insert", "delete"
};

class KilledPost : public ::testing::TestWithParam<PostCase> {};

std::vector<std::string> contents(const fs::path& dir, const std::string& name)
{
    auto t = openTable(dir, name);
    std::vector<std::string> rows;
    Record r;
    for (uint64_t i = 0; i < t->recordCount(); ++i) {
        t->readRecord(i, r, true);
        std::string line;
        for (const auto& v : r)
            line += (v.isNull() ? std::string("<null>") : v.kind() == Value::Kind::Int ? std::to_string(v.asInt()) : v.asText()) + "|";
        rows.push_back(line);
    }
    return rows;
}

TEST_P(KilledPost, LeavesTheRecordAsBeforeOrAsAfter)
{
    const PostCase& c = GetParam();
    TempFolder dir;
    const bool paradox = std::string(c.variant) == "paradox";
    const std::string name = paradox ? "p.db" : "p.dbf";
    {
        CreateOptions o;
        if (!paradox)
            o.variant = c.variant;
        FieldDef id = field("ID", FieldType::Long);
        id.key = paradox;
        auto t = createTable(dir.path(), name, {id, field("NAME", FieldType::Alpha, 20), field("NOTE", FieldType::Memo)}, o);
        t->beginWrites();
        for (int i = 1; i <= 300; ++i)
            t->insertRecord({int64_t(i), "Name " + std::to_string(i), std::string(size_t(i * 13 % 700), 'm')});
        t->flush();
    }
    auto post = [&] {
        auto t = openTable(dir.path(), name);
        const std::string k = c.kind;
        if (k == "update")
            t->updateRecord(150, {int64_t(151), std::string("geändert"), std::string(900, 'n')});
        else if (k == "insert")
            t->insertRecord({int64_t(1000), std::string("neu"), std::string(1500, 'i')});
        else
            t->deleteRecord(150);
    };
    const fs::path saved = dir.path() / "saved";
    fs::create_directory(saved);
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.is_regular_file())
            fs::copy_file(e.path(), saved / e.path().filename());
    auto restore = [&] {
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.is_regular_file())
                fs::remove(e.path());
        for (const auto& e : fs::directory_iterator(saved))
            fs::copy_file(e.path(), dir.path() / e.path().filename());
    };
    const auto before = contents(dir.path(), name);
    post();
    const auto after = contents(dir.path(), name);
    ASSERT_NE(before, after);

    int killed = 0;
    for (long n = 1;; ++n) {
        restore();
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            io::killAtChange(n);
            try {
                post();
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        const bool died = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        ASSERT_TRUE(died || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "kill point " << n;
        const auto now = contents(dir.path(), name);
        EXPECT_TRUE(now == before || now == after) << "kill point " << n;
        EXPECT_FALSE(fs::exists(io::Journal::pathFor(dir.path() / name))) << "kill point " << n;
        if (!died)
            break;
        ++killed;
    }
    EXPECT_GT(killed, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Posts, KilledPost,
    ::testing::Values(PostCase{"paradox", "update"}, PostCase{"paradox", "insert"}, PostCase{"paradox", "delete"},
                      PostCase{"dbase4", "update"}, PostCase{"dbase4", "insert"}, PostCase{"dbase4", "delete"}),
    [](const auto& info) { return std::string(info.param.variant) + "_" + info.param.kind; });
