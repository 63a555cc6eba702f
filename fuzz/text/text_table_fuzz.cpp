// Fuzzes a text table on disk: a schema file, a NUL byte, then the table file. The table is
// opened, every record read, and a record appended, changed and deleted; what reads after the
// writes must be what was there plus the change, and a failed write must change nothing.
#include "engine/dumpformat.h"
#include "engine/error.h"
#include "engine/tables/tables.h"
#include "fuzz_files.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

using namespace kalvio;
using kalvio::fuzzfiles::readFile;
using kalvio::fuzzfiles::writeFile;
namespace fs = std::filesystem;

namespace {

// Every record as dump text; records that do not read are marked.
std::vector<std::string> readAll(Table& t)
{
    std::vector<std::string> out;
    Record r;
    for (uint64_t i = 0; i < t.recordCount(); ++i) {
        try {
            t.readRecord(i, r);
            std::vector<std::string> cells;
            for (const auto& v : r)
                cells.push_back(dumpValue(v));
            out.push_back(dumpLine(cells));
        } catch (const Error&) {
            out.push_back("(damaged)");
        }
    }
    return out;
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view in(reinterpret_cast<const char*>(data), size);
    size_t nul = in.find('\0');
    if (nul == std::string_view::npos)
        return 0;
    fs::path dir = fuzzfiles::workDir("text");
    writeFile(dir / "F.SCH", in.substr(0, nul));
    writeFile(dir / "F.TXT", in.substr(nul + 1));
    std::unique_ptr<Table> t;
    try {
        OpenOptions o;
        t = openTable(dir, "F.TXT", o);
    } catch (const Error&) {
        return 0;
    }
    std::vector<std::string> model = readAll(*t);
    // Append the first record that reads (or one of NULLs), change it, delete the first record.
    Record rec(t->fields().size());
    for (uint64_t i = 0; i < t->recordCount(); ++i) {
        try {
            t->readRecord(i, rec);
            break;
        } catch (const Error&) {
        }
    }
    std::vector<std::string> cells;
    for (const auto& v : rec)
        cells.push_back(dumpValue(v));
    std::string recDump = dumpLine(cells);

    std::string before = readFile(dir / "F.TXT");
    try {
        uint64_t pos = t->insertRecord(rec);
        if (pos != model.size())
            fail("append: wrong position");
        model.push_back(recDump);
    } catch (const Error&) {
        if (readFile(dir / "F.TXT") != before)
            fail("failed append changed the file");
    }
    if (!model.empty()) {
        before = readFile(dir / "F.TXT");
        try {
            t->updateRecord(model.size() - 1, rec);
            model.back() = recDump;
        } catch (const Error&) {
            if (readFile(dir / "F.TXT") != before)
                fail("failed update changed the file");
        }
        t->deleteRecord(0);
        model.erase(model.begin());
    }
    if (readAll(*t) != model)
        fail("records after the writes differ from the model (same object)");
    t.reset();
    auto again = openTable(dir, "F.TXT");
    if (readAll(*again) != model)
        fail("records after the writes differ from the model (opened anew)");
    return 0;
}
