// `kalvio-tool copy` keeps values, types, widths, variant and code page: a copy into the same
// format keeps the source's layout, a copy across formats takes for each field the closest type
// that holds its values, and what the target cannot hold exactly fails the copy (or is rounded
// with --round). Names the target cannot take are changed and reported.
#include "support/files.h"
#include "support/corpus.h"
#include "support/tool_runner.h"
#include "engine/tables/tables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace kalvio;

using kalvio::testfiles::readFile;

using kalvio::testtool::Result;
using kalvio::testtool::quote;

namespace {



Timestamp stamp(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return Timestamp{int64_t(daysFromCivil(y, mo, d)) * 86400000 + ((h * 60 + mi) * 60 + s) * 1000 + ms};
}

FieldDef field(const char* name, FieldType type, const char* letter, int size = 0, int decimals = 0)
{
    FieldDef f;
    f.name = name;
    f.type = type;
    f.native = letter;
    f.size = size;
    f.decimals = decimals;
    return f;
}

class CopyExact : public testtool::ToolTest {
protected:
    std::string show(const char* what, const std::string& table)
    {
        Result r = run({what, table});
        EXPECT_EQ(r.status, 0) << table << ": " << r.err;
        return r.out;
    }
    // The field lines of `kalvio-tool schema`, without its header line and record count.
    std::string schema(const std::string& table)
    {
        std::string out = show("schema", table);
        size_t first = out.find('\n') + 1, last = out.rfind("# Datensätze: ");
        EXPECT_EQ(out.substr(0, first), "Feld\tTyp\tGröße\tDezimalen\tSchlüssel\n");
        EXPECT_NE(last, std::string::npos) << out;
        return out.substr(first, last == std::string::npos ? std::string::npos : last - first);
    }
    std::string dump(const std::string& table) { return show("dump", table); }

    uint8_t byteOf(const std::string& file, size_t at)
    {
        std::string b = readFile(dir / file);
        return at < b.size() ? uint8_t(b[at]) : 0;
    }

