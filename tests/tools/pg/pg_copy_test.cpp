// kalvio-tool against a PostgreSQL server of its own: tables made by our writer go in with the
// documented types (psql shows what the server holds), come back unchanged, and every failure
// is a German message that leaves nothing half-written behind.
#include "engine/paradox_write/paradox_write_support.h"
#include "support/files.h"
#include "engine/tables/tables.h"
#include "pg_server.h"
#include "support/corpus.h"
#include "support/tool_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <vector>

namespace fs = std::filesystem;
using namespace kalvio;
using kalvio::testtool::Result;

namespace {

// Shared by every test and started once by ServerEnvironment. It stays null when startup failed,
// and then PgCopy::SetUp fails each test.
testpg::Server* server = nullptr;

class ServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A server that does not start is recorded as a failure instead of letting the exception
        // escape the environment's setup.
        try {
            server = new testpg::Server;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "PostgreSQL-Server startet nicht: " << e.what();
        }
    }
    void TearDown() override
    {
        // The server is deleted and the pointer cleared once all tests have run.
        delete server;
        server = nullptr;
    }
};
// Registers the environment during static initialisation. The variable exists only for that side
// effect, hence [[maybe_unused]].
[[maybe_unused]] auto* environment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

Timestamp stamp(int y, int mo, int d, int h, int mi, int s, int ms)
{
    // Milliseconds from the day count's origin. The day count is widened to int64 before
    // multiplying by 86400000. The time of day stays in int, which holds its largest value:
    // stamp(…, 23, 59, 59, 999) adds 86399999.
    return Timestamp{int64_t(daysFromCivil(y, mo, d)) * 86400000 + ((h * 60 + mi) * 60 + s) * 1000 + ms};
}

// Wraps pxwtest::fd, which takes key before decimals, and adds the format's own type letter in
// `native`. The dBASE tests pass letters such as "C", "N" and "D".
FieldDef field(const char* name, FieldType type, int size = 0, int decimals = 0, const char* native = "", bool key = false)
{
    // fd is called as (name, type, size, key, decimals), not in this function's own parameter
    // order.
    FieldDef f = pxwtest::fd(name, type, size, key, decimals);
    f.native = native;
    return f;
}

class PgCopy : public ::testing::Test {
protected:
    // folder_ is declared before dir, so it is built first and dir can take its path.
    kalvio::testfiles::TempFolder folder_{"kalvio-pg"};
    fs::path dir = folder_.path();

    // Fails each test at once if the shared server did not start.
    void SetUp() override { ASSERT_NE(server, nullptr); }

    // The tool runs in this test's own folder, so relative file names refer to dir.
    Result run(const std::vector<std::string>& args) { return testtool::runTool(dir, args); }

    void make(const std::string& name, const std::vector<FieldDef>& fields, const std::vector<Record>& rows,
              const CreateOptions& o = {})
    {
        // Rows are inserted between beginWrites and flush, and the table is complete when make
        // returns.
        auto t = createTable(dir, name, fields, o);
        t->beginWrites();
        for (const auto& r : rows)
            t->insertRecord(r);
        t->flush();
    }

    // A Paradox 7 table with a field of every type, a two-field key and an autoincrement.
    void makeParadoxTypes(const std::string& name)
    {
        // Row order is Müller 1, Adler 2, Adler 1, with Zähler left NULL, so the AutoInc values 1,
        // 2, 3 follow insertion. The rows cover edge values: date 0001-01-01, 1e300, Time{0} and
        // an empty memo.
        make(name,
             {field("Kunde", FieldType::Alpha, 20, 0, "", true), field("Nr", FieldType::Short, 0, 0, "", true),
              field("Zähler", FieldType::AutoInc), field("Lang", FieldType::Long), field("Wert", FieldType::Number),
              field("Betrag", FieldType::Currency), field("Genau", FieldType::BCD, 32, 3), field("Ja", FieldType::Logical),
              field("Tag", FieldType::Date), field("Zeit", FieldType::Time), field("Stempel", FieldType::Timestamp),
              field("Notiz", FieldType::Memo, 11), field("Bild", FieldType::Blob, 10), field("Roh", FieldType::Bytes, 3)},
             {{"Müller", 1, Value(), 70000, 0.1, 12.5, Decimal{"-1.125"}, true, Date{daysFromCivil(2024, 2, 29)},
               Time{(13 * 3600 + 45 * 60) * 1000 + 250}, stamp(1999, 12, 31, 23, 59, 59, 999), "Zeile 1\nZeile 2 – €",
               Bytes{0, 1, 255}, Bytes{7, 8, 9}},
              {"Adler", 2, Value(), -5, 1e300, Value(), Value(), false, Date{daysFromCivil(1, 1, 1)}, Value(),
               Value(), Value(), Value(), Value()},
              {"Adler", 1, Value(), Value(), Value(), 0.0, Decimal{"0"}, Value(), Value(), Time{0},
               stamp(2024, 3, 31, 0, 0, 0, 0), "", Value(), Value()}});
    }
};

