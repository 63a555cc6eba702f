// Tables made here, then cut short or damaged as a crash or a careless copy leaves them: the
// open finds what the header and the block chain say against the file, and fails with a German
// damage message; what opens reads every record as written or fails on it, never as a blank.
#include "paradox_test_util.h"
#include "support/corpus.h"

#include "engine/paradox/paradox_table.h"
#include "engine/tables/tables.h"

#include <cstdlib>
#include <functional>

using namespace kalvio;
using namespace pxtest;

namespace {

uint16_t get16(const std::vector<uint8_t>& b, size_t off) { return uint16_t(b[off] | (b[off + 1] << 8)); }

constexpr int kRecords = 45;

FieldDef field(const std::string& name, FieldType type, int size = 0)
{
    FieldDef f;
    f.name = name;
    f.type = type;
    f.size = size;
    return f;
}

std::string nameOf(int i) { return "Datensatz Nummer " + std::to_string(i); }

// An unkeyed table of 45 records of 204 bytes: ten to a 2K block, five blocks in chain order.
struct Made {
    TempDir dir;
    fs::path file;
    std::vector<uint8_t> bytes;
    size_t headerSize = 0, blockSize = 0, recordSize = 0;

    Made()
    {
        {
            auto t = createTable(dir.path(), "GEMACHT.DB", {field("Name", FieldType::Alpha, 200), field("Nr", FieldType::Long)});
            for (int i = 0; i < kRecords; ++i)
                t->insertRecord({Value(nameOf(i)), Value(int64_t(i))});
        }
        file = dir.path() / "GEMACHT.DB";
        bytes = readFile(file);
        recordSize = get16(bytes, 0);
        headerSize = get16(bytes, 2);
        blockSize = size_t(bytes[5]) * 1024;
    }
    size_t blockAt(int n) const { return headerSize + size_t(n - 1) * blockSize; }
};

// Opens `file` (a copy); returns the error of the open, or "" after checking every record: it
// reads as written or fails with a damage message, and the count is the header's.
std::string openAndCheck(const fs::path& file, uint64_t expectCount)
{
    std::unique_ptr<Table> t;
    try {
        t = paradox::open(file, {});
    } catch (const Error& e) {
        return e.what();
    }
    EXPECT_EQ(t->recordCount(), expectCount);
    Record r;
    for (uint64_t i = 0; i < t->recordCount(); ++i) {
        t->readRecord(i, r, true);
        EXPECT_EQ(dumpValue(r[0]), nameOf(int(i)));
        EXPECT_EQ(dumpValue(r[1]), std::to_string(i));
    }
    return "";
}

} // namespace

TEST(ParadoxCut, EveryCutIsFoundAtOpen)
{
    Made m;
    ASSERT_EQ(m.blockSize, 2048u);
    ASSERT_EQ(m.recordSize, 204u);
    ASSERT_EQ(m.bytes.size(), m.blockAt(6));
    // The last block's records end here; beyond lies its unused end.
    const size_t recordsEnd = m.blockAt(5) + 6 + 5 * m.recordSize;
    std::vector<size_t> cuts = {0, 100, m.headerSize - 1, m.headerSize, m.headerSize + 3, m.headerSize + 6,
                                m.headerSize + 1000, m.blockAt(2), m.blockAt(2) + 6, m.blockAt(3) + 500,
                                m.blockAt(5), m.blockAt(5) + 6, recordsEnd - 1, recordsEnd, recordsEnd + 1,
                                m.bytes.size() - 1};
    for (size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        auto b = m.bytes;
        b.resize(cut);
        writeFile(m.file, b);
        const std::string error = openAndCheck(m.file, kRecords);
        if (cut >= recordsEnd) {
            // Only the unused end of the last block is gone, as other programs write it.
            EXPECT_EQ(error, "");
        } else if (cut < m.headerSize) {
            EXPECT_TRUE(error.find("beschädigt") != std::string::npos ||
                        error.find("keine gültige Tabelle") != std::string::npos)
                << error;
        } else if (cut <= m.blockAt(5)) {
            EXPECT_EQ(error, "Tabelle GEMACHT.DB ist beschädigt: die Datei ist kürzer, als ihr Kopf angibt (" +
                                 std::to_string(cut) + " statt " + std::to_string(m.bytes.size()) + " Bytes)");
        } else {
            EXPECT_NE(error.find("Block 5 der Blockkette ist unvollständig"), std::string::npos) << error;
        }
    }
}

