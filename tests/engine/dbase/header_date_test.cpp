// The header's last-update date follows every write, also when it was written only once a day.
#include "engine/tables/tables.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kalvio;

namespace {

// Raw bytes 1 to 3 of the header as read: y is the year byte, counted from 1900 (99 stands for
// 1999), then month and day.
struct YMD {
    int y, m, d;
};

// Reads only the first four bytes and skips byte 0, so the result is just the last-update date,
// with each byte widened to int.
YMD headerDate(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    unsigned char h[4] = {};
    in.read(reinterpret_cast<char*>(h), 4);
    return {h[1], h[2], h[3]};
}

// Opens for both reading and writing so that the file is not truncated; only bytes 1 to 3 change
// in place.
void setHeaderDate(const fs::path& file, int yy, int mm, int dd)
{
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(1);
    char b[3] = {char(yy), char(mm), char(dd)};
    f.write(b, 3);
}

// Uses the header's encoding so the two can be compared field by field: tm_year already counts
// from 1900 (2024 gives 124), and tm_mon is zero-based, hence the +1.
YMD today()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return {tm.tm_year, tm.tm_mon + 1, tm.tm_mday};
}

} // namespace

TEST(DbfHeaderDate, EveryKindOfWriteBringsAnOldDateUpToToday)
{
    fs::path dir = fs::temp_directory_path() / ("kalvio-dbf-date-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<FieldDef> fields(1);
    fields[0].name = "NAME";
    fields[0].type = FieldType::Alpha;
    fields[0].size = 10;
    {
        auto t = createTable(dir, "D.DBF", fields);
        t->insertRecord({Value("a")});
        t->insertRecord({Value("b")});
        t->flush();
    }
    const fs::path file = dir / "D.DBF";
    enum Op { Update, Insert, Delete, UpdateAfterOutsideWrite };
    for (Op op : {Update, Insert, Delete, UpdateAfterOutsideWrite}) {
        SCOPED_TRACE(int(op));
        // Each round starts from the same old date, so a write that leaves the date alone fails
        // the check below.
        setHeaderDate(file, 99, 1, 2);  // 1999-01-02, written by an older program
        auto t = openTable(dir, "D.DBF");
        Record r;
        t->readRecord(0, r);
        // The table has already stamped today once in this session when the outside write puts the
        // old date back, so the second update must write the date again rather than assume it is
        // still current.
        if (op == UpdateAfterOutsideWrite) {
            t->updateRecord(0, {Value("x")});  // today's date once ...
            setHeaderDate(file, 99, 1, 2);       // ... then another program writes an old one
        }
        switch (op) {
        case Update:
        case UpdateAfterOutsideWrite: t->updateRecord(0, {Value("y")}); break;
        case Insert: t->insertRecord({Value("c")}); break;
        case Delete: t->deleteRecord(t->recordCount() - 1); break;
        }
        t->flush();
        // Read after flush, because the date is checked in the file itself and not in the open
        // table.
        YMD want = today(), got = headerDate(file);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.m, want.m);
        EXPECT_EQ(got.d, want.d);
    }
    fs::remove_all(dir);
}
