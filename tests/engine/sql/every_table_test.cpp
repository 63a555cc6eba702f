// SQL reads every table the engine opens: each table of the corpus, Paradox and dBASE, and
// tables of every field type that our writers create, give their rows to SELECT * and their
// count to SELECT COUNT(*). A field type whose column SQLite cannot declare breaks both.
#include "engine/error.h"
#include "support/files.h"
#include "support/corpus.h"
#include "engine/sql/sql_session.h"
#include "engine/tables/tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

using namespace kalvio;
using kalvio::sql::SqlSession;
namespace fs = std::filesystem;

namespace {

using kalvio::testfiles::TempFolder;

std::string upperExt(const fs::path& p)
{
    std::string e = p.extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return e;
}

bool sameStem(const fs::path& a, const fs::path& b)
{
    const std::string x = a.stem().string(), y = b.stem().string();
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](char p, char q) {
               return std::tolower((unsigned char)p) == std::tolower((unsigned char)q);
           });
}

// Quoted for SQL: names with a dot must be.
std::string quoted(const std::string& name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

struct Counted {
    uint64_t rows = 0;   // rows SELECT * gave
    int64_t count = -1;  // what SELECT COUNT(*) said
};

Counted selectAll(const fs::path& folder, const std::string& name)
{
    SqlSession s(folder);
    Counted c;
    {
        auto cur = s.openQuery("SELECT * FROM " + quoted(name));
        while (cur->step())
            ++c.rows;
    }
    auto cur = s.openQuery("SELECT COUNT(*) FROM " + quoted(name));
    if (cur->step())
        c.count = cur->value(0).asInt();
    return c;
}

// Rows the engine itself reads from the table, memos and blobs included, or -1 when it cannot
// read them all (a damaged record, a missing memo file); then `why` says why.
int64_t engineRows(const fs::path& folder, const std::string& name, std::string& why)
{
    try {
        auto t = openTable(folder, name);
        Record r;
        int64_t n = 0;
        for (uint64_t i = 0; i < t->recordCount(); ++i) {
            t->readRecord(i, r, false);
            for (size_t f = 0; f < r.size(); ++f)
                if (r[f].kind() == Value::Kind::BlobStub)
                    t->readBlob(i, f);
            ++n;
        }
        return n;
    } catch (const std::exception& e) {
        why = e.what();
        return -1;
    }
}

// Whether the engine opens the table and it has fields. SQLite cannot declare a table without
// columns, so a table without fields has no SQL to check here.
bool opensWithFields(const fs::path& folder, const std::string& name)
{
    try {
        return !openTable(folder, name)->fields().empty();
    } catch (const std::exception&) {
        return false;
    }
}

TEST(SqlEveryTable, EveryCorpusTableThatOpens)
{
    KALVIO_NEED_CORPUS();
    const fs::path corpus = testcorpus::folder();
    std::vector<fs::path> tables;
    for (const auto& e : fs::recursive_directory_iterator(corpus)) {
        const std::string ext = upperExt(e.path());
        if (e.is_regular_file() && (ext == ".DB" || ext == ".DBF"))
            tables.push_back(e.path());
    }
    std::sort(tables.begin(), tables.end());
    int paradox = 0, dbase = 0;
    for (const fs::path& file : tables) {
        SCOPED_TRACE(fs::relative(file, corpus).string());
        // The table with its companions (memo, index files), alone in a folder of its own.
        TempFolder dir("corpus");
        for (const auto& e : fs::directory_iterator(file.parent_path()))
            if (e.is_regular_file() && sameStem(e.path(), file))
                fs::copy_file(e.path(), dir.path() / e.path().filename());
        const std::string name = file.filename().string();
        if (!opensWithFields(dir.path(), name))
            continue;  // damaged, protected by a password, not a table or no fields
        (upperExt(file) == ".DB" ? paradox : dbase)++;
        std::string why;
        const int64_t expected = engineRows(dir.path(), name, why);
        try {
            if (expected < 0) {
                // Data the engine cannot read: SQL fails with the engine's message, or not at all.
                try {
                    selectAll(dir.path(), name);
                } catch (const std::exception& e) {
                    EXPECT_EQ(std::string(e.what()), why);
                }
                continue;
            }
            const Counted c = selectAll(dir.path(), name);
            EXPECT_EQ(int64_t(c.rows), expected);
            EXPECT_EQ(c.count, expected);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    // The corpus has tables of both formats that open.
    EXPECT_GT(paradox, 0);
    EXPECT_GT(dbase, 0);
}

// A sample value for a field of each type (null for those the table fills itself).
Value sample(FieldType t)
{
    switch (t) {
    case FieldType::Alpha: return std::string("abc");
    case FieldType::Short:
    case FieldType::Long:
    case FieldType::LargeInt: return int64_t(7);
    case FieldType::AutoInc: return Null{};
    case FieldType::Number: return 1.5;
    case FieldType::Currency: return 2.25;
    case FieldType::BCD: return Decimal{"12.5"};
    case FieldType::Logical: return true;
    case FieldType::Date: return Date{738945};
    case FieldType::Time: return Time{3723000};
    case FieldType::Timestamp: return Timestamp{int64_t(738945) * 86400000 + 3723000};
    case FieldType::Memo:
    case FieldType::FmtMemo: return std::string("Notiz");
    case FieldType::Bytes:
    case FieldType::VarBytes:
    case FieldType::Blob:
    case FieldType::OLE:
    case FieldType::Graphic: return Bytes{1, 2, 3};
    }
    return Null{};
}

const FieldType kAllTypes[] = {
    FieldType::Alpha,    FieldType::Short,     FieldType::Long,     FieldType::LargeInt, FieldType::AutoInc,
    FieldType::Number,   FieldType::Currency,  FieldType::BCD,      FieldType::Logical,  FieldType::Date,
    FieldType::Time,     FieldType::Timestamp, FieldType::Bytes,    FieldType::VarBytes, FieldType::Memo,
    FieldType::FmtMemo,  FieldType::Blob,      FieldType::OLE,      FieldType::Graphic,
};

struct Writer {
    const char* name;  // file name of the table
    const char* variant;
};

const Writer kWriters[] = {
    {"T.DB", "7"},         {"T.DB", "5"},         {"T.DB", "4"},     {"T.DBF", "dbase3"}, {"T.DBF", "dbase4"},
    {"T.DBF", "foxpro"},   {"T.DBF", "vfp"},      {"T.DBF", "dbase7"}, {"T.TXT", "varying"}, {"T.TXT", "fixed"},
};

// Sizes that the field types need where they have one.
FieldDef fieldOf(FieldType t)
{
    FieldDef f;
    f.name = "WERT";
    f.type = t;
    if (t == FieldType::Alpha)
        f.size = 10;
    if (t == FieldType::BCD) {
        f.size = 10;
        f.decimals = 2;
    }
    if (t == FieldType::Bytes)
        f.size = 8;
    if (t == FieldType::Memo || t == FieldType::FmtMemo || t == FieldType::Blob || t == FieldType::OLE ||
        t == FieldType::Graphic)
        f.size = 10;
    return f;
}

TEST(SqlEveryTable, EveryFieldTypeOurWritersCreate)
{
    int made = 0;
    for (const Writer& w : kWriters) {
        for (FieldType type : kAllTypes) {
            SCOPED_TRACE(std::string(w.name) + " " + w.variant + " " + typeName(type));
            TempFolder dir("made");
            FieldDef id;
            id.name = "NR";
            id.type = FieldType::Long;
            CreateOptions co;
            co.variant = w.variant;
            std::unique_ptr<Table> t;
            try {
                t = createTable(dir.path(), w.name, {id, fieldOf(type)}, co);
            } catch (const Error&) {
                continue;  // a type this writer does not make
            }
            ++made;
            ASSERT_NO_THROW(t->insertRecord({int64_t(1), sample(type)}));
            ASSERT_NO_THROW(t->insertRecord({int64_t(2), Null{}}));
            t->flush();
            t.reset();
            try {
                const Counted c = selectAll(dir.path(), w.name);
                EXPECT_EQ(c.rows, 2u);
                EXPECT_EQ(c.count, 2);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
    }
    // Paradox 7 alone makes every type.
    EXPECT_GE(made, int(std::size(kAllTypes)));
}

} // namespace
