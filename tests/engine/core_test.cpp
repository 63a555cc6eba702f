// Values, code pages, text conversion and name resolution shared by every table format.
#include "engine/codepage.h"
#include "engine/convert.h"
#include "engine/dumpformat.h"
#include "engine/error.h"
#include "engine/tables/registry.h"
#include "engine/value.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <vector>

using namespace kalvio;

TEST(Calendar, DayNumbersMatchTheParadoxEpoch)
{
    EXPECT_EQ(daysFromCivil(1, 1, 1), 1);
    EXPECT_EQ(daysFromCivil(100, 1, 1), 36160);
    EXPECT_EQ(daysFromCivil(1996, 5, 4), 728783);
    int y, m, d;
    for (int day : {-366, 0, 1, 36160, 728783, 739000}) {
        civilFromDays(day, y, m, d);
        EXPECT_EQ(daysFromCivil(y, m, d), day);
    }
    EXPECT_EQ(isoDate(Date{728783}), "1996-05-04");
    EXPECT_EQ(isoTimestamp(Timestamp{int64_t(728783) * 86400000 + 3723250}), "1996-05-04 01:02:03.250");
}

// A double rounded to a number of places agrees with the fixed form of std::to_chars, also
// next to halves, for ties, for large values and for negative zero.
TEST(DecimalText, FromDoubleAgreesWithToChars)
{
    auto reference = [](double d, int places) {
        char buf[400];
        auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, places);
        return Decimal::parse(std::string_view(buf, size_t(r.ptr - buf)))->text;
    };
    std::vector<double> values{0.0, -0.0, 0.5, -0.5, 0.125, 2.5, 1.005, -2.675, 0.045, 1e-7, 123456789.125,
                               1099511627775.5, 1099511627776.5, 1e15 + 0.3, 9.999999999, -9.9999999999, 1e300};
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-8, 16);
    for (int i = 0; i < 200000; ++i)
        values.push_back(mantissa(rng) * std::pow(10.0, exponent(rng)));
    for (int i = 0; i < 20000; ++i) {  // cents and their halves, as money gives them
        int64_t cents = int64_t(rng() % 100000000) - 50000000;
        values.push_back(double(cents) / 100 + 0.005);
        values.push_back(double(cents) / 100);
    }
    int checked = 0;
    for (double d : values)
        for (int places : {0, 1, 2, 3, 4, 6, 8, 9, 12}) {
            auto got = Decimal::fromDouble(d, places);
            ASSERT_TRUE(got);
            ASSERT_EQ(got->text, reference(d, places)) << d << " " << places;
            ++checked;
        }
    EXPECT_GT(checked, 1000000);
    EXPECT_FALSE(Decimal::fromDouble(std::nan(""), 2));
    EXPECT_FALSE(Decimal::fromDouble(INFINITY, 2));
}

TEST(DecimalText, Canonical)
{
    struct Case { const char* in; const char* out; };
    for (auto c : {Case{"+001.2500", "1.25"}, Case{"-0.0", "0"}, Case{".5", "0.5"}, Case{"-12", "-12"},
                   Case{"100.", "100"}, Case{"0", "0"}, Case{"-000.000100", "-0.0001"}, Case{"0012", "12"},
                   Case{"-.0", "0"}}) {
        auto d = Decimal::parse(c.in);
        ASSERT_TRUE(d) << c.in;
        EXPECT_EQ(d->text, c.out) << c.in;
    }
    for (const char* bad : {"", "-", ".", "1e5", "1,5", "12a"})
        EXPECT_FALSE(Decimal::parse(bad)) << bad;
}

TEST(CodePages, SingleByteRoundTripAndNoLostBytes)
{
    auto cp850 = CodePage::get("CP850");
    EXPECT_EQ(cp850->toUtf8("M\x81nchen"), "München");
    EXPECT_EQ(cp850->fromUtf8("München"), "M\x81nchen");
    auto cp866 = CodePage::get("CP866");
    EXPECT_EQ(cp866->toUtf8("\x8c\xae\xe1\xaa\xa2\xa0"), "Москва");
    // every byte of cp1252 survives a round trip, the unassigned 0x81 too
    auto cp1252 = CodePage::get("CP1252");
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += char(b);
    EXPECT_EQ(cp1252->fromUtf8(cp1252->toUtf8(all)), all);
    std::string out;
    EXPECT_FALSE(cp1252->tryFromUtf8("Москва", out));
    EXPECT_THROW(CodePage::get("NO-SUCH-CODEPAGE"), Error);
}

TEST(CodePages, MultiByte)
{
    auto gbk = CodePage::get("CP936");
    EXPECT_FALSE(gbk->isSingleByte());
    std::string bytes = gbk->fromUtf8("中文");
    EXPECT_EQ(bytes.size(), 4u);
    EXPECT_EQ(gbk->toUtf8(bytes), "中文");
}

