// The rollback journal with transactions larger than what it holds in memory: the originals go
// to the journal in several pieces and rounds, and whatever the journal says at a given moment
// puts the files back exactly as the transaction found them.
#include "engine/io/file.h"
#include "support/files.h"
#include "engine/io/journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <unistd.h>
#include <vector>

using namespace kalvio;
namespace fs = std::filesystem;

namespace {

using kalvio::testfiles::TempFolder;

std::vector<uint8_t> contents(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> randomBytes(std::mt19937_64& rng, size_t n)
{
    std::vector<uint8_t> b(n);
    for (auto& c : b)
        c = uint8_t(rng());
    return b;
}

// Sets the hold limit for one test and puts the default back.
struct HoldLimit {
    explicit HoldLimit(size_t bytes) { io::Journal::setHoldLimit(bytes); }
    ~HoldLimit() { io::Journal::setHoldLimit(size_t(64) << 20); }
};

// Writes of a transaction on a file of 3 MiB: small scattered ones (some overlapping), runs of
// neighbours, one of 1.5 MiB, and some beyond the end; applied to `f` and to `expect`.
void writeMany(io::File& f, std::vector<uint8_t>& expect, std::mt19937_64& rng)
{
    auto write = [&](uint64_t at, const std::vector<uint8_t>& b) {
        f.writeAt(at, b.data(), b.size());
        if (expect.size() < at + b.size())
            expect.resize(at + b.size());
        std::copy(b.begin(), b.end(), expect.begin() + std::ptrdiff_t(at));
    };
    for (int i = 0; i < 300; ++i)
        write(rng() % (3u << 20), randomBytes(rng, 1 + rng() % 5000));
    for (uint64_t at = 100000; at < 900000; at += 4096)
        write(at, randomBytes(rng, 4096));
    write(1200000, randomBytes(rng, 1536 * 1024));
    write((3u << 20) + 10, randomBytes(rng, 70000));
    for (int i = 0; i < 50; ++i)
        write(rng() % (3u << 20), randomBytes(rng, 1 + rng() % 300));
}

} // namespace

TEST(Journal, ALargeTransactionIsTakenBackFromWhatTheJournalHolds)
{
    for (size_t limit : {size_t(1), size_t(64) << 10, size_t(1) << 20, size_t(64) << 20}) {
        SCOPED_TRACE("hold limit " + std::to_string(limit));
        HoldLimit hold(limit);
        TempFolder dir;
        fs::create_directory(dir.path() / "crash");
        std::mt19937_64 rng(limit);
        const fs::path table = dir.path() / "T.DAT";
        const std::vector<uint8_t> original = randomBytes(rng, 3u << 20);
        put(table, original);

        auto journal = std::make_shared<io::Journal>(table, "T");
        io::File f;
        f.open(table, true);
        f.setJournal(journal);
        journal->begin();
        std::vector<uint8_t> expect = original;
        writeMany(f, expect, rng);
        // Reads see the transaction's writes.
        std::vector<uint8_t> back(expect.size());
        ASSERT_EQ(f.readAt(0, back.data(), back.size()), expect.size());
        EXPECT_TRUE(back == expect);
        EXPECT_EQ(f.size(), expect.size());

        // A crash now: the table and its journal as they are on disk.
        if (fs::exists(journal->path())) {
            fs::copy_file(journal->path(), dir.path() / "crash" / journal->path().filename());
            fs::copy_file(table, dir.path() / "crash" / "T.DAT");
            EXPECT_TRUE(io::Journal::recover(dir.path() / "crash" / "T.DAT", "T"));
            EXPECT_TRUE(contents(dir.path() / "crash" / "T.DAT") == original);
            EXPECT_FALSE(fs::exists(dir.path() / "crash" / journal->path().filename()));
        } else {
            EXPECT_GE(limit, size_t(64) << 20) << "nothing was written before the commit";
        }

        journal->rollback();
        EXPECT_TRUE(contents(table) == original);
        EXPECT_FALSE(fs::exists(journal->path()));
    }
}

TEST(Journal, ALargeTransactionIsCommittedWhole)
{
    for (size_t limit : {size_t(64) << 10, size_t(64) << 20}) {
        SCOPED_TRACE("hold limit " + std::to_string(limit));
        HoldLimit hold(limit);
        TempFolder dir;
        std::mt19937_64 rng(limit + 1);
        const fs::path table = dir.path() / "T.DAT";
        put(table, randomBytes(rng, 3u << 20));

        auto journal = std::make_shared<io::Journal>(table, "T");
        io::File f;
        f.open(table, true);
        f.setJournal(journal);
        std::vector<uint8_t> expect = contents(table);
        journal->begin();
        writeMany(f, expect, rng);
        journal->commit();
        EXPECT_FALSE(journal->active());
        EXPECT_FALSE(fs::exists(journal->path()));
        EXPECT_TRUE(contents(table) == expect);

        // The next transaction starts from there.
        journal->begin();
        const std::vector<uint8_t> committed = expect;
        writeMany(f, expect, rng);
        journal->rollback();
        EXPECT_TRUE(contents(table) == committed);
    }
}
