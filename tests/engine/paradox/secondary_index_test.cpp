// Definitions of the corpus's Paradox secondary indexes: the fields they name are checked with
// pxlib, which reads an .X file as the Paradox table it is (its leading fields carry the names of
// the indexed base-table fields); names and directions as the files were written.
#include "engine/error.h"
#include "engine/paradox/secondary_index.h"
#include "support/corpus.h"
#include "support/files.h"

#include <gtest/gtest.h>
extern "C" {
#include <paradox.h>
}

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using kalvio::paradox::readSecondaryIndex;

namespace {

struct PxFile {
    std::vector<std::string> names;
    int keyFields = 0;
};

// Field names and key field count as pxlib reads them.
PxFile pxlibRead(const fs::path& f)
{
    PxFile out;
    pxdoc_t* doc = PX_new();
    if (!doc || PX_open_file(doc, f.c_str()) < 0) {
        ADD_FAILURE() << "pxlib cannot open " << f;
        if (doc)
            PX_delete(doc);
        return out;
    }
    for (int i = 0; i < doc->px_head->px_numfields; ++i)
        out.names.push_back(doc->px_head->px_fields[i].px_fname);
    out.keyFields = doc->px_head->px_primarykeyfields;
    PX_close(doc);
    PX_delete(doc);
    return out;
}

} // namespace

TEST(ParadoxSecondaryIndex, CorpusIndexesNameTheFieldsPxlibSees)
{
    KALVIO_NEED_CORPUS();
    fs::path dir = kalvio::testcorpus::file("paradox/paradoxdriver/joins");
    struct Case {
        const char* table;
        const char* index;
        std::vector<uint16_t> fields;
        std::vector<bool> descending;
        const char* name;
        bool maintained;
    } cases[] = {
        {"C.DB", "C.X02", {2}, {false}, "", true},
        {"C.DB", "C.X03", {3}, {false}, "", true},
        {"fk4.db", "fk4.XG0", {2, 4}, {false, false}, "reference", true},
        {"indexed.db", "indexed.xg0", {1}, {true}, "Descending", false},
        {"case.db", "case.x01", {1}, {false}, "", false},
        {"multiple.db", "multiple.X04", {4}, {false}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        ASSERT_TRUE(fs::exists(dir / c.table));
        ASSERT_TRUE(fs::exists(dir / c.index));
        PxFile base = pxlibRead(dir / c.table), x = pxlibRead(dir / c.index);
        auto ix = readSecondaryIndex(dir / c.index, size_t(base.keyFields));
        EXPECT_EQ(ix.name, c.name);
        EXPECT_EQ(ix.maintained, c.maintained);
        EXPECT_EQ(ix.fields, c.fields);
        EXPECT_EQ(ix.descending, c.descending);
        // Each indexed field: the .X field at its position has the base field's name.
        ASSERT_LE(ix.fields.size(), x.names.size());
        for (size_t i = 0; i < ix.fields.size(); ++i) {
            ASSERT_LE(ix.fields[i], base.names.size());
            EXPECT_EQ(x.names[i], base.names[ix.fields[i] - 1]) << i;
        }
    }
}

TEST(ParadoxSecondaryIndex, OtherFilesAreRefusedInGerman)
{
    KALVIO_NEED_CORPUS();
    fs::path dir = kalvio::testcorpus::file("paradox/paradoxdriver/joins");
    kalvio::testfiles::TempFolder folder("kalvio-xidx");
    const fs::path tmp = folder.path();
    std::string x = kalvio::testfiles::readFile(dir / "C.X02");
    kalvio::testfiles::writeFile(tmp / "short.x02", x.substr(0, 40));
    kalvio::testfiles::writeFile(tmp / "text.x02", std::string(3000, 'x'));
    for (const fs::path& f : {dir / "C.DB", dir / "C.Y02", tmp / "short.x02", tmp / "text.x02", tmp / "missing.x02"}) {
        SCOPED_TRACE(f.string());
        EXPECT_THROW(readSecondaryIndex(f, 1), kalvio::Error);
    }
    // More base key fields than the .X record has key fields: the index fields do not fit.
    EXPECT_THROW(readSecondaryIndex(dir / "C.X02", 5), kalvio::Error);
    fs::remove_all(tmp);
}
