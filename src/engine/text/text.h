#pragma once
// Text tables (.TXT described by a .SCH schema file), delimited or fixed.
#include "engine/table.h"

#include <filesystem>
#include <memory>

namespace kalvio::text {

std::unique_ptr<Table> open(const std::filesystem::path& file, const OpenOptions& options);
std::unique_ptr<Table> create(const std::filesystem::path& file, const std::vector<FieldDef>& fields,
                              const CreateOptions& options);

} // namespace kalvio::text