    // A Visual FoxPro table of the types only Visual FoxPro has, and numbers of odd widths.
    void writeFoxTable(const std::string& name, const std::string& codePage, const std::string& text)
    {
        std::vector<FieldDef> fields = {
            field("NR", FieldType::AutoInc, "I"),
            field("MENGE", FieldType::Long, "I"),
            field("BETRAG", FieldType::Number, "B"),
            field("PREIS", FieldType::Currency, "Y"),
            field("ZEIT", FieldType::Timestamp, "T"),
            field("ZIFFER", FieldType::LargeInt, "N", 1),
            field("GROSS", FieldType::LargeInt, "N", 19),
            field("ANTEIL", FieldType::BCD, "N", 10, 3),
            field("NAME", FieldType::Alpha, "C", 20),
            field("TAG", FieldType::Date, "D"),
        };
        CreateOptions co;
        co.variant = "vfp";
        co.codePage = codePage;
        auto t = createTable(dir, name, fields, co);
        t->insertRecord({Null{}, int64_t(2147483647), 6175.28125, Decimal{"98765.4321"},
                         stamp(2002, 10, 10, 17, 4, 56, 250), int64_t(7), int64_t(1234567890123456789),
                         Decimal{"-12345.678"}, text, Date{daysFromCivil(1999, 12, 31)}});
        t->insertRecord({Null{}, int64_t(-2147483647), -0.1, Decimal{"-1776.41"}, Null{}, int64_t(0),
                         int64_t(-123456789012345678), Decimal{"0.001"}, Null{}, Null{}});
        t->insertRecord({Null{}, Null{}, Null{}, Null{}, Null{}, Null{}, Null{}, Null{}, Null{}, Null{}});
    }
};

// Visual FoxPro into dBASE: the same variant, code page and field types, unless asked otherwise.
TEST_F(CopyExact, FoxProCopiesKeepTypesAndCodePage)
{
    struct Case {
        const char* codePage;
        const char* text;
        uint8_t ldid;
    };
    for (const Case& c : {Case{"CP1251", "Привет, мир", 0xC9}, Case{"CP936", "中文数据", 0x7A},
                          Case{"CP1252", "Müller", 0x03}}) {
        SCOPED_TRACE(c.codePage);
        fs::remove_all(dir);
        fs::create_directory(dir);
        writeFoxTable("Q.DBF", c.codePage, c.text);
        ASSERT_EQ(byteOf("Q.DBF", 29), c.ldid);
        const std::string source = dump("Q.DBF");
        ASSERT_NE(source.find("6175.28125"), std::string::npos) << source;
        ASSERT_NE(source.find(c.text), std::string::npos) << source;

        Result r = run({"copy", "Q.DBF", "Z.DBF"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(schema("Z.DBF"), schema("Q.DBF"));
        EXPECT_EQ(dump("Z.DBF"), source);
        EXPECT_EQ(byteOf("Z.DBF", 0), byteOf("Q.DBF", 0));  // 0x31: Visual FoxPro with autoincrement
        EXPECT_EQ(byteOf("Z.DBF", 29), c.ldid);
        EXPECT_EQ(readFile(dir / "Z.DBF").size(), readFile(dir / "Q.DBF").size());

        // Round trip through Paradox: widths, autoincrement, long, currency and double come back.
        r = run({"copy", "Q.DBF", "P.DB"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dump("P.DB"), source);
        EXPECT_EQ(schema("P.DB"), "NR\tautoinc\t0\t0\tF\nMENGE\tlong\t0\t0\tF\nBETRAG\tnumber\t0\t0\tF\n"
                                  "PREIS\tcurrency\t0\t2\tF\nZEIT\ttimestamp\t0\t0\tF\nZIFFER\tshort\t0\t0\tF\n"
                                  "GROSS\tbcd\t32\t0\tF\nANTEIL\tbcd\t32\t3\tF\nNAME\talpha\t20\t0\tF\n"
                                  "TAG\tdate\t0\t0\tF\n");
        r = run({"copy", "P.DB", "B.DBF"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(schema("B.DBF"), schema("Q.DBF"));
        EXPECT_EQ(dump("B.DBF"), source);
        EXPECT_EQ(byteOf("B.DBF", 0), byteOf("Q.DBF", 0));
        EXPECT_EQ(byteOf("B.DBF", 29), c.ldid);
    }
}

// An older variant asked for: each field takes the closest type that holds its values, so the
// double 6175.28125 is not cut to four places and the time stays whole as text.
TEST_F(CopyExact, OlderVariantsHoldTheValuesExactly)
{
    writeFoxTable("Q.DBF", "CP1251", "Привет");
    const std::string source = dump("Q.DBF");
    for (const char* variant : {"dbase3", "dbase4", "foxpro", "dbase7"}) {
        SCOPED_TRACE(variant);
        std::string dest = std::string("V_") + variant + ".DBF";
        Result r = run({"copy", "Q.DBF", dest, "--variant", variant});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dump(dest), source);
        EXPECT_EQ(byteOf(dest, 29) != 0, true);  // the code page is marked
    }
    EXPECT_EQ(schema("V_dbase3.DBF"), "NR\tlargeint\t1\t0\tF\nMENGE\tlargeint\t11\t0\tF\nBETRAG\tbcd\t10\t5\tF\n"
                                      "PREIS\tbcd\t10\t4\tF\nZEIT\talpha\t23\t0\tF\nZIFFER\tlargeint\t1\t0\tF\n"
                                      "GROSS\tlargeint\t19\t0\tF\nANTEIL\tbcd\t10\t3\tF\nNAME\talpha\t20\t0\tF\n"
                                      "TAG\tdate\t0\t0\tF\n");
}

// A value the target cannot hold exactly fails the copy, naming record, field and value, and
// leaves no table; --round rounds it.
TEST_F(CopyExact, InexactValuesFailUnlessRoundingIsAsked)
{
    {
        auto t = createTable(dir, "GELD.DB", {{.name = "Nr", .type = FieldType::Long},
                                              {.name = "Preis", .type = FieldType::Currency}});
        t->insertRecord({Value(int64_t(1)), Value(19.99)});
        t->insertRecord({Value(int64_t(2)), Value(0.1 + 0.2)});
    }
    Result r = run({"copy", "GELD.DB", "GELD.DBF"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Datensatz 2: Wert '0.30000000000000004' kann in Feld 'Preis' nicht genau gespeichert werden "
                     "(--round rundet)\n");
    EXPECT_FALSE(fs::exists(dir / "GELD.DBF"));
    EXPECT_FALSE(fs::exists(dir / "GELD.FPT"));
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find("GELD.DBF"), std::string::npos) << e.path();

    r = run({"copy", "GELD.DB", "GELD.DBF", "--round"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dump("GELD.DBF"), "Nr\tPreis\n1\t19.99\n2\t0.3\n");
    EXPECT_EQ(schema("GELD.DBF"), "Nr\tlong\t0\t0\tF\nPreis\tcurrency\t0\t4\tF\n");

    // Into a dBASE III number field: more places than dBASE's 18.
    {
        auto t = createTable(dir, "KLEIN.DB", {{.name = "Wert", .type = FieldType::Number}});
        t->insertRecord({Value(1e-30)});
    }
    r = run({"copy", "KLEIN.DB", "KLEIN.DBF", "--variant", "dbase3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Datensatz 1: Wert '1e-30' kann in Feld 'Wert' nicht genau gespeichert werden (--round rundet)\n");
    EXPECT_FALSE(fs::exists(dir / "KLEIN.DBF"));
    r = run({"copy", "KLEIN.DB", "KLEIN.DBF", "--variant", "dbase3", "--round"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dump("KLEIN.DBF"), "Wert\n0\n");
}

// A text the target's code page lacks fails with the field named and the value cut short.
TEST_F(CopyExact, LongValuesAreCutInMessages)
{
    {
        CreateOptions co;
        co.variant = "vfp";
        co.codePage = "CP1251";
        auto t = createTable(dir, "M.DBF", {field("NR", FieldType::Long, "I"), field("NOTIZ", FieldType::Memo, "M")},
                             co);
        t->insertRecord({Value(int64_t(1)), Value("kurz")});
        std::string lang;
        for (int i = 0; i < 500; ++i)
            lang += "Ж";
        t->insertRecord({Value(int64_t(2)), Value(lang)});
    }
    Result r = run({"copy", "M.DBF", "M2.DBF", "--codepage", "CP1252"});
    EXPECT_EQ(r.status, 1);
    std::string cut;
    for (int i = 0; i < 60; ++i)
        cut += "Ж";
    EXPECT_EQ(r.err, "Datensatz 2: Zeichen in '" + cut + "…' sind in der Codeseite CP1252 nicht darstellbar (Feld 'NOTIZ')\n");
    EXPECT_FALSE(fs::exists(dir / "M2.DBF"));
    EXPECT_FALSE(fs::exists(dir / "M2.FPT"));
}

// Names that collide after cutting to the target's length are made unique and reported.
TEST_F(CopyExact, CollidingNamesAreMadeUniqueAndReported)
{
    {
        CreateOptions co;
        co.variant = "dbase7";
        auto t = createTable(dir, "LANG.DBF", {field("Kundennummer_alt", FieldType::Alpha, "C", 8),
                                               field("Kundennummer_neu", FieldType::Alpha, "C", 8),
                                               field("Ort", FieldType::Alpha, "C", 8)},
                             co);
        t->insertRecord({Value("a1"), Value("n1"), Value("Köln")});
    }
    Result r = run({"copy", "LANG.DBF", "KURZ.DBF", "--variant", "dbase3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Feld 'Kundennummer_alt' heißt in der Kopie 'Kundennumm'\n"
                     "Feld 'Kundennummer_neu' heißt in der Kopie 'Kundennu_2'\n");
    EXPECT_EQ(dump("KURZ.DBF"), "Kundennumm\tKundennu_2\tOrt\na1\tn1\tKöln\n");
    // Into Paradox (25 characters) the names fit.
    r = run({"copy", "LANG.DBF", "LANG.DB"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dump("LANG.DB"), "Kundennummer_alt\tKundennummer_neu\tOrt\na1\tn1\tKöln\n");
}

// The corpus's dbase_03 has the name Point_ID twice: the copy names the second Point_ID_2.
TEST_F(CopyExact, RepeatedNameOfTheCorpusTable)
{
    KALVIO_NEED_CORPUS();
    fs::path file = testcorpus::folder() / "dbase/infused-dbf/dbase_03.dbf";
    ASSERT_TRUE(fs::exists(file)) << file;
    fs::copy_file(file, dir / "dbase_03.dbf");
    fs::permissions(dir / "dbase_03.dbf", fs::perms::owner_read | fs::perms::owner_write);
    const std::string source = dump("dbase_03.dbf");
    for (const char* dest : {"D03.DB", "D03.DBF"}) {
        SCOPED_TRACE(dest);
        Result r = run({"copy", "dbase_03.dbf", dest});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "Feld 'Point_ID' heißt in der Kopie 'Point_ID_2'\n");
        std::string copy = dump(dest);
        std::string expected = source;
        size_t last = expected.find("Point_ID", expected.find("Point_ID") + 1);
        ASSERT_NE(last, std::string::npos);
        expected.replace(last, 8, "Point_ID_2");
        EXPECT_EQ(copy, expected);
    }
    // Into dBASE III again: the same widths and places as the source.
    std::string a = schema("dbase_03.dbf"), b = schema("D03.DBF");
    size_t last = a.rfind("Point_ID");
    a.replace(last, 8, "Point_ID_2");
    EXPECT_EQ(b, a);
}

} // namespace
