// Fuzzes the CSV reader and the column types: the input is read as a CSV file (header and
// records) twice, the second time after rewind(). Both readings must give the same records, an
// error must be an Error (never a crash), and every cell of a column must convert to a value of
// the type inferred for that column, for each table format.
#include "engine/error.h"
#include "engine/text/csv_reader.h"
#include "engine/text/csv_types.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace kalvio;
using namespace kalvio::text;

namespace {

// The records up to the end or the first error (whose message is kept).
std::vector<std::vector<std::string>> readAll(CsvReader& reader, std::string& error)
{
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> cells;
    try {
        while (reader.next(cells))
            records.push_back(cells);
    } catch (const Error& e) {
        error = e.what();
    }
    return records;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CsvReader reader(std::string(reinterpret_cast<const char*>(data), size), "fuzz.csv");
    std::string error, again;
    auto records = readAll(reader, error);
    reader.rewind();
    if (readAll(reader, again) != records || again != error)
        std::abort();
    if (records.empty())
        return 0;
    const size_t n = records[0].size();
    std::vector<std::string> names = csvFieldNames(records[0]);
    for (TableFormat to : {TableFormat::DBase, TableFormat::Paradox, TableFormat::Text}) {
        CsvInference inference(names, CodePage::get("CP1252"));
        for (size_t r = 1; r < records.size(); ++r)
            if (records[r].size() == n)
                inference.add(records[r]);
        auto columns = inference.columns(to);
        for (size_t r = 1; r < records.size(); ++r) {
            if (records[r].size() != n)
                continue;
            for (size_t k = 0; k < n; ++k) {
                try {
                    columns[k].value(records[r][k]);
                } catch (const Error&) {
                    std::abort();  // the type was inferred from this very cell
                }
            }
        }
    }
    return 0;
}
