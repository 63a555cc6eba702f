#pragma once
// Paradox tables (.DB with .PX primary index and .MB blobs), versions 3.0 to 7.
#include "engine/table.h"

#include <filesystem>
#include <memory>

namespace kalvio::paradox {

std::unique_ptr<Table> open(const std::filesystem::path& file, const OpenOptions& options);
std::unique_ptr<Table> create(const std::filesystem::path& file, const std::vector<FieldDef>& fields,
                              const CreateOptions& options);

} // namespace kalvio::paradox
