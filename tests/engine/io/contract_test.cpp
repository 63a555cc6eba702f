// What every table format on the table layer promises, checked the same way for each: record
// positions through inserts, updates and deletes; another table object's writes are seen and
// counted; a series of writes is all or nothing (taken back, or committed for everyone); and a
// write that the disk refuses (full) leaves every file as it was and says so in German. Beside
// the real formats, a toy format of a few dozen lines that supplies only the layer's hooks
// keeps the same promises: the safety is the layer's, not each format's.
#include "engine/error.h"
#include "engine/io/guarded_table.h"
#include "engine/io/lock.h"
#include "engine/tables/tables.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kalvio;
using kalvio::testfiles::readFile;
using kalvio::testfiles::TempFolder;

namespace {

// The fields of every table here: ID and NAME.
std::vector<FieldDef> contractFields(int nameSize)
{
    FieldDef id, name;
    id.name = "ID";
    id.type = FieldType::Long;
    name.name = "NAME";
    name.type = FieldType::Alpha;
    name.size = nameSize;
    return {id, name};
}

// Records of 24 bytes, one after another: a 64-bit ID and a name of up to 16 bytes.
class ToyTable final : public io::GuardedTable {
public:
    explicit ToyTable(const fs::path& file) : GuardedTable(file, false), defs_(contractFields(16)) {}
    const std::vector<FieldDef>& fields() const override { return defs_; }
    Value readBlobAt(uint64_t, size_t) override { throw Error("Spielzeugtabellen haben keine Memos"); }
    std::string formatName() const override { return "Spielzeug"; }

protected:
    uint64_t countRecords() override { return data().size() / kSize; }
    void readAt(uint64_t pos, Record& out, bool) override
    {
        if (pos >= countRecords())
            throw Error("Datensatz " + std::to_string(pos + 1) + " gibt es nicht");
        char b[kSize];
        data().readExact(pos * kSize, b, kSize);
        int64_t id;
        std::memcpy(&id, b, 8);
        out = {Value(id), Value(std::string(b + 8, ::strnlen(b + 8, 16)))};
    }
    uint64_t updateAt(uint64_t pos, const Record& rec) override
    {
        put(pos, rec);
        return pos;
    }
    uint64_t insertOne(const Record& rec) override
    {
        const uint64_t pos = countRecords();
        put(pos, rec);
        return pos;
    }
    void deleteAt(uint64_t pos) override
    {
        const uint64_t n = countRecords();
        char b[kSize];
        for (uint64_t i = pos + 1; i < n; ++i) {
            data().readExact(i * kSize, b, kSize);
            data().writeAt((i - 1) * kSize, b, kSize);
        }
        data().truncate((n - 1) * kSize);
    }
    void forgetCaches() override {}

private:
    static constexpr uint64_t kSize = 24;
    void put(uint64_t pos, const Record& rec)
    {
        char b[kSize] = {};
        const int64_t id = rec[0].asInt();
        const std::string name = rec[1].asText();
        std::memcpy(b, &id, 8);
        std::memcpy(b + 8, name.data(), std::min<size_t>(name.size(), 16));
        data().writeAt(pos * kSize, b, kSize);
    }
    std::vector<FieldDef> defs_;
};

struct FormatCase {
    const char* name;
    const char* file;
    const char* variant;  // CreateOptions::variant, "" for the format's default
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class TableContract : public ::testing::TestWithParam<FormatCase> {
protected:
    TempFolder tmp{"kalvio-contract"};
    const fs::path& dir = tmp.path();

    // ID and NAME, records 1 to 5 named "n1" to "n5".
    bool toy() const { return fs::path(GetParam().file).extension() == ".toy"; }

    std::unique_ptr<Table> make()
    {
        if (toy()) {
            testfiles::writeFile(dir / GetParam().file, "");
            auto t = open();
            for (int64_t i = 1; i <= 5; ++i)
                t->insertRecord({i, "n" + std::to_string(i)});
            return t;
        }
        CreateOptions o;
        o.variant = GetParam().variant;
        auto t = createTable(dir, GetParam().file, contractFields(10), o);
        for (int64_t i = 1; i <= 5; ++i)
            t->insertRecord({i, "n" + std::to_string(i)});
        return t;
    }
    std::unique_ptr<Table> open()
    {
        if (toy())
            return std::make_unique<ToyTable>(dir / GetParam().file);
        return openTable(dir, GetParam().file);
    }

    // "ID NAME" of each record in position order.
    static std::vector<std::string> records(Table& t)
    {
        std::vector<std::string> out;
        Record r;
        for (uint64_t i = 0; i < t.recordCount(); ++i) {
            t.readRecord(i, r);
            out.push_back(std::to_string(r[0].asInt()) + " " + r[1].asText());
        }
        return out;
    }
    // Every file of the folder, byte for byte.
    std::map<std::string, std::string> files() const
    {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(dir))
            out[e.path().filename().string()] = readFile(e.path());
        return out;
    }
    static std::string errorOf(const std::function<void()>& f)
    {
        try {
            f();
        } catch (const Error& e) {
            return e.what();
        }
        return {};
    }
};

const std::vector<std::string> kFive{"1 n1", "2 n2", "3 n3", "4 n4", "5 n5"};

TEST_P(TableContract, PositionsFollowInsertsUpdatesAndDeletes)
{
    auto t = make();
    EXPECT_EQ(records(*t), kFive);
    EXPECT_EQ(t->insertRecord({int64_t(6), std::string("n6")}), 5u);
    EXPECT_EQ(t->updateRecord(2, {int64_t(3), std::string("drei")}), 2u);
    t->deleteRecord(0);
    const std::vector<std::string> now{"2 n2", "3 drei", "4 n4", "5 n5", "6 n6"};
    EXPECT_EQ(records(*t), now);
    t.reset();
    EXPECT_EQ(records(*open()), now);
}

TEST_P(TableContract, AnotherObjectsWritesAreSeenAndCounted)
{
    make();
    auto a = open(), b = open();
    EXPECT_EQ(records(*b), kFive);
    const uint64_t seenByB = b->changeCounter();
    // The counter moves once the other's change is seen: when a read next takes the lock.
    a->updateRecord(1, {int64_t(2), std::string("zwei")});
    EXPECT_EQ(records(*b)[1], "2 zwei");
    EXPECT_GT(b->changeCounter(), seenByB);
    const uint64_t seenByA = a->changeCounter();
    b->insertRecord({int64_t(7), std::string("n7")});
    EXPECT_EQ(records(*a).size(), 6u);
    EXPECT_EQ(records(*a)[1], "2 zwei");
    EXPECT_GT(a->changeCounter(), seenByA);
}

TEST_P(TableContract, ASeriesOfWritesIsAllOrNothing)
{
    make();
    const auto before = files();
    auto t = open();
    t->beginWrites();
    ASSERT_TRUE(t->canRollbackWrites());
    t->insertRecord({int64_t(6), std::string("n6")});
    t->updateRecord(0, {int64_t(1), std::string("eins")});
    t->deleteRecord(4);
    EXPECT_EQ(records(*t), (std::vector<std::string>{"1 eins", "2 n2", "3 n3", "4 n4", "6 n6"}));
    t->rollbackWrites();
    EXPECT_EQ(records(*t), kFive);
    EXPECT_EQ(records(*open()), kFive);
    EXPECT_EQ(files(), before) << "taken back byte for byte";

    t->beginWrites();
    t->updateRecord(0, {int64_t(1), std::string("eins")});
    t->insertRecord({int64_t(6), std::string("n6")});
    t->flush();
    const std::vector<std::string> after{"1 eins", "2 n2", "3 n3", "4 n4", "5 n5", "6 n6"};
    EXPECT_EQ(records(*open()), after);
    EXPECT_EQ(records(*t), after);
}

// Another process in the middle of a series of writes holds the table: opening, reading and
// writing it here wait for that process and then give up with the German lock message (its
// writes are never seen half done). Once it has committed, everything goes through.
TEST_P(TableContract, AnotherProcessWritingHoldsTheTable)
{
    make();
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(toChild[1]);  // a parent that goes away ends the wait below
        char c = 'F';
        try {
            auto t = open();
            t->beginWrites();
            t->updateRecord(0, {int64_t(1), std::string("anderer")});
            c = 'W';
            (void)!::write(toParent[1], &c, 1);
            (void)!::read(toChild[0], &c, 1);
            t->flush();
        } catch (...) {
            (void)!::write(toParent[1], &c, 1);
        }
        ::_exit(0);
    }
    // The other process is told to commit and waited for, however this test ends.
    struct Release {
        pid_t child;
        int fds[4];
        ~Release()
        {
            (void)!::write(fds[3], "x", 1);
            int status = 0;
            if (child > 0)
                ::waitpid(child, &status, 0);
            for (int fd : fds)
                ::close(fd);
        }
    } release{child, {toParent[0], toParent[1], toChild[0], toChild[1]}};
    char c = 0;
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'W');
    const std::string busy = std::string("Tabelle ") + GetParam().file + " wird von einem anderen Programm benutzt";
    io::TableLock::setTimeout(200);
    std::unique_ptr<Table> t;
    const std::string openError = errorOf([&] { t = open(); });
    std::string writeError, readError;
    if (t) {
        writeError = errorOf([&] { t->insertRecord({int64_t(9), std::string("n9")}); });
        readError = errorOf([&] { records(*t); });
    }
    io::TableLock::setTimeout(5000);
    if (t) {
        EXPECT_EQ(writeError, busy);
        EXPECT_EQ(readError, busy);
    } else {
        EXPECT_EQ(openError, busy) << "opening reads the table's header";
    }
    (void)!::write(toChild[1], "x", 1);  // commit
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    release.child = -1;
    if (!t)
        t = open();
    t->insertRecord({int64_t(9), std::string("n9")});
    EXPECT_EQ(records(*t), (std::vector<std::string>{"1 anderer", "2 n2", "3 n3", "4 n4", "5 n5", "9 n9"}));
}

