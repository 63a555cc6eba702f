// Query data sets: read-only results read on demand, parameters, and the master/detail link.
#include "fixture.h"

#include "data/messages.h"
#include "data/navigator.h"
#include "data/querydataset.h"
#include "engine/error.h"
#include "engine/tables/tables.h"

#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace kalvio::testing {
namespace {

namespace fs = std::filesystem;

// A folder with KUNDEN.DB (keyed on ID: 1 Mari, 2 Katty, 3 Elke) and AUFTRAG.DBF (KUNDE, BETRAG).
class QueryFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int n = 0;
        dir_ = fs::temp_directory_path() / ("kalvio-query-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
        fs::create_directories(dir_);
        std::vector<FieldDef> k(2);
        k[0].name = "ID";
        k[0].type = FieldType::Long;
        k[0].key = true;
        k[1].name = "NAME";
        k[1].type = FieldType::Alpha;
        k[1].size = 20;
        auto kt = createTable(dir_, "KUNDEN.DB", k);
        kt->insertRecord({Value(int64_t(1)), Value("Mari")});
        kt->insertRecord({Value(int64_t(2)), Value("Katty")});
        kt->insertRecord({Value(int64_t(3)), Value("Elke")});
        kt->flush();
        kt.reset();
        std::vector<FieldDef> a(2);
        a[0].name = "KUNDE";
        a[0].type = FieldType::Long;
        a[1].name = "BETRAG";
        a[1].type = FieldType::Number;
        auto at = createTable(dir_, "AUFTRAG.DBF", a);
        for (auto [kunde, betrag] : std::vector<std::pair<int, double>>{{1, 10}, {2, 20}, {1, 11}, {3, 30}, {1, 12}})
            at->insertRecord({Value(int64_t(kunde)), Value(betrag)});
        at->flush();
        at.reset();

        table.setName("Table1");
        table.setDatabaseName(dir_.string());
        table.setTableName("KUNDEN.DB");
        query1.setName("Query1");
        query1.setDatabaseName(dir_.string());
        query2.setName("Query2");
        query2.setDatabaseName(dir_.string());
        source1.setName("DataSource1");
        source2.setName("DataSource2");
        source1.setDataSet(&table);
        source2.setDataSet(&query2);
        view2.setDataSource(&source2);
        query2.setDataSource(&source1);
        query2.setSqlText("SELECT BETRAG FROM \"AUFTRAG.DBF\"\nWHERE KUNDE = :ID ORDER BY BETRAG");
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The BETRAG values of the detail result, from its first row.
    std::vector<double> detail()
    {
        std::vector<double> out;
        if (!query2.active())
            return out;
        for (uint64_t i = 0; i < query2.rowCount(); ++i)
            out.push_back(*query2.row(i)[0].toDouble());
        return out;
    }
    // How many times the detail query was run again (DataSource2 went inactive and back).
    int reruns()
    {
        int n = 0;
        for (auto& e : view2.events)
            if (e == "state Inactive>Browse")
                ++n;
        view2.clear();
        return n;
    }

    fs::path dir_;
    TableDataSet table;
    QueryDataSet query1, query2;
    DataSource source1, source2;
    Recorder view2;
};

TEST_F(QueryFolder, ResultIsReadOnlyWithTypedFields)
{
    query1.setSqlText("SELECT ID, NAME, ID * 2 AS DOPPELT FROM KUNDEN ORDER BY ID DESC");
    DataSource s;
    s.setDataSet(&query1);
    query1.open();
    ASSERT_EQ(query1.fieldCount(), 3u);
    EXPECT_EQ(query1.field(0).type(), FieldType::Long);
    EXPECT_EQ(query1.field(1).type(), FieldType::Alpha);
    EXPECT_EQ(query1.field(1).def().size, 20);
    EXPECT_EQ(query1.field(2).type(), FieldType::LargeInt);
    EXPECT_EQ(query1.field(1).text(), "Elke");
    EXPECT_EQ(query1.field(2).text(), "6");
    EXPECT_FALSE(query1.canModify());
    EXPECT_THROW(query1.edit(), Error);
    EXPECT_THROW(query1.insert(), Error);
    EXPECT_THROW(query1.deleteRecord(), Error);
    std::string enabled;
    for (int i = 0; i < kNavButtonCount; ++i)
        enabled += navButtonEnabled(s, NavButton(i)) ? '1' : '0';
    EXPECT_EQ(enabled, "0011000000");
    query1.last();
    EXPECT_EQ(query1.recordCount(), 3u);
    EXPECT_EQ(query1.field(1).text(), "Mari");
    query1.next();
    EXPECT_TRUE(query1.eof());
}

TEST_F(QueryFolder, MovesReadOnlyAsFarAsNeeded)
{
    query1.setSqlText("SELECT * FROM \"AUFTRAG.DBF\"");
    query1.open();
    EXPECT_FALSE(query1.eof());
    query1.next();
    query1.next();
    EXPECT_EQ(query1.field(1).text(), "11");
    EXPECT_EQ(query1.moveBy(10), 2);
    EXPECT_TRUE(query1.eof());
    EXPECT_EQ(query1.recordCount(), 5u);
    query1.first();
    EXPECT_TRUE(query1.bof());
}

TEST_F(QueryFolder, EmptyResult)
{
    query1.setSqlText("SELECT * FROM \"AUFTRAG.DBF\" WHERE KUNDE = 99");
    query1.open();
    EXPECT_TRUE(query1.bof());
    EXPECT_TRUE(query1.eof());
    EXPECT_EQ(query1.fieldCount(), 2u);
    EXPECT_TRUE(query1.field(0).isNull());
}

TEST_F(QueryFolder, StatementWithoutRowsIsCarriedOutAndFails)
{
    query1.setSqlText("UPDATE \"AUFTRAG.DBF\" SET BETRAG = 99 WHERE KUNDE = 3");
    try {
        query1.open();
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Fehler beim Erstellen des Cursor-Handle");
    }
    EXPECT_FALSE(query1.active());
    query1.setSqlText("SELECT BETRAG FROM \"AUFTRAG.DBF\" WHERE KUNDE = 3");
    query1.open();
    EXPECT_EQ(query1.field(0).value().toDouble(), 99.0);
}

TEST_F(QueryFolder, ParametersWithoutMaster)
{
    query1.setSqlText("SELECT NAME FROM KUNDEN WHERE ID = :Nr OR ID = :nr + 1 OR NAME = ':kein'");
    EXPECT_EQ(query1.paramNames(), (std::vector<std::string>{"Nr"}));
    try {
        query1.open();
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Typ für Feld 'Nr' ist unbekannt");
    }
    query1.setParamValue("NR", Value(int64_t(2)));
    query1.open();
    EXPECT_EQ(query1.recordCount(), 2u);
    // Replacing the statement closes the query and finds the parameters afresh.
    query1.setSqlText("SELECT * FROM KUNDEN WHERE NAME = :Name AND ID > :Ab");
    EXPECT_FALSE(query1.active());
    EXPECT_EQ(query1.paramNames(), (std::vector<std::string>{"Name", "Ab"}));
    EXPECT_EQ(query1.sql(), (std::vector<std::string>{"SELECT * FROM KUNDEN WHERE NAME = :Name AND ID > :Ab"}));
}

TEST_F(QueryFolder, DatabaseNameOnlyWhileClosedAndEmptyStatement)
{
    query1.setSqlText("SELECT * FROM KUNDEN");
    query1.open();
    EXPECT_THROW(query1.setDatabaseName("/anders"), Error);
    query1.setSql({});
    EXPECT_FALSE(query1.active());
    try {
        query1.open();
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Keine SQL-Anweisung verfügbar");
    }
}

TEST_F(QueryFolder, DuplicateColumnNamesAreNumbered)
{
    query1.setSqlText("SELECT K.ID, A.KUNDE AS ID, K.NAME FROM KUNDEN K, \"AUFTRAG.DBF\" A WHERE K.ID = A.KUNDE");
    query1.open();
    ASSERT_EQ(query1.fieldCount(), 3u);
    EXPECT_EQ(query1.field(0).name(), "ID");
    EXPECT_EQ(query1.field(1).name(), "ID_1");
}

TEST_F(QueryFolder, DetailFollowsTheMaster)
{
    table.open();
    query2.open();
    EXPECT_EQ(detail(), (std::vector<double>{10, 11, 12}));
    reruns();
    table.next();  // moves
    EXPECT_EQ(detail(), (std::vector<double>{20}));
    EXPECT_EQ(reruns(), 1);
    table.next();
    table.next();  // past the end: no move, no re-run
    EXPECT_EQ(detail(), (std::vector<double>{30}));
    EXPECT_EQ(reruns(), 1);
    EXPECT_TRUE(table.findKey({"1"}));  // a successful key search
    EXPECT_EQ(detail(), (std::vector<double>{10, 11, 12}));
    EXPECT_EQ(reruns(), 1);
    EXPECT_FALSE(table.findKey({"7"}));  // no match: nothing
    EXPECT_EQ(reruns(), 0);
    table.edit();  // starts editing
    EXPECT_EQ(reruns(), 1);
    table.fieldByName("NAME").setText("Marie");  // a field change alone: nothing
    EXPECT_EQ(reruns(), 0);
    table.post();
    EXPECT_EQ(reruns(), 1);
    table.edit();
    reruns();
    table.cancel();
    EXPECT_EQ(reruns(), 1);
    table.refresh();
    EXPECT_EQ(reruns(), 1);
    // The detail result is on its first row after each run.
    query2.next();
    table.next();
    EXPECT_EQ(query2.position(), 0);
    reruns();
    // The master closing leaves the detail rows; opening again runs the detail.
    table.close();
    EXPECT_TRUE(query2.active());
    EXPECT_EQ(detail(), (std::vector<double>{20}));
    EXPECT_EQ(reruns(), 0);
    table.open();
    EXPECT_EQ(reruns(), 1);
    EXPECT_EQ(detail(), (std::vector<double>{10, 11, 12}));
}

TEST_F(QueryFolder, ClosedDetailIsNeverOpenedByTheLink)
{
    table.open();
    table.next();
    table.edit();
    table.post();
    EXPECT_FALSE(query2.active());
    EXPECT_TRUE(view2.events.empty());
}

TEST_F(QueryFolder, ParameterTheMasterLacks)
{
    table.open();
    query2.setSqlText("SELECT * FROM \"AUFTRAG.DBF\" WHERE KUNDE = :KUNDENNR");
    try {
        query2.open();
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Table1: Feld 'KUNDENNR' nicht gefunden");
    }
    EXPECT_FALSE(query2.active());
}

TEST_F(QueryFolder, MasterClosed)
{
    // Every parameter fails while the master is closed; the master's fields are read first.
    try {
        query2.open();
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Table1: Feld 'ID' nicht gefunden");
    }
    // Without parameters the closed master is no obstacle...
    query2.setSqlText("SELECT * FROM \"AUFTRAG.DBF\"");
    query2.open();
    EXPECT_EQ(query2.recordCount(), 5u);
    query2.close();
    // ...unless its table cannot even be read.
    table.setTableName("GIBTSNICHT.DB");
    try {
        query2.open();
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Tabelle GIBTSNICHT.DB nicht gefunden");
    }
}

TEST_F(QueryFolder, RebindingTheMasterSourceRunsTheDetailAgainstTheNewDataSet)
{
    table.open();
    query2.open();
    reruns();
    // Mode 1: DataSource1 bound to an open Query1 whose rows have an ID column.
    query1.setSqlText("SELECT 3 AS ID");
    query1.open();
    source1.setDataSet(&query1);
    EXPECT_EQ(reruns(), 1);
    EXPECT_EQ(detail(), (std::vector<double>{30}));
    // Back to the table: re-run against it.
    source1.setDataSet(&table);
    EXPECT_EQ(reruns(), 1);
    EXPECT_EQ(detail(), (std::vector<double>{10, 11, 12}));
    // Re-binding the same data set counts too.
    source1.setDataSet(&table);
    EXPECT_EQ(reruns(), 1);
    // A closed query as the new master: the detail keeps its rows.
    query1.close();
    source1.setDataSet(&query1);
    EXPECT_EQ(reruns(), 0);
    EXPECT_TRUE(query2.active());
    // A master without the parameter's field: the re-run fails, the source stays bound to it,
    // the detail stays closed, and the main grid's handler did not see the change.
    source1.setDataSet(&table);
    reruns();
    query1.setSqlText("SELECT 1 AS ANDERS");
    query1.open();
    std::vector<std::string> handler;
    source1.onStateChange = [&](DataSource& s) { handler.push_back(stateName(s.state())); };
    try {
        source1.setDataSet(&query1);
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Query1: Feld 'ID' nicht gefunden");
    }
    EXPECT_EQ(source1.dataSet(), &query1);
    EXPECT_FALSE(query2.active());
    EXPECT_EQ(handler, (std::vector<std::string>{"Inactive"}));
}

TEST_F(QueryFolder, DetailSeesWhatTheTablePosted)
{
    table.open();
    query1.setSqlText("SELECT NAME FROM KUNDEN WHERE ID = 2");
    query1.open();
    EXPECT_EQ(query1.field(0).text(), "Katty");
    table.moveTo(1);
    table.edit();
    table.fieldByName("NAME").setText("Katrin");
    table.post();
    query1.rerun();
    EXPECT_EQ(query1.field(0).text(), "Katrin");
}

TEST_F(QueryFolder, NextRunSeesWritesOfAnotherQueryAndOfAnotherProgram)
{
    QueryDataSet reader;
    reader.setName("Query3");
    reader.setDatabaseName(dir_.string());
    reader.setSqlText("SELECT NAME FROM KUNDEN WHERE ID = 2");
    reader.open();
    EXPECT_EQ(reader.field(0).text(), "Katty");

    // a statement of another query writes the file through its own session
    query1.setSqlText("UPDATE KUNDEN SET NAME = 'Katrin' WHERE ID = 2");
    EXPECT_THROW(query1.open(), Error);
    reader.rerun();
    EXPECT_EQ(reader.field(0).text(), "Katrin");

    // another program writes the file: its time stamp moves on
    fs::path file = dir_ / "KUNDEN.DB";
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
    reader.rerun();
    EXPECT_EQ(reader.field(0).text(), "Katrin");
    {
        auto other = openTable(dir_, "KUNDEN.DB");
        Record r;
        other->readRecord(1, r);
        r[1] = Value("Kathrin");
        other->updateRecord(1, r);
        other->flush();
    }
    reader.rerun();
    EXPECT_EQ(reader.field(0).text(), "Kathrin");
}

TEST_F(QueryFolder, FieldsOfAClosedQueryComeFromRunningIt)
{
    query1.setSqlText("SELECT NAME, ID FROM KUNDEN");
    auto defs = query1.updateFieldDefs();
    ASSERT_EQ(defs.size(), 2u);
    EXPECT_EQ(defs[0].name, "NAME");
    EXPECT_EQ(defs[1].type, FieldType::Long);
    EXPECT_FALSE(query1.active());
}

} // namespace
} // namespace kalvio::testing
