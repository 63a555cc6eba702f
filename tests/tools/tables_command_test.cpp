// `kalvio-tool tables FOLDER` lists every table of a folder, those that fail to open with the
// reason; and --password opens an encrypted table for every command that opens tables.
#include "engine/tables/tables.h"
#include "support/corpus.h"
#include "support/files.h"
#include "support/tool_runner.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace kalvio;
using kalvio::testfiles::readFile;
using kalvio::testfiles::writeFile;
using kalvio::testtool::Result;

namespace {

// Every test starts from a folder holding a two-record .dbf table, a keyed one-record .db table in
// CP850, a delimited text table with its .SCH schema, a text file with no schema and a folder
// named like a .db table. The expected lines show that the last two are not listed.
class TablesCommand : public testtool::ToolTest {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        {
            // The block ends the lifetime of both table handles before any test runs the tool on
            // these files.
            auto d = createTable(dir, "Adressen.dbf", {{.name = "NR", .type = FieldType::Long},
                                                       {.name = "NAME", .type = FieldType::Alpha, .size = 20}});
            d->insertRecord({Value(1), Value("Zug")});
            d->insertRecord({Value(2), Value("Ulm")});
            auto p = createTable(dir, "Kunden.db", {{.name = "Nr", .type = FieldType::Long, .key = true},
                                                    {.name = "Name", .type = FieldType::Alpha, .size = 20},
                                                    {.name = "Notiz", .type = FieldType::Memo}},
                                 {.codePage = "CP850", .variant = "5"});
            p->insertRecord({Value(7), Value("Ärger"), Value("lang")});
        }
        // The schema gives one CHAR field of width 5, so Liste.TXT lists with 1 field and, from
        // its three lines, 3 records.
        writeFile(dir / "Liste.SCH", "FIELD1 = A,CHAR,5\n");
        writeFile(dir / "Liste.TXT", "\"x\"\n\"y\"\n\"z\"\n");
        writeFile(dir / "liesmich.txt", "kein Schema, keine Tabelle\n");
        fs::create_directory(dir / "Ordner.db");
    }
    // These are the expected tab-separated lines, in name order. A column without a value reads
    // \N.
    const std::string header = "Tabelle\tFormat\tArt\tDatensätze\tFelder\tCodeseite\tVerschlüsselt\tSchreibschutz\tFehler\n";
    const std::string adressen = "Adressen.dbf\tdBASE III\tdbase3\t2\t2\tCP1252\tF\t\\N\t\\N\n";
    const std::string kunden = "Kunden.db\tParadox 5\t5\t1\t3\tCP850\tF\t\\N\t\\N\n";
    const std::string liste = "Liste.TXT\tTextdatei (getrennt)\t\\N\t3\t1\t\\N\tF\t\\N\t\\N\n";
};

TEST_F(TablesCommand, OneLinePerTable)
{
    Result r = run({"tables", "."});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, header + adressen + kunden + liste);
    // the same for a folder named from elsewhere
    r = testtool::runTool(dir.parent_path(), {"tables", dir.filename().string()});
    EXPECT_EQ(r.out, header + adressen + kunden + liste);
}

// A table that does not open is listed with the reason, the list goes on, and the status says
// that not all of them opened.
TEST_F(TablesCommand, TablesThatFailAreListedWithTheReason)
{
    // Broken files keep their place in name order with only the Fehler column filled, status 1 and
    // nothing on standard error. The bad schema's message appears on its .TXT line, and Schief.SCH
    // itself is not listed.
    writeFile(dir / "Kaputt.DB", "kein Paradox");
    writeFile(dir / "Leer.dbf", "");
    writeFile(dir / "Schief.SCH", "FIELD1 = N,INTEGER\n");
    writeFile(dir / "Schief.TXT", "1\n");
    Result r = run({"tables", "."});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, header + adressen + "Kaputt.DB\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\tKaputt.DB ist keine gültige Tabelle\n" +
                         kunden + "Leer.dbf\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\tLeer.dbf ist keine gültige Tabelle\n" + liste +
                         "Schief.TXT\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\tSchemadatei Schief.SCH ist ungültig: Zeile 1: "
                         "unbekannter Feldtyp 'INTEGER'\n");
}