TEST_P(TableContract, AFullDiskRefusesTheWriteAndChangesNothing)
{
    make();
    const auto before = files();
    uint64_t largest = 0;
    for (const auto& [name, bytes] : before)
        largest = std::max<uint64_t>(largest, bytes.size());
    auto t = open();
    std::string error;
    {
        // No file may grow: the journal cannot take the old bytes, nor the table the new record.
        testfiles::FileSizeLimit full(largest);
        t->beginWrites();
        error = errorOf([&] {
            for (int64_t i = 0; i < 200; ++i)
                t->insertRecord({100 + i, std::string("voll")});
            t->flush();
        });
        if (!error.empty())
            t->rollbackWrites();
    }
    EXPECT_NE(error.find("Speicherplatz"), std::string::npos) << error;
    EXPECT_EQ(error.find("journal"), std::string::npos) << error;
    EXPECT_EQ(records(*open()), kFive);
    auto now = files();
    now.erase(std::string(".") + GetParam().file + ".kalvio-journal");
    EXPECT_EQ(now, before);
}

INSTANTIATE_TEST_SUITE_P(Formats, TableContract,
                         ::testing::Values(FormatCase{"Paradox", "t.db", ""}, FormatCase{"dBASE_III", "t.dbf", "dbase3"},
                                           FormatCase{"dBASE_IV", "t.dbf", "dbase4"},
                                           FormatCase{"FoxPro", "t.dbf", "foxpro"},
                                           FormatCase{"Visual_FoxPro", "t.dbf", "vfp"},
                                           FormatCase{"Text", "t.txt", ""}, FormatCase{"Toy", "t.toy", ""}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

} // namespace