TEST(ParadoxCut, DamagedHeadersAndChains)
{
    Made m;
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> mutate;
        const char* message;   // "": opens and reads
    };
    const Case cases[] = {
        {"a block header points outside the file", [&](auto& b) { put16(b, m.blockAt(2), 500); },
         "die Blockkette führt zu Block 500, der hinter dem Dateiende läge"},
        {"the first block lies outside the file", [&](auto& b) { put16(b, 0x0E, 7); },
         "die Blockkette führt zu Block 7, der hinter dem Dateiende läge"},
        {"the chain runs in a circle", [&](auto& b) { put16(b, m.blockAt(4), 2); },
         "die Blockkette kehrt zu Block 2 zurück"},
        {"a record count larger than the data", [&](auto& b) { put32(b, 6, kRecords + 1); },
         "der Kopf nennt 46 Datensätze, die Blockkette enthält nur 45"},
        {"a huge record count", [&](auto& b) { put32(b, 6, 2000000000u); },
         "der Kopf nennt 2000000000 Datensätze, die Blockkette enthält nur 45"},
        {"the chain ends early", [&](auto& b) { put16(b, m.blockAt(3), 0); },
         "der Kopf nennt 45 Datensätze, die Blockkette enthält nur 30"},
        {"the header counts more blocks than the file has", [&](auto& b) { put16(b, 0x0C, 9); },
         "die Datei ist kürzer, als ihr Kopf angibt"},
        {"nothing wrong", [](auto&) {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = m.bytes;
        c.mutate(b);
        writeFile(m.file, b);
        const std::string error = openAndCheck(m.file, kRecords);
        if (*c.message == 0) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(error.rfind("Tabelle GEMACHT.DB ist beschädigt: ", 0), 0u) << error;
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
        }
    }
}

// Another program cuts the table short while it is open: the next reads fail with the damage,
// they never give blank records.
TEST(ParadoxCut, DamageAfterOpenFailsTheReads)
{
    Made m;
    auto t = paradox::open(m.file, {});
    Record r;
    t->readRecord(0, r);
    EXPECT_EQ(dumpValue(r[0]), nameOf(0));
    auto b = m.bytes;
    b.resize(m.blockAt(2) + 500);
    writeFile(m.file, b);
    EXPECT_EQ(t->recordCount(), uint64_t(kRecords));
    int failed = 0;
    for (uint64_t i = 0; i < kRecords; ++i) {
        try {
            t->readRecord(i, r);
            EXPECT_EQ(dumpValue(r[0]), nameOf(int(i)));
        } catch (const Error& e) {
            ++failed;
            EXPECT_NE(std::string(e.what()).find("Tabelle GEMACHT.DB ist beschädigt"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(failed, kRecords);
    // Put back whole, the table reads again.
    writeFile(m.file, m.bytes);
    t->readRecord(44, r);
    EXPECT_EQ(dumpValue(r[0]), nameOf(44));
}

// A corpus table cut to 3,000 of its 67,584 bytes (header and part of the first block).
TEST(ParadoxCut, CorpusTableCutShort)
{
    KALVIO_NEED_CORPUS();
    const fs::path source = testcorpus::folder() / "paradox/paradoxdriver/geog/tblAC.DB";
    ASSERT_TRUE(fs::exists(source)) << source;
    TempDir dir;
    auto bytes = readFile(source);
    ASSERT_EQ(bytes.size(), 67584u);
    bytes.resize(3000);
    writeFile(dir.path() / "kaputt.DB", bytes);
    try {
        paradox::open(dir.path() / "kaputt.DB", {});
        ADD_FAILURE() << "opened";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(),
                     "Tabelle kaputt.DB ist beschädigt: die Datei ist kürzer, als ihr Kopf angibt (3000 statt 67584 Bytes)");
    }
    // Cut inside its last block's records.
    bytes = readFile(source);
    bytes.resize(67584 - 16384 + 100);
    writeFile(dir.path() / "kaputt.DB", bytes);
    EXPECT_THROW(paradox::open(dir.path() / "kaputt.DB", {}), Error);
}
