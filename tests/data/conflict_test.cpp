// Edits against other writers: a record that someone else changed, moved or deleted since a
// data set read it is not overwritten. The other writer is a second data set on the same file
// or kalvio-tool, a program of its own. Tables made for each test: a keyed and an unkeyed
// Paradox table and a dBASE table, in a folder of their own under /tmp.
#include "data/datasource.h"
#include "support/files.h"
#include "data/messages.h"
#include "data/tabledataset.h"
#include "engine/error.h"
#include "engine/tables/tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <sys/wait.h>

namespace kalvio::testing {
namespace {

namespace fs = std::filesystem;
using namespace kalvio::data;

struct Format {
    const char* name;
    const char* file;
    bool keyed;
};
void PrintTo(const Format& f, std::ostream* os)
{
    *os << f.name;
}

const Format kParadoxKeyed{"ParadoxKeyed", "T.DB", true};
const Format kParadox{"Paradox", "T.DB", false};
const Format kDBase{"dBASE", "T.DBF", false};

std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct ToolResult {
    int status = -1;
    std::string out;  // standard output and error
};

// kalvio-tool with the given arguments.
ToolResult runTool(const std::vector<std::string>& args)
{
    std::string cmd = quote(KALVIO_TOOL_PATH);
    for (const auto& a : args)
        cmd += " " + quote(a);
    cmd += " 2>&1";
    ToolResult r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return r;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        r.out.append(buf.data(), n);
    int rc = ::pclose(p);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
}

class Conflicts : public ::testing::TestWithParam<Format> {
protected:
    kalvio::testfiles::TempFolder folder_{"kalvio-conflicts"};
    fs::path dir;
    TableDataSet mine;    // the data set whose edits meet the other writers
    TableDataSet theirs;  // another data set on the same file
    DataSource source;

