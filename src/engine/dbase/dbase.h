#pragma once
// dBASE-family tables (.DBF with .DBT or .FPT memos): dBASE III, IV, 7, FoxPro, Visual FoxPro.
#include "engine/table.h"

#include <cstddef>
#include <filesystem>
#include <memory>

namespace kalvio::dbase {

std::unique_ptr<Table> open(const std::filesystem::path& file, const OpenOptions& options);
std::unique_ptr<Table> create(const std::filesystem::path& file, const std::vector<FieldDef>& fields,
                              const CreateOptions& options);

// How many bytes of changed records a series of writes holds in memory before it writes them
// and goes on (default 128 MiB); returns the previous value. Tests lower it to see long series.
size_t setSeriesMemoryLimit(size_t bytes);

} // namespace kalvio::dbase
