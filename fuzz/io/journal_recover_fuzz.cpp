// Fuzzes the rollback of a journal found on disk: whatever a journal file holds (a process died
// while writing it, a disk returned garbage, someone put a file there), the next program that
// takes the table's lock reads it. Rolling it back may refuse with a German error, but never
// crash, never touch a file outside the table's folder, and, when it succeeds, leaves no
// journal behind.
#include "engine/error.h"
#include "engine/io/journal.h"
#include "fuzz_files.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

using namespace kalvio;
using kalvio::fuzzfiles::readFile;
using kalvio::fuzzfiles::writeFile;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // dir/outside is a file beside the table's folder that no rollback may reach;
    // dir/table/T.DBF the table whose journal is fuzzed.
    const fs::path dir = fuzzfiles::workDir("journal");
    const fs::path folder = dir / "table";
    const fs::path table = folder / "T.DBF";
    const fs::path outside = dir / "outside";
    const std::string outsideBytes(64, 'o');
    fs::remove_all(folder);
    fs::create_directories(folder);
    writeFile(outside, outsideBytes);
    writeFile(table, std::string(4096, 'A'));
    writeFile(folder / "T.DBT", std::string(1024, 'M'));
    const fs::path journal = io::Journal::pathFor(table);
    writeFile(journal, std::string_view(reinterpret_cast<const char*>(data), size));

    bool recovered = false;
    try {
        recovered = io::Journal::recover(table, "T.DBF");
    } catch (const Error&) {
        // refused with a message: the journal stays for a person to look at
    }
    if (recovered && fs::exists(journal))
        __builtin_trap();  // rolled back, yet the journal is still there
    // Nothing beside the table's folder was made or changed.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path() != folder && e.path() != outside)
            __builtin_trap();
    if (readFile(outside) != outsideBytes)
        __builtin_trap();
    return 0;
}