TEST(TextToValue, ConversionsAndMessages)
{
    FieldDef i{"Nr", FieldType::Long};
    FieldDef n{"Betrag", FieldType::Number};
    FieldDef l{"Bezahlt", FieldType::Logical};
    FieldDef d{"Datum", FieldType::Date};
    EXPECT_EQ(valueFromText(i, "42"), Value(int64_t(42)));
    EXPECT_EQ(valueFromText(i, ""), Value());
    EXPECT_EQ(valueFromText(n, "12,5"), Value(12.5));
    EXPECT_EQ(valueFromText(n, "12.5"), Value(12.5));
    EXPECT_EQ(valueFromText(l, "ja"), Value(true));
    EXPECT_EQ(valueFromText(d, "31.03.2024"), Value(Date{daysFromCivil(2024, 3, 31)}));
    EXPECT_EQ(valueFromText(d, "2024-03-31"), Value(Date{daysFromCivil(2024, 3, 31)}));
    struct Bad { FieldDef f; const char* text; const char* message; };
    for (const auto& b : {Bad{i, "abc", "'abc' ist kein gültiger Integerwert für Feld 'Nr'"},
                          Bad{i, "99999999999", "'99999999999' ist kein gültiger Integerwert für Feld 'Nr'"},
                          Bad{n, "1x", "'1x' ist kein gültiger Fließkommawert für Feld 'Betrag'"},
                          Bad{l, "vielleicht", "'vielleicht' ist kein gültiger boolescher Wert für Feld 'Bezahlt'"}}) {
        try {
            valueFromText(b.f, b.text);
            ADD_FAILURE() << b.text;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), b.message);
        }
    }
    EXPECT_THROW(valueFromText(d, "31.02.2024"), Error);
}

TEST(DumpFormat, Values)
{
    EXPECT_EQ(dumpValue(Value()), "\\N");
    EXPECT_EQ(dumpValue(Value("a\tb\\c\nd")), "a\\tb\\\\c\\nd");
    EXPECT_EQ(dumpValue(Value(0.1)), "0.1");
    EXPECT_EQ(dumpValue(Value(true)), "T");
    EXPECT_EQ(dumpValue(Value(Bytes{0x00, 0xAB})), "00ab");
    EXPECT_EQ(dumpValue(Value(Time{3723001})), "01:02:03.001");
}

TEST(TableNames, ExtensionAndCase)
{
    EXPECT_EQ(formatForName("kunden.dbf"), TableFormat::DBase);
    EXPECT_EQ(formatForName("liste.TxT"), TableFormat::Text);
    EXPECT_EQ(formatForName("BUCHUNG"), TableFormat::Paradox);
    EXPECT_EQ(withDefaultExtension("BUCHUNG"), "BUCHUNG.DB");
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("kalvio-names-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "buchung.db") << "x";
    auto loc = locateTable(dir, "BUCHUNG");
    EXPECT_TRUE(loc.exists);
    EXPECT_EQ(loc.path.filename(), "buchung.db");
    EXPECT_FALSE(locateTable(dir, "KUNDEN.DBF").exists);
    fs::remove_all(dir);
}

// Each extension of the registry leads back to its format in any case, no file belongs to two
// formats, and the companions a drop takes are the ones each format has always had.
TEST(TableNames, Registry)
{
    std::map<std::string, TableFormat> claimed;
    for (const FormatInfo& f : tableFormats()) {
        EXPECT_EQ(&formatInfo(f.format), &f);
        ASSERT_FALSE(f.extensions.empty()) << f.name;
        for (const std::string& ext : f.extensions) {
            std::string lower = ext, mixed = ext;
            for (auto& c : lower)
                c = char(std::tolower(uint8_t(c)));
            mixed[1] = lower[1];
            for (const std::string& e : {ext, lower, mixed}) {
                EXPECT_EQ(formatForName("tabelle" + e), f.format) << e;
                EXPECT_TRUE(belongsToTable(f, e)) << e;
            }
            EXPECT_TRUE(claimed.emplace(ext, f.format).second) << ext;
        }
        for (const std::string& c : f.companions) {
            std::string sample = c;
            for (auto& ch : sample)
                if (ch == '#')
                    ch = 'a';
            EXPECT_TRUE(belongsToTable(f, sample)) << sample;
            EXPECT_EQ(formatOfExtension(sample), nullptr) << sample;
            for (const FormatInfo& other : tableFormats()) {
                EXPECT_TRUE(&other == &f || !belongsToTable(other, sample)) << sample << " " << other.name;
            }
        }
        if (!f.listedWith.empty()) {
            EXPECT_TRUE(belongsToTable(f, f.listedWith)) << f.name;
        }
    }
    EXPECT_EQ(formatForName("liste.csv"), TableFormat::Paradox);
    EXPECT_EQ(formatOfExtension(".csv"), nullptr);

    struct Case {
        TableFormat format;
        const char* ext;
        bool belongs;
    };
    const Case cases[] = {
        {TableFormat::Paradox, ".px", true},   {TableFormat::Paradox, ".Mb", true},
        {TableFormat::Paradox, ".X0a", true},  {TableFormat::Paradox, ".YFF", true},
        {TableFormat::Paradox, ".xg3", true},  {TableFormat::Paradox, ".X0G", false},
        {TableFormat::Paradox, ".XGG", false}, {TableFormat::Paradox, ".X1", false},
        {TableFormat::Paradox, ".DBF", false}, {TableFormat::DBase, ".fpt", true},
        {TableFormat::DBase, ".NTX", true},    {TableFormat::DBase, ".CPG", false},
        {TableFormat::DBase, ".MB", false},    {TableFormat::Text, ".sch", true},
        {TableFormat::Text, ".TXT", true},     {TableFormat::Text, ".DB", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(belongsToTable(formatInfo(c.format), c.ext), c.belongs) << c.ext;

    EXPECT_EQ(fileListMask(), "*.DB;*.DBF");
}