    void SetUp() override
    {
        dir = folder_.path();
        std::vector<FieldDef> f(3);
        f[0].name = "NR";
        f[0].type = FieldType::Long;
        f[0].key = GetParam().keyed;
        f[1].name = "NAME";
        f[1].type = FieldType::Alpha;
        f[1].size = 20;
        f[2].name = "BETRAG";
        f[2].type = FieldType::Number;
        auto t = createTable(dir, GetParam().file, f);
        const char* names[] = {"Eins", "Zwei", "Drei", "Vier"};
        for (int i = 0; i < 4; ++i)
            t->insertRecord({Value(int64_t(i + 1)), Value(names[i]), Value(i + 0.5)});
        t->flush();
        t.reset();
        for (TableDataSet* ds : {&mine, &theirs}) {
            ds->setDatabaseName(dir.string());
            ds->setTableName(GetParam().file);
            ds->open();
        }
        mine.setName("Table1");
        source.setDataSet(&mine);
    }
    void TearDown() override
    {
        for (TableDataSet* ds : {&mine, &theirs}) {
            try {
                ds->cancel();
                ds->close();
            } catch (...) {
            }
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string table() const { return "\"" + std::string(GetParam().file) + "\""; }

    // An SQL statement run by kalvio-tool; it has to work.
    void tool(const std::string& statement)
    {
        ToolResult r = runTool({"sql", dir.string(), statement});
        ASSERT_EQ(r.status, 0) << statement << ": " << r.out;
    }

    // NR and NAME of every record as kalvio-tool reads the file, in the table's order.
    std::vector<std::string> onDisk()
    {
        ToolResult r = runTool({"dump", (dir / GetParam().file).string()});
        EXPECT_EQ(r.status, 0) << r.out;
        std::vector<std::string> rows;
        std::istringstream in(r.out);
        std::string line;
        std::getline(in, line);  // the field names
        while (std::getline(in, line)) {
            size_t second = line.find('\t', line.find('\t') + 1);
            rows.push_back(line.substr(0, second));
        }
        return rows;
    }

    // Makes record `pos` current, as a view showing it has read it.
    void show(TableDataSet& ds, int64_t pos)
    {
        ds.moveTo(pos);
        ASSERT_EQ(ds.position(), pos);
        (void)ds.fieldByName("NAME").text();
    }

    std::string name(TableDataSet& ds) { return ds.fieldByName("NAME").text(); }
    std::string nr(TableDataSet& ds) { return ds.fieldByName("NR").text(); }

    // Posting `mine` is refused with the message; the data set goes on editing with what was
    // typed.
    void expectRefusedPost(const std::string& typed)
    {
        try {
            mine.post();
            ADD_FAILURE() << "the post went through";
        } catch (const RecordChangedError& e) {
            EXPECT_STREQ(e.what(), msg::kRecordChanged);
        }
        EXPECT_EQ(mine.state(), DataSetState::Edit);
        EXPECT_TRUE(mine.modified());
        EXPECT_EQ(name(mine), typed);
    }

    // Edits NAME of the current record of `mine` and posts it, expecting the refusal.
    void typeAndRefuse(const std::string& typed)
    {
        mine.edit();
        mine.fieldByName("NAME").setText(typed);
        expectRefusedPost(typed);
    }
};

TEST(RecordChanged, MessageText)
{
    EXPECT_STREQ(msg::kRecordChanged, "Der Datensatz wurde inzwischen von einem anderen Programm geändert oder "
                                      "gelöscht; bitte 'Abbrechen' oder 'Aktualisieren'");
}

TEST_P(Conflicts, RecordChangedByAnotherDataSetIsNotOverwritten)
{
    show(mine, 1);
    show(theirs, 1);
    theirs.edit();
    theirs.fieldByName("NAME").setText("Von denen");
    theirs.post();

    typeAndRefuse("Von mir");
    // Refused again while nothing changes; the file keeps the other's value.
    expectRefusedPost("Von mir");
    EXPECT_EQ(onDisk()[1], "2\tVon denen");

    mine.cancel();
    EXPECT_EQ(mine.state(), DataSetState::Browse);
    mine.refresh();
    EXPECT_EQ(mine.position(), 1);
    EXPECT_EQ(name(mine), "Von denen");
    // The record as it is now can be edited.
    mine.edit();
    mine.fieldByName("NAME").setText("Von mir");
    mine.post();
    EXPECT_EQ(onDisk(), (std::vector<std::string>{"1\tEins", "2\tVon mir", "3\tDrei", "4\tVier"}));
}

TEST_P(Conflicts, RecordChangedByKalvioToolIsNotOverwritten)
{
    show(mine, 2);
    tool("UPDATE " + table() + " SET NAME = 'Werkzeug' WHERE NR = 3");
    typeAndRefuse("Getippt");
    EXPECT_EQ(onDisk()[2], "3\tWerkzeug");
    mine.cancel();
    mine.refresh();
    EXPECT_EQ(name(mine), "Werkzeug");
    EXPECT_EQ(nr(mine), "3");
}

TEST_P(Conflicts, AChangeToAnotherFieldCountsToo)
{
    show(mine, 0);
    tool("UPDATE " + table() + " SET BETRAG = 99 WHERE NR = 1");
    typeAndRefuse("Getippt");
    EXPECT_EQ(onDisk()[0], "1\tEins");
}

TEST_P(Conflicts, RefreshAfterTheRefusalShowsTheOthersRecord)
{
    show(mine, 1);
    tool("UPDATE " + table() + " SET NAME = 'Werkzeug' WHERE NR = 2");
    typeAndRefuse("Getippt");
    // The navigator's refresh button: the edit that cannot be written goes, the file's record
    // comes.
    mine.refresh();
    EXPECT_EQ(mine.state(), DataSetState::Browse);
    EXPECT_EQ(name(mine), "Werkzeug");
    EXPECT_EQ(onDisk()[1], "2\tWerkzeug");
}

TEST_P(Conflicts, RefreshWithoutARefusalStillPostsTheEdit)
{
    show(mine, 1);
    mine.edit();
    mine.fieldByName("NAME").setText("Meins");
    mine.refresh();
    EXPECT_EQ(mine.state(), DataSetState::Browse);
    EXPECT_EQ(onDisk()[1], "2\tMeins");
}

TEST_P(Conflicts, RecordDeletedByAnotherDataSet)
{
    show(mine, 1);
    show(theirs, 1);
    theirs.deleteRecord();
    typeAndRefuse("Getippt");
    EXPECT_EQ(onDisk(), (std::vector<std::string>{"1\tEins", "3\tDrei", "4\tVier"}));
    mine.cancel();
    mine.refresh();
    EXPECT_EQ(mine.recordCount(), 3u);
    EXPECT_EQ(nr(mine), "3");
}

TEST_P(Conflicts, LastRecordDeletedByKalvioTool)
{
    // The position is gone altogether.
    show(mine, 3);
    tool("DELETE FROM " + table() + " WHERE NR = 4");
    typeAndRefuse("Getippt");
    EXPECT_EQ(onDisk(), (std::vector<std::string>{"1\tEins", "2\tZwei", "3\tDrei"}));
    mine.cancel();
    mine.refresh();
    EXPECT_EQ(mine.recordCount(), 3u);
    EXPECT_EQ(nr(mine), "3");
}

TEST_P(Conflicts, EarlierRecordDeletedByKalvioTool)
{
    // The record shown at position 2 (NR 3) is at position 1 now. A keyed table finds it by its
    // key and writes it there; otherwise position 2 holds another record and the post is
    // refused rather than written over that one.
    show(mine, 2);
    tool("DELETE FROM " + table() + " WHERE NR = 1");
    mine.edit();
    mine.fieldByName("NAME").setText("Getippt");
    if (GetParam().keyed) {
        mine.post();
        EXPECT_EQ(mine.state(), DataSetState::Browse);
        EXPECT_EQ(onDisk(), (std::vector<std::string>{"2\tZwei", "3\tGetippt", "4\tVier"}));
        EXPECT_EQ(nr(mine), "3");
    } else {
        expectRefusedPost("Getippt");
        EXPECT_EQ(onDisk(), (std::vector<std::string>{"2\tZwei", "3\tDrei", "4\tVier"}));
    }
}

TEST_P(Conflicts, RecordInsertedBeforeByKalvioTool)
{
    // An insert before the shown record moves it on (a keyed table puts NR 0 first).
    show(mine, 1);
    tool("INSERT INTO " + table() + " VALUES (0, 'Null', 0)");
    mine.edit();
    mine.fieldByName("NAME").setText("Getippt");
    if (GetParam().keyed) {
        mine.post();
        EXPECT_EQ(onDisk(), (std::vector<std::string>{"0\tNull", "1\tEins", "2\tGetippt", "3\tDrei", "4\tVier"}));
    } else {
        mine.post();  // appended: the record stays where it was
        EXPECT_EQ(onDisk(), (std::vector<std::string>{"1\tEins", "2\tGetippt", "3\tDrei", "4\tVier", "0\tNull"}));
    }
}

TEST_P(Conflicts, OthersChangesToOtherRecordsDoNotStopAnEdit)
{
    show(mine, 1);
    show(theirs, 3);
    theirs.edit();
    theirs.fieldByName("NAME").setText("Von denen");
    theirs.post();
    tool("UPDATE " + table() + " SET NAME = 'Werkzeug' WHERE NR = 1");
    mine.edit();
    mine.fieldByName("NAME").setText("Von mir");
    mine.post();
    EXPECT_EQ(mine.state(), DataSetState::Browse);
    EXPECT_EQ(onDisk(), (std::vector<std::string>{"1\tWerkzeug", "2\tVon mir", "3\tDrei", "4\tVon denen"}));
}

TEST_P(Conflicts, EditStartedBeforeTheOthersChange)
{
    // The user began typing, then the other program wrote the record.
    show(mine, 0);
    mine.edit();
    mine.fieldByName("NAME").setText("Getippt");
    tool("UPDATE " + table() + " SET NAME = 'Werkzeug' WHERE NR = 1");
    expectRefusedPost("Getippt");
    // Leaving the row tries the post again and stays.
    EXPECT_THROW(mine.next(), RecordChangedError);
    EXPECT_EQ(mine.position(), 0);
    EXPECT_EQ(mine.state(), DataSetState::Edit);
    EXPECT_EQ(name(mine), "Getippt");
    EXPECT_EQ(onDisk()[0], "1\tWerkzeug");
}

TEST_P(Conflicts, DeletingARecordChangedMeanwhileIsRefused)
{
    show(mine, 1);
    tool("UPDATE " + table() + " SET NAME = 'Werkzeug' WHERE NR = 2");
    EXPECT_THROW(mine.deleteRecord(), RecordChangedError);
    EXPECT_EQ(mine.state(), DataSetState::Browse);
    EXPECT_EQ(onDisk(), (std::vector<std::string>{"1\tEins", "2\tWerkzeug", "3\tDrei", "4\tVier"}));
    mine.refresh();
    mine.deleteRecord();
    EXPECT_EQ(onDisk(), (std::vector<std::string>{"1\tEins", "3\tDrei", "4\tVier"}));
}

TEST_P(Conflicts, AppendsBesideKalvioToolLoseNothing)
{
    constexpr int kOwn = 15, kTools = 15;
    std::vector<std::string> failures;
    std::thread other([&] {
        for (int i = 0; i < kTools; ++i) {
            std::string s = "INSERT INTO " + table() + " VALUES (" + std::to_string(200 + i) + ", 'Werkzeug', 1)";
            ToolResult r = runTool({"sql", dir.string(), s});
            if (r.status != 0)
                failures.push_back(s + ": " + r.out);
        }
    });
    for (int i = 0; i < kOwn; ++i) {
        mine.append();
        mine.fieldByName("NR").setText(std::to_string(100 + i));
        mine.fieldByName("NAME").setText("Fenster");
        mine.post();
    }
    other.join();
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    std::vector<std::string> rows = onDisk();
    EXPECT_EQ(rows.size(), size_t(4 + kOwn + kTools));
    for (int i = 0; i < kOwn; ++i)
        EXPECT_EQ(std::count(rows.begin(), rows.end(), std::to_string(100 + i) + "\tFenster"), 1) << i;
    for (int i = 0; i < kTools; ++i)
        EXPECT_EQ(std::count(rows.begin(), rows.end(), std::to_string(200 + i) + "\tWerkzeug"), 1) << i;
    mine.refresh();
    EXPECT_EQ(mine.recordCount(), uint64_t(4 + kOwn + kTools));
}

INSTANTIATE_TEST_SUITE_P(Formats, Conflicts, ::testing::Values(kParadoxKeyed, kParadox, kDBase),
                         [](const ::testing::TestParamInfo<Format>& i) { return std::string(i.param.name); });

} // namespace
} // namespace kalvio::testing