TEST_F(PgCopy, ParadoxTableArrivesWithTheMappedTypesKeyIdentityAndComments)
{
    makeParadoxTypes("TYPEN.DB");
    // uri("typen") names the target table on the server.
    Result r = run({"copy", "TYPEN.DB", server->uri("typen")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Names arrive lower-cased with ä as ae. Short, Long and AutoInc map to smallint, integer and
    // integer. Currency becomes numeric(19,4), BCD 32,3 becomes numeric(32,3), Memo becomes text,
    // and Blob and Bytes become bytea.
    EXPECT_EQ(server->psql("SELECT string_agg(attname || ' ' || format_type(atttypid, atttypmod), ', ' ORDER BY attnum) "
                           "FROM pg_attribute WHERE attrelid = 'typen'::regclass AND attnum > 0"),
              "kunde character varying(20), nr smallint, zaehler integer, lang integer, wert double precision, "
              "betrag numeric(19,4), genau numeric(32,3), ja boolean, tag date, zeit time without time zone, "
              "stempel timestamp without time zone, notiz text, bild bytea, roh bytea\n");
    // psql shows what the server holds, in its own text forms.
    EXPECT_EQ(server->psql("SELECT * FROM typen ORDER BY zaehler"),
              "Müller|1|1|70000|0.1|12.5000|-1.125|t|2024-02-29|13:45:00.25|1999-12-31 23:59:59.999|Zeile 1\n"
              "Zeile 2 – €|\\x0001ff|\\x070809\n"
              "Adler|2|2|-5|1e+300|||f|0001-01-01|||||\n"
              "Adler|1|3|||0.0000|0.000|||00:00:00|2024-03-31 00:00:00|||\n");
    // The primary key columns in index order give the two-field key kunde,nr.
    EXPECT_EQ(server->psql("SELECT string_agg(a.attname, ',' ORDER BY a.attnum) FROM pg_index i JOIN pg_attribute a "
                           "ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey) WHERE i.indrelid = 'typen'::regclass "
                           "AND i.indisprimary"),
              "kunde,nr\n");
    // Column 3, zaehler, carries its original name Zähler as its comment.
    EXPECT_EQ(server->psql("SELECT col_description('typen'::regclass, 3)"), "Zähler\n");
    // The identity goes on after the highest value.
    EXPECT_EQ(server->psql("INSERT INTO typen (kunde, nr) VALUES ('Neu', 9) RETURNING zaehler"), "4\n");
}

TEST_F(PgCopy, DbaseTableArrivesWithNumbersByWidthAndTextFromItsCodePage)
{
    CreateOptions cp1251;
    // With code page CP1251 the file holds the Cyrillic text, and the copy must decode it to the
    // same characters on the server.
    cp1251.codePage = "CP1251";
    // Both LargeInt fields are "N": width 5 must map to integer, width 12 to bigint. 12345678901
    // needs more than 32 bits.
    make("ARTIKEL.DBF",
         {field("NAME", FieldType::Alpha, 12, 0, "C"), field("PREIS", FieldType::BCD, 12, 2, "N"),
          field("MENGE", FieldType::LargeInt, 5, 0, "N"), field("LAGER", FieldType::LargeInt, 12, 0, "N"),
          field("AM", FieldType::Date, 0, 0, "D"), field("OK", FieldType::Logical, 0, 0, "L"),
          field("TEXT", FieldType::Memo, 0, 0, "M")},
         {{"Шар", Decimal{"1234.5"}, 17, int64_t(12345678901), Date{daysFromCivil(2020, 1, 2)}, true, "Привет"},
          {Value(), Decimal{"-0.01"}, -9999, Value(), Value(), Value(), Value()}},
         cp1251);
    // Without a table name the server table is named after the file, here artikel. --verify
    // reports "geprüft" on stderr.
    Result r = run({"copy", "ARTIKEL.DBF", server->uri(), "--verify"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("geprüft"), std::string::npos) << r.err;
    EXPECT_EQ(server->psql("SELECT format_type(atttypid, atttypmod) FROM pg_attribute "
                           "WHERE attrelid = 'artikel'::regclass AND attnum > 0 ORDER BY attnum"),
              "character varying(12)\nnumeric(12,2)\ninteger\nbigint\ndate\nboolean\ntext\n");
    // Ordered by menge descending, 17 comes before -9999. numeric(12,2) shows 1234.5 as 1234.50.
    EXPECT_EQ(server->psql("SELECT * FROM artikel ORDER BY menge DESC"),
              "Шар|1234.50|17|12345678901|2020-01-02|t|Привет\n"
              "|-0.01|-9999||||\n");
}

// Why a table may be refused as a whole: a memo file missing or damaged, a NUL byte in text,
// a table without fields or in a code page the file format cannot take.
const std::regex kRefusal("Memodatei|Nullzeichen|mindestens ein Feld|Codeseite .* nicht möglich|ist beschädigt");

// The dump of the table, and of the copy that came back from the server, give the same lines;
// field names the file format cannot take are renamed as in any copy and reported. With
// `mayRefuse`, a table refused for one of the reasons above passes when nothing of it is left
// (no table on the server, no file). Returns whether it came back.
bool roundTrip(const fs::path& dir, const fs::path& file, const std::string& table, bool mayRefuse = false)
{
    // The dump of the source, taken before anything is written, is what the copy that comes back
    // must match.
    Result before = testtool::runTool(dir, {"dump", file.string()});
    EXPECT_EQ(before.status, 0) << before.err;
    // The file that comes back keeps the source extension, so it is written in the same format
    // under the stem "back".
    fs::path back = dir / ("back" + file.extension().string());
    // --replace lets the corpus test reuse one table name for every file.
    Result out = testtool::runTool(dir, {"copy", file.string(), server->uri(table), "--verify", "--replace"});
    Result in;
    // The copy back runs only when the copy to the server succeeded. Otherwise `in` stays default
    // and its status is not looked at.
    if (out.status == 0)
        in = testtool::runTool(dir, {"copy", server->uri(table), back.string()});
    if (out.status != 0 || in.status != 0) {
        // The message comes from whichever of the two copies failed.
        const std::string& err = out.status != 0 ? out.err : in.err;
        EXPECT_TRUE(mayRefuse && std::regex_search(err, kRefusal)) << file << ": " << err;
        EXPECT_FALSE(fs::exists(back)) << file;
        if (out.status != 0) {
            // Only a failed outgoing copy must leave no table. After a failed copy back, the table
            // is there and is dropped below.
            EXPECT_FALSE(server->hasTable(table)) << file;
        }
        // Dropped in either case so the next call starts without it.
        server->psql("DROP TABLE IF EXISTS " + table);
        return false;
    }
    server->psql("DROP TABLE " + table);
    Result after = testtool::runTool(dir, {"dump", back.string()});
    // Removes every file with the stem "back", whatever its extension, so no back file is left for
    // the next call.
    for (const auto& f : fs::directory_iterator(dir))
        if (f.path().stem() == "back")
            fs::remove(f.path());
    EXPECT_EQ(after.status, 0) << after.err;
    // The names line: a name that changed must be one the copy reported as renamed.
    auto cells = [](const std::string& dump) {
        std::vector<std::string> names;
        std::string line = dump.substr(0, dump.find('\n'));
        for (size_t at = 0;;) {
            size_t tab = line.find('\t', at);
            names.push_back(line.substr(at, tab - at));
            if (tab == std::string::npos)
                return names;
            at = tab + 1;
        }
    };
    auto was = cells(before.out), is = cells(after.out);
    EXPECT_EQ(was.size(), is.size()) << file;
    // Bounded by both sizes, so differing counts, already reported, never index past either list.
    for (size_t i = 0; i < was.size() && i < is.size(); ++i)
        if (was[i] != is[i]) {
            // The rename is reported by the copy back from the server, so it is looked for in
            // in.err.
            EXPECT_NE(in.err.find("Feld '" + was[i] + "' heißt in der Kopie '" + is[i] + "'"), std::string::npos)
                << file << ": " << was[i] << " → " << is[i];
        }
    // Everything from the first line break on, the records and not the names, must be the same.
    EXPECT_EQ(after.out.substr(after.out.find('\n')), before.out.substr(before.out.find('\n'))) << file;
    return true;
}

TEST_F(PgCopy, FixtureTablesComeBackUnchanged)
{
    makeParadoxTypes("TYPEN.DB");
    EXPECT_TRUE(roundTrip(dir, "TYPEN.DB", "rt_typen"));
    // A dBASE table with native letters I, Y, B, T and C, made with codePage empty and the second
    // CreateOptions member set to "vfp". The second row is all NULL.
    make("VFP.DBF",
         {field("ID", FieldType::AutoInc, 0, 0, "I"), field("PREIS", FieldType::Currency, 8, 4, "Y"),
          field("WERT", FieldType::Number, 8, 0, "B"), field("AM", FieldType::Timestamp, 8, 0, "T"),
          field("NAME", FieldType::Alpha, 10, 0, "C")},
         {{Value(), Decimal{"12.3456"}, 2.5, stamp(2001, 2, 3, 4, 5, 6, 0), "a"}, {Value(), Value(), Value(), Value(), Value()}},
         {"", "vfp"});
    EXPECT_TRUE(roundTrip(dir, "VFP.DBF", "rt_vfp"));
}

// Every corpus table that opens comes back with the same dump, or is refused as a whole for a
// reason the documentation names, with nothing left behind.
TEST_F(PgCopy, CorpusTablesComeBackUnchanged)
{
    KALVIO_NEED_CORPUS();
    // The corpus is copied under dir, and each table is handed to the tool by its path relative to
    // dir.
    fs::copy(testcorpus::folder(), dir / "c", fs::copy_options::recursive);
    int same = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "c")) {
        std::string ext = e.path().extension().string();
        // Extensions are upper-cased so that .db and .dbf files are tried too.
        for (auto& ch : ext)
            ch = char(std::toupper(uint8_t(ch)));
        if (!e.is_regular_file() || (ext != ".DB" && ext != ".DBF"))
            continue;
        fs::path file = fs::relative(e.path(), dir);
        // A table that dump cannot open is skipped, neither counted nor failed.
        if (run({"dump", file.string()}).status != 0)
            continue;  // does not open
        // The bool adds 1 for each table that came back. Every table goes through the one server
        // name korpus.
        same += roundTrip(dir, file, "korpus", true);
    }
    // More than 50 corpus tables must come back.
    EXPECT_GT(same, 50);
}

TEST_F(PgCopy, QueryResultBecomesADbaseTableWithTheReverseMapping)
{
    // The query travels in the URI as &query=. Its column types pick the dBASE fields that schema
    // and dump then show.
    Result r = run({"copy",
                    server->uri() + "&query=SELECT 7::int2 AS k, 12.50::numeric(8,2) AS preis, 'Öl'::varchar(5) AS name, "
                                    "DATE '2024-01-31' AS am, true AS ok, 'lang'::text AS notiz",
                    "Q.DBF"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run({"schema", "Q.DBF"}).out,
              "Feld\tTyp\tGröße\tDezimalen\tSchlüssel\nk\tlargeint\t1\t0\tF\npreis\tbcd\t5\t2\tF\n"
              "name\talpha\t5\t0\tF\nam\tdate\t0\t0\tF\nok\tlogical\t0\t0\tF\nnotiz\tmemo\t0\t0\tF\n"
              "# Datensätze: 1\n");
    // numeric 12.50 dumps as 12.5, and true as T.
    EXPECT_EQ(run({"dump", "Q.DBF"}).out, "k\tpreis\tname\tam\tok\tnotiz\n7\t12.5\tÖl\t2024-01-31\tT\tlang\n");
}

TEST_F(PgCopy, SqlRunsOnTheServerWithTheDumpOutput)
{
    Result r = run({"sql", server->uri(), "SELECT 1::int4 AS a, NULL::text AS b, 'x\ty'::text AS c, 0.5::float8 AS d"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Server results use the dump's text forms: NULL as \N and the tab inside 'x\ty' as \t.
    EXPECT_EQ(r.out, "a\tb\tc\td\n1\t\\N\tx\\ty\t0.5\n");
    r = run({"sql", server->uri(), "SELECT 1::int4 AS a, NULL::text AS b, 'x,y'::text AS c", "--format", "csv"});
    // csv quotes "x,y" and writes NULL as an empty cell.
    EXPECT_EQ(r.out, "a,b,c\r\n1,,\"x,y\"\r\n") << r.err;
    // the statement from a file, as for a folder
    testfiles::writeFile(dir / "Q.SQL", "SELECT 7 AS n\r\n");
    // The file ends in CRLF and still gives one statement with one result.
    r = run({"sql", server->uri(), "-f", "Q.SQL"});
    EXPECT_EQ(r.out, "n\n7\n") << r.err;
    server->psql("CREATE TABLE sqlziel (a int)");
    r = run({"sql", server->uri(), "INSERT INTO sqlziel VALUES (1), (2)"});
    // For an INSERT only the count of rows affected is printed.
    EXPECT_EQ(r.out, "2\n");
    r = run({"sql", server->uri(), "SELECT * FROM fehlt"});
    // An error from the server gives status 1 and a message naming PostgreSQL.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("PostgreSQL meldet"), std::string::npos) << r.err;
}

TEST_F(PgCopy, ExportMovesEveryTableAndReportsTheOnesThatFail)
{
    make("EINS.DB", {field("A", FieldType::Short)}, {{1}, {2}});
    make("ZWEI.DBF", {field("B", FieldType::Alpha, 5, 0, "C")}, {{"x"}});
    make("DREI.DB", {field("Geld", FieldType::Currency)}, {{0.12345}});  // more places than numeric(19,4)
    // A file that is not a real index must be reported as not taken, without failing EINS.DB.
    testfiles::writeFile(dir / "EINS.X02", "kein echter Index");
    Result r = run({"export", ".", server->uri()});
    // One failed table makes the whole export return 1, while the other tables still arrive.
    EXPECT_EQ(r.status, 1);
    // Counts: 2 records from EINS and 1 from ZWEI make 3.
    EXPECT_NE(r.err.find("Übertragen: 2 von 3 Tabellen, 3 Datensätze"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Fehlgeschlagen: DREI.DB: Datensatz 1: Feld 'Geld': Wert 0.12345 passt nicht genau in numeric(19,4)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Nicht übernommen: Index EINS.X02"), std::string::npos) << r.err;
    EXPECT_EQ(server->psql("SELECT sum(a) FROM eins"), "3\n");
    EXPECT_EQ(server->psql("SELECT b FROM zwei"), "x\n");
    // The failed table leaves no table behind.
    EXPECT_FALSE(server->hasTable("drei"));
    // --round rounds to the column's places instead.
    r = run({"copy", "DREI.DB", server->uri(), "--round"});
    ASSERT_EQ(r.status, 0) << r.err;
    // With --round, 0.12345 at four places becomes 0.1235.
    EXPECT_EQ(server->psql("SELECT geld FROM drei"), "0.1235\n");
}

// The corpus MDX (tags NAME, BORN, AMOUNT descending, CITYNM = CITY+NAME) as it is, and a copy
// whose NAME tag has a key without a counterpart, whose BORN tag has a FOR condition and whose
// AMOUNT tag is unique: psql shows the indexes the server got, the summary the others.
TEST_F(PgCopy, MdxTagsBecomeIndexesOrAreNamedInTheSummary)
{
    KALVIO_NEED_CORPUS();
    fs::path from = testcorpus::file("dbase/xbase64-generated");
    for (const char* ext : {".DBF", ".DBT", ".MDX"}) {
        ASSERT_TRUE(fs::exists(from / (std::string("MDX512") + ext)));
        // MDX512 stays as the corpus has it. MDXTAGS gets the same three files and its index is
        // edited below.
        fs::copy_file(from / (std::string("MDX512") + ext), dir / (std::string("MDX512") + ext));
        fs::copy_file(from / (std::string("MDX512") + ext), dir / (std::string("MDXTAGS") + ext));
    }
    std::string mdx = testfiles::readFile(dir / "MDXTAGS.MDX");
    auto tagHeader = [&](int slot) {
        const auto* p = reinterpret_cast<const uint8_t*>(mdx.data()) + 544 + slot * 32;
        // Reads three bytes little-endian and multiplies by 512 to get a byte offset into the MDX.
        return size_t(p[0] | p[1] << 8 | p[2] << 16) * 512;
    };
    // Checks that the tag names sit where the edits expect, so a different corpus file fails here
    // rather than having other bytes changed.
    ASSERT_EQ(mdx.substr(544 + 4, 4), "NAME");
    ASSERT_EQ(mdx.substr(544 + 32 + 4, 4), "BORN");
    ASSERT_EQ(mdx.substr(544 + 64 + 4, 6), "AMOUNT");
    // Replaces NAME's expression with LEFT(NAME,3), NUL-terminated: 12 characters plus the NUL
    // fill the 13 bytes.
    mdx.replace(tagHeader(0) + 24, 13, std::string("LEFT(NAME,3)") + '\0');
    mdx[tagHeader(1) + 245] = 1;
    // Together with the byte set just above, this gives BORN the FOR condition .NOT. DELETED(),
    // which the summary must name.
    mdx.replace(tagHeader(1) + 762, 16, std::string(".NOT. DELETED()") + '\0');
    // Sets a bit in the AMOUNT tag header. The expected indexes still include mdxtags_amount.
    mdx[tagHeader(2) + 8] = char(mdx[tagHeader(2) + 8] | 0x40);
    testfiles::writeFile(dir / "MDXTAGS.MDX", mdx);
    // The table takes the name mdx512_name, so the index for tag NAME must become mdx512_name_2.
    server->psql("CREATE TABLE mdx512_name (x int)");  // an index may not take this name

    Result r = run({"export", ".", server->uri()});
    // Tags that are not taken are only named, and the export still succeeds.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server->psql("SELECT indexname || ': ' || indexdef FROM pg_indexes WHERE tablename IN ('mdx512', 'mdxtags') "
                           "ORDER BY 1"),
              "mdx512_amount: CREATE INDEX mdx512_amount ON public.mdx512 USING btree (amount DESC)\n"
              "mdx512_born: CREATE INDEX mdx512_born ON public.mdx512 USING btree (born)\n"
              "mdx512_citynm: CREATE INDEX mdx512_citynm ON public.mdx512 USING btree (city, name)\n"
              "mdx512_name_2: CREATE INDEX mdx512_name_2 ON public.mdx512 USING btree (name)\n"
              "mdxtags_amount: CREATE INDEX mdxtags_amount ON public.mdxtags USING btree (amount DESC)\n"
              "mdxtags_citynm: CREATE INDEX mdxtags_citynm ON public.mdxtags USING btree (city, name)\n");
    // The index comment names the tag, its file and its expression.
    EXPECT_EQ(server->psql("SELECT obj_description('mdx512_citynm'::regclass)"), "Tag CITYNM aus MDX512.MDX: CITY+NAME\n");
    EXPECT_NE(r.err.find("Nicht übernommen: Index MDXTAGS.MDX Tag NAME (Ausdruck LEFT(NAME,3))\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Nicht übernommen: Index MDXTAGS.MDX Tag BORN (Ausdruck BORN FOR .NOT. DELETED())\n"),
              std::string::npos)
        << r.err;
    // The untouched MDX512.MDX has no tag in the summary.
    EXPECT_EQ(r.err.find("MDX512.MDX Tag"), std::string::npos) << r.err;

    // copy into a named table: the index names follow the server's table name; a broken MDX
    // is named with the reason, and the table still arrives.
    r = run({"copy", "MDX512.DBF", server->uri("mdxkopie")});
    ASSERT_EQ(r.status, 0) << r.err;
    // No name clashes here, so each index is the table name plus the tag, without a suffix.
    EXPECT_EQ(server->psql("SELECT string_agg(indexname, ' ' ORDER BY indexname) FROM pg_indexes WHERE tablename = 'mdxkopie'"),
              "mdxkopie_amount mdxkopie_born mdxkopie_citynm mdxkopie_name\n");
    // Cut to 100 bytes, the MDX cannot be read. It is named with the reason, and all 19 records
    // still arrive.
    testfiles::writeFile(dir / "MDXTAGS.MDX", mdx.substr(0, 100));
    r = run({"copy", "MDXTAGS.DBF", server->uri("mdxkaputt")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Nicht übernommen: Index MDXTAGS.MDX (Tabelle MDXTAGS.MDX ist beschädigt"), std::string::npos) << r.err;
    EXPECT_EQ(server->psql("SELECT count(*) FROM mdxkaputt"), "19\n");
}

// FoxPro CDX tags of the corpus: plain fields become indexes (rooms FACILITY and ROOMNAME, calls
// CALL_ID — unique in the file — and CONTACT_ID), tags with a FOR condition are named.
TEST_F(PgCopy, CdxTagsBecomeIndexesOrAreNamedInTheSummary)
{
    KALVIO_NEED_CORPUS();
    for (const char* f : {"dbase/dbd-xbase/rooms.dbf", "dbase/dbd-xbase/rooms.cdx", "dbase/infused-dbf/foxprodb/calls.dbf",
                          "dbase/infused-dbf/foxprodb/calls.CDX", "dbase/infused-dbf/foxprodb/calls.FPT"}) {
        ASSERT_TRUE(fs::exists(testcorpus::file(f))) << f;
        fs::copy_file(testcorpus::file(f), dir / fs::path(f).filename());
    }
    Result r = run({"copy", "rooms.dbf", server->uri("cdxrooms")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each of the three tags with a FOR condition is named with its full expression.
    for (const char* tag : {"AUDIO", "FILM", "MAIN"})
        EXPECT_NE(r.err.find(std::string("Nicht übernommen: Index rooms.cdx Tag ") + tag +
                             " (Ausdruck roomname FOR TRIM(UPPER(facility))==\"" + tag + "\")\n"),
                  std::string::npos)
            << r.err;
    r = run({"copy", "calls.dbf", server->uri("cdxcalls")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Every tag of calls.cdx becomes an index, so nothing is named.
    EXPECT_EQ(r.err.find("Nicht übernommen"), std::string::npos) << r.err;
    EXPECT_EQ(server->psql("SELECT indexname || ': ' || indexdef FROM pg_indexes WHERE tablename LIKE 'cdx%' ORDER BY 1"),
              "cdxcalls_call_id: CREATE INDEX cdxcalls_call_id ON public.cdxcalls USING btree (call_id)\n"
              "cdxcalls_contact_id: CREATE INDEX cdxcalls_contact_id ON public.cdxcalls USING btree (contact_id)\n"
              "cdxrooms_facility: CREATE INDEX cdxrooms_facility ON public.cdxrooms USING btree (facility)\n"
              "cdxrooms_roomname: CREATE INDEX cdxrooms_roomname ON public.cdxrooms USING btree (roomname)\n");
    EXPECT_EQ(server->psql("SELECT obj_description('cdxrooms_facility'::regclass)"), "Tag FACILITY aus rooms.cdx: facility\n");
}

// Paradox secondary indexes of the corpus: single-field ones (C.X02, C.X03 of a keyed table,
// case.x01 of an unkeyed one), a composite named one (fk4.XG0 "reference" over FK1, FK) and a
// descending one (indexed.xg0 "Descending"); an .X that cannot be read is named with its tree.
TEST_F(PgCopy, ParadoxSecondaryIndexesBecomeIndexes)
{
    KALVIO_NEED_CORPUS();
    fs::path from = testcorpus::file("paradox/paradoxdriver/joins");
    for (const char* f : {"C.DB", "C.PX", "C.X02", "C.X03", "C.Y02", "C.Y03", "fk4.db", "fk4.px", "fk4.XG0", "fk4.YG0",
                          "indexed.db", "indexed.xg0", "indexed.yg0", "case.db", "case.x01", "case.y01"}) {
        ASSERT_TRUE(fs::exists(from / f)) << f;
        fs::copy_file(from / f, dir / f);
    }
    // Each table goes to its own server name, and index names begin with that name.
    for (const auto& [file, table] : std::vector<std::pair<std::string, std::string>>{
             {"C.DB", "pxc"}, {"fk4.db", "pxfk4"}, {"indexed.db", "pxindexed"}, {"case.db", "pxcase"}}) {
        Result r = run({"copy", file, server->uri(table)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("Nicht übernommen"), std::string::npos) << r.err;
    }
    // Primary keys are left out, so only the secondary indexes are compared.
    EXPECT_EQ(server->psql("SELECT indexname || ': ' || indexdef FROM pg_indexes WHERE tablename LIKE 'px%' AND "
                           "indexname NOT LIKE '%pkey' ORDER BY 1"),
              "pxc_a: CREATE INDEX pxc_a ON public.pxc USING btree (a)\n"
              "pxc_b: CREATE INDEX pxc_b ON public.pxc USING btree (b)\n"
              "pxcase_c: CREATE INDEX pxcase_c ON public.pxcase USING btree (c)\n"
              "pxfk4_reference: CREATE INDEX pxfk4_reference ON public.pxfk4 USING btree (fk1, fk)\n"
              "pxindexed_descending: CREATE INDEX pxindexed_descending ON public.pxindexed USING btree (indexed DESC)\n");
    EXPECT_EQ(server->psql("SELECT obj_description('pxfk4_reference'::regclass)"), "Index reference aus fk4.XG0\n");

    // D is a copy of C without X03. Its X03 is written next from only the first 40 bytes of C.X03.
    for (const char* ext : {".DB", ".PX", ".X02", ".Y02", ".Y03"})
        fs::copy_file(dir / (std::string("C") + ext), dir / (std::string("D") + ext));
    testfiles::writeFile(dir / "D.X03", testfiles::readFile(dir / "C.X03").substr(0, 40));
    Result r = run({"copy", "D.DB", server->uri("pxd")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Nicht übernommen: Index D.X03 ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Nicht übernommen: Index D.Y03\n"), std::string::npos) << r.err;
    // D.X02 and D.Y02 are whole, so pxd_a arrives and D.Y02 is never named.
    EXPECT_EQ(r.err.find("D.Y02"), std::string::npos) << r.err;
    EXPECT_EQ(server->psql("SELECT string_agg(indexname, ' ' ORDER BY indexname) FROM pg_indexes WHERE tablename = 'pxd'"),
              "pxd_a pxd_pkey\n");
}

TEST_F(PgCopy, ExistingTableIsRefusedUnlessReplaced)
{
    server->psql("CREATE TABLE vorhanden (x int); INSERT INTO vorhanden VALUES (42)");
    make("NEU.DB", {field("Y", FieldType::Short)}, {{1}});
    Result r = run({"copy", "NEU.DB", server->uri("vorhanden")});
    // Without --replace, an existing table is refused and its row 42 is kept.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Tabelle vorhanden gibt es auf dem Server schon (--replace ersetzt sie)\n");
    EXPECT_EQ(server->psql("SELECT * FROM vorhanden"), "42\n");
    r = run({"copy", "NEU.DB", server->uri("vorhanden"), "--replace"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server->psql("SELECT * FROM vorhanden"), "1\n");
}

// A value refused after thousands of rows went out: the COPY and the whole transaction are
// rolled back, and a table that was to be replaced stays as it was.
TEST_F(PgCopy, ValueRefusedLateLeavesNothingHalfWritten)
{
    std::vector<Record> rows;
    // 20000 whole values fit numeric(19,4). Only the last record, 1/3, does not, so the refusal
    // comes at record 20001.
    for (int i = 0; i < 20000; ++i)
        rows.push_back({Value(double(i))});
    rows.push_back({Value(1.0 / 3)});
    make("SPAET.DB", {field("Geld", FieldType::Currency)}, rows);
    server->psql("CREATE TABLE spaet (alt int); INSERT INTO spaet VALUES (7)");
    Result r = run({"copy", "SPAET.DB", server->uri("spaet"), "--replace"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Datensatz 20001: Feld 'Geld'"), std::string::npos) << r.err;
    // The old table, with its one row 7, is still there after the refused replace.
    EXPECT_EQ(server->psql("SELECT * FROM spaet"), "7\n");
}

TEST_F(PgCopy, ValuesTheFileCannotHoldAreRefusedAndNoFileIsLeft)
{
    struct Case {
        const char* query;
        const char* target;
        const char* message;
    } cases[] = {
        {"SELECT 'Шар'::varchar(5) AS name", "A.DBF", "Codeseite CP1252"},
        {"SELECT DATE '10000-01-01' AS tag", "B.DB", "ist kein Datum mit höchstens vierstelligem Jahr"},
        {"SELECT TIME '10:00:00.0005' AS zeit", "C.DB", "ist keine Uhrzeit auf die Millisekunde"},
        {"SELECT 0.1::numeric AS x, 123456789012345678901234567890.5::numeric AS y", "D.DBF", "Datensatz 1"},
    };
    for (const auto& c : cases) {
        Result r = run({"copy", server->uri() + "&query=" + c.query, c.target});
        EXPECT_EQ(r.status, 1) << c.query;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.query << ": " << r.err;
        // A refused copy leaves no target file.
        EXPECT_FALSE(fs::exists(dir / c.target)) << c.target;
    }
}

TEST_F(PgCopy, UnreachableServerAndWrongPasswordAreClearErrors)
{
    make("T.DB", {field("Y", FieldType::Short)}, {{1}});
    // host points to a folder with no server in it, so the connection fails. rfind(…, 0) == 0
    // checks that the message starts with the prefix.
    Result r = run({"copy", "T.DB", "postgresql:///postgres?host=" + (dir / "nichts").string() + "&table=t"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Keine Verbindung zum PostgreSQL-Server postgresql:///postgres?host=", 0), 0u) << r.err;

    ::setenv("PGPASSWORD", "falsch", 1);
    r = run({"copy", "T.DB", server->uri("pw", "kalvio_pw")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("abgelehnt: falsches Passwort"), std::string::npos) << r.err;
    // A refused login leaves no table.
    EXPECT_FALSE(server->hasTable("pw"));
    ::setenv("PGPASSWORD", "geheim", 1);
    r = run({"copy", "T.DB", server->uri("pw", "kalvio_pw")});
    ::unsetenv("PGPASSWORD");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(server->hasTable("pw"));
}

} // namespace
