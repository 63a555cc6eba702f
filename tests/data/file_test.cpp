// Changes made through a table data set reach the file: after each post, `kalvio-tool dump`
// (a separate program reading the file afresh) shows them. Paradox tables from the corpus
// (copied first) and a dBASE table made for the test.
#include "fixture.h"
#include "support/files.h"

#include "data/datasource.h"
#include "data/tabledataset.h"
#include "engine/error.h"
#include "engine/tables/tables.h"
#include "support/corpus.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace kalvio::testing {
namespace {

namespace fs = std::filesystem;

using TempDir = kalvio::testfiles::TempFolder;

fs::path corpus(const std::string& rel)
{
    return testcorpus::file(rel);
}

// Copies a table and its companions (same base name) into `dir`.
void copyTable(const fs::path& table, const fs::path& dir)
{
    std::string stem = table.stem().string();
    for (auto& entry : fs::directory_iterator(table.parent_path()))
        if (entry.path().stem().string() == stem)
            fs::copy_file(entry.path(), dir / entry.path().filename());
}

// The lines of `kalvio-tool dump` for a table file (the first line names the fields).
std::vector<std::string> dump(const fs::path& file)
{
    std::string cmd = std::string("\"") + KALVIO_TOOL_PATH + "\" dump \"" + file.string() + "\" 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    std::string out;
    std::array<char, 4096> buf{};
    size_t n;
    while (p && (n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    int rc = p ? ::pclose(p) : -1;
    EXPECT_EQ(rc, 0) << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

TEST(FileTable, ParadoxEditInsertDeleteReachTheFile)
{
    KALVIO_NEED_CORPUS();
    TempDir dir;
    copyTable(corpus("paradox/paradoxdriver/db/GENERAL.DB"), dir.path());
    TableDataSet t;
    t.setName("Table1");
    DataSource src;
    std::vector<std::string> seen;
    src.onStateChange = [&](DataSource& s) { seen.push_back(stateName(s.state())); };
    src.setDataSet(&t);
    t.setDatabaseName(dir.path().string());
    t.setTableName("general.db");  // the file is GENERAL.DB: found without regard to case
    t.open();
    EXPECT_TRUE(t.canModify());
    EXPECT_EQ(t.recordCount(), 3u);

    // Key search as "FindKey" does it, then an edit in the grid.
    ASSERT_TRUE(t.findKey({"2"}));
    EXPECT_EQ(t.fieldByName("NAME").text(), "Katty");
    t.edit();
    t.fieldByName("NAME").setText("Katrin");
    t.fieldByName("MONEYS").setText("175,5");
    t.post();
    fs::path file = dir.path() / "GENERAL.DB";
    EXPECT_EQ(dump(file), (std::vector<std::string>{"ID\tNAME\tMONEYS", "1\tMari\t100", "2\tKatrin\t175.5",
                                                    "333333333\tElizabet\t75"}));

    // An inserted record goes to its key's place, and the data set follows it there.
    t.last();
    t.insert();
    t.fieldByName("ID").setText("50");
    t.fieldByName("NAME").setText("Neu");
    t.next();  // leaving the row posts it
    EXPECT_EQ(t.fieldByName("ID").text(), "333333333");
    EXPECT_EQ(dump(file), (std::vector<std::string>{"ID\tNAME\tMONEYS", "1\tMari\t100", "2\tKatrin\t175.5",
                                                    "50\tNeu\t\\N", "333333333\tElizabet\t75"}));

    // A changed key moves the record; then a delete.
    ASSERT_TRUE(t.findKey({"1"}));
    t.edit();
    t.fieldByName("ID").setText("60");
    t.post();
    EXPECT_EQ(t.position(), 2);
    ASSERT_TRUE(t.findKey({"2"}));
    t.deleteRecord();
    EXPECT_EQ(t.fieldByName("ID").text(), "50");
    EXPECT_EQ(dump(file), (std::vector<std::string>{"ID\tNAME\tMONEYS", "50\tNeu\t\\N", "60\tMari\t100",
                                                    "333333333\tElizabet\t75"}));

    // A key the file holds twice is refused and the new record stays in the buffer.
    t.append();
    t.fieldByName("ID").setText("60");
    EXPECT_THROW(t.post(), Error);
    EXPECT_EQ(t.state(), DataSetState::Insert);
    t.cancel();
    t.close();
    EXPECT_EQ(dump(file).size(), 4u);
    EXPECT_EQ(seen, (std::vector<std::string>{"Browse", "Edit", "Browse", "Insert", "Browse", "Edit", "Browse",
                                              "Insert", "Browse", "Inactive"}));

    // Opened again, the data set sees what the file holds.
    t.open();
    EXPECT_EQ(t.recordCount(), 3u);
    EXPECT_FALSE(t.findKey({"2"}));
    EXPECT_TRUE(t.findKey({"60"}));
    EXPECT_EQ(t.fieldByName("NAME").text(), "Mari");
    try {
        t.findKey({"sechzig"});
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "'sechzig' ist kein gültiger Integerwert für Feld 'ID'");
    }
}

TEST(FileTable, ClosingAfterAnEditWritesIt)
{
    KALVIO_NEED_CORPUS();
    TempDir dir;
    copyTable(corpus("paradox/paradoxdriver/db/GENERAL.DB"), dir.path());
    TableDataSet t;
    t.setDatabaseName(dir.path().string());
    t.setTableName("GENERAL.DB");
    t.open();
    t.edit();
    t.fieldByName("NAME").setText("Marie");
    t.close();
    EXPECT_EQ(dump(dir.path() / "GENERAL.DB")[1], "1\tMarie\t100");
}

TEST(FileTable, RefreshSeesWhatOthersWrote)
{
    KALVIO_NEED_CORPUS();
    TempDir dir;
    copyTable(corpus("paradox/paradoxdriver/db/GENERAL.DB"), dir.path());
    TableDataSet t;
    t.setDatabaseName(dir.path().string());
    t.setTableName("GENERAL.DB");
    t.open();
    t.moveTo(1);
    {
        // Another writer: an SQL statement or another program, here a table object of its own.
        auto other = openTable(dir.path(), "GENERAL.DB");
        Record r;
        other->readRecord(1, r);
        r[1] = Value("Anderswo");
        other->updateRecord(1, r);
        other->insertRecord({Value(int64_t(7)), Value("Sieben"), Value(7.0)});
        other->flush();
    }
    t.refresh();
    EXPECT_EQ(t.recordCount(), 4u);
    EXPECT_EQ(t.position(), 1);
    EXPECT_EQ(t.fieldByName("NAME").text(), "Anderswo");
    t.next();
    EXPECT_EQ(t.fieldByName("NAME").text(), "Sieben");
    // And what the data set writes afterwards keeps the other writer's changes.
    t.edit();
    t.fieldByName("NAME").setText("Sieben!");
    t.post();
    EXPECT_EQ(dump(dir.path() / "GENERAL.DB"),
              (std::vector<std::string>{"ID\tNAME\tMONEYS", "1\tMari\t100", "2\tAnderswo\t150", "7\tSieben!\t7",
                                        "333333333\tElizabet\t75"}));
}

TEST(FileTable, TableWithSecondaryIndexesIsReadOnly)
{
    KALVIO_NEED_CORPUS();
    fs::path c = corpus("paradox/paradoxdriver/joins/C.DB");
    TempDir dir;
    copyTable(c, dir.path());
    TableDataSet t;
    t.setDatabaseName(dir.path().string());
    t.setTableName("C.DB");
    t.open();
    EXPECT_FALSE(t.canModify());
    EXPECT_THROW(t.edit(), Error);
    DataSource src;
    src.setDataSet(&t);
    EXPECT_TRUE(t.findKey({"2"}));
    EXPECT_EQ(t.position(), 1);
}

TEST(FileTable, DBaseAppendEditDeleteReachTheFile)
{
    TempDir dir;
    std::vector<FieldDef> f(3);
    f[0].name = "NR";
    f[0].type = FieldType::Long;
    f[1].name = "NAME";
    f[1].type = FieldType::Alpha;
    f[1].size = 20;
    f[2].name = "BEZAHLT";
    f[2].type = FieldType::Logical;
    createTable(dir.path(), "KUNDEN.DBF", f);

    TableDataSet t;
    t.setDatabaseName(dir.path().string());
    t.setTableName("KUNDEN.DBF");
    t.open();
    EXPECT_TRUE(t.isEmpty());
    EXPECT_TRUE(t.bof());
    EXPECT_TRUE(t.eof());
    for (int i = 1; i <= 3; ++i) {
        t.append();
        t.fieldByName("NR").setText(std::to_string(i));
        t.fieldByName("NAME").setText("Kunde " + std::to_string(i));
        t.fieldByName("BEZAHLT").setText(i % 2 ? "ja" : "nein");
        t.post();
    }
    fs::path file = dir.path() / "KUNDEN.DBF";
    auto lines = dump(file);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "1\tKunde 1\tT");
    EXPECT_EQ(lines[3], "3\tKunde 3\tT");

    t.first();
    t.next();
    t.edit();
    t.fieldByName("NAME").setText("Zweiter Kunde");
    t.post();
    t.first();
    t.deleteRecord();
    lines = dump(file);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "2\tZweiter Kunde\tF");
    EXPECT_EQ(t.fieldByName("NR").text(), "2");

    // Without an index the key search has nothing to search.
    try {
        t.findKey({"2"});
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Kein momentan aktiver Index");
    }
}

TEST(FileTable, ProtectedTableAsksThroughTheCallback)
{
    KALVIO_NEED_CORPUS();
    fs::path c = corpus("paradox/paradoxdriver/encrypt/encrypted.db");
    TempDir dir;
    copyTable(c, dir.path());
    TableDataSet t;
    t.setDatabaseName(dir.path().string());
    t.setTableName("encrypted.db");
    // No callback: the table cannot be opened and stays closed.
    EXPECT_THROW(t.open(), Error);
    EXPECT_FALSE(t.active());
    // The dialog cancelled.
    int asked = 0;
    t.setPasswordCallback([&](const std::string&, bool) {
        ++asked;
        return std::optional<std::string>();
    });
    EXPECT_THROW(t.open(), PasswordError);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(t.active());
    // The right password.
    int asks = 0;
    t.setPasswordCallback([&](const std::string&, bool) {
        ++asks;
        return std::optional<std::string>("123");
    });
    t.open();
    EXPECT_EQ(asks, 1);
    EXPECT_EQ(t.recordCount(), 4u);
    t.last();
    EXPECT_EQ(t.fieldByName("Text").text(), "Last one");
    // Refreshing opens the table again without asking a second time.
    t.refresh();
    EXPECT_EQ(asks, 1);
    EXPECT_EQ(t.fieldByName("Text").text(), "Last one");
}

} // namespace
} // namespace kalvio::testing