TEST_F(TablesCommand, ReadOnlyTablesSayWhy)
{
    // Kunden.db is made read-only, and the folder is open to others but writable only by its
    // owner. An unprivileged run then sees the file as write-protected and names that reason in
    // the Schreibschutz column, while the status stays 0.
    fs::permissions(dir / "Kunden.db", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    Result r = testtool::runToolWith(dir, {"tables", ".", "--format", "csv"}, {.unprivileged = true});
    EXPECT_EQ(r.status, 0) << r.err;
    // CSV rows end in \r\n, so searching from the previous row's end matches the whole Kunden row.
    EXPECT_NE(r.out.find("\r\nKunden.db,Paradox 5,5,1,3,CP850,F,Datei Kunden.db ist schreibgeschützt,\r\n"), std::string::npos)
        << r.out;
}

TEST_F(TablesCommand, FolderErrors)
{
    writeFile(dir / "datei", "x");
    struct Case { std::string folder, err; };
    // A missing folder and a plain file both stop the command before any listing, with status 1
    // and the message alone on standard error.
    for (const Case& c : {Case{"fehlt", "Ordner fehlt nicht gefunden\n"}, Case{"datei", "datei ist kein Ordner\n"}}) {
        Result r = run({"tables", c.folder});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// An encrypted table of the corpus: listed as encrypted, opened by every command with --password.
TEST_F(TablesCommand, PasswordForEveryCommand)
{
    KALVIO_NEED_CORPUS();
    fs::path source = testcorpus::folder() / "paradox/paradoxdriver/encrypt/encrypted.db";
    ASSERT_TRUE(fs::exists(source)) << source;
    // The table sits alone in a subfolder, so listing that folder shows only its own line.
    fs::path sub = dir / "geheim";
    fs::create_directory(sub);
    fs::copy_file(source, sub / "encrypted.db");
    // Owner read and write is set on the copy whatever the source allowed, so with the right
    // password Schreibschutz reads \N.
    fs::permissions(sub / "encrypted.db", fs::perms::owner_read | fs::perms::owner_write);
    const std::string dump = "Id\tText\n1\tValue 1\n2\tValue 2\n3\tValue 3\n4\tLast one\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // The listing marks the table T as encrypted even when it cannot open it, and gives the reason
    // in Fehler. Commands on a single table print that reason on standard error instead. A wrong
    // password fails in both cases with its own message.
    const Case cases[] = {
        {{"tables", "geheim"}, 1,
         header + "encrypted.db\t\\N\t\\N\t\\N\t\\N\t\\N\tT\t\\N\tTabelle encrypted.db ist durch ein Paßwort geschützt\n", ""},
        {{"tables", "geheim", "--password", "123"}, 0, header + "encrypted.db\tParadox 5\t5\t4\t2\tCP850\tT\t\\N\t\\N\n", ""},
        {{"tables", "geheim", "--password", "falsch"}, 1,
         header + "encrypted.db\t\\N\t\\N\t\\N\t\\N\t\\N\tT\t\\N\tUngültiges Paßwort für Tabelle encrypted.db\n", ""},
        {{"dump", "geheim/encrypted.db", "--password", "123"}, 0, dump, ""},
        {{"dump", "geheim/encrypted.db"}, 1, "", "Tabelle encrypted.db ist durch ein Paßwort geschützt\n"},
        {{"dump", "geheim/encrypted.db", "--password", "12"}, 1, "", "Ungültiges Paßwort für Tabelle encrypted.db\n"},
        {{"schema", "geheim/encrypted.db", "--password", "123"}, 0,
         "Feld\tTyp\tGröße\tDezimalen\tSchlüssel\nId\tautoinc\t0\t0\tF\nText\talpha\t30\t0\tF\n# Datensätze: 4\n", ""},
        {{"sql", "geheim", "--password", "123", "SELECT COUNT(*) AS n FROM \"encrypted.db\""}, 0, "n\n4\n", ""},
        {{"sql", "geheim", "SELECT COUNT(*) AS n FROM \"encrypted.db\""}, 1, "",
         "Tabelle encrypted.db ist durch ein Paßwort geschützt\n"},
        {{"copy", "geheim/encrypted.db", "klar.db", "--password", "123"}, 0, "", ""},
        {{"copy", "geheim/encrypted.db", "klar.csv", "--password", "123"}, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : ""));
        Result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // Both copies were made with the password. Reading klar.db without one, and reading the CSV as
    // plain text, shows that the targets are not encrypted.
    EXPECT_EQ(run({"dump", "klar.db"}).out, dump);
    EXPECT_EQ(readFile(dir / "klar.csv"), "Id,Text\r\n1,Value 1\r\n2,Value 2\r\n3,Value 3\r\n4,Last one\r\n");
}

} // namespace
