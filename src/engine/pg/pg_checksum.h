#pragma once
// A checksum per column that PostgreSQL can compute on its side too: the sum, over the rows,
// of the first 60 bits of the MD5 of each value's binary form (type_send(col)), with the count
// of values that are not NULL. Order does not matter, so a table without order compares.
#include "engine/pg/pg_schema.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kalvio::pg {

// MD5 of `data` as 32 lower-case hex digits.
std::string md5Hex(std::string_view data);

class ColumnChecksum {
public:
    void add(std::string_view binaryValue);
    // "count/sum" in decimal, as checksumSql() gives it.
    std::string text() const;

private:
    uint64_t count_ = 0;
    unsigned __int128 sum_ = 0;
};

// A select-list expression giving the same "count/sum" text for column `c` of a table.
std::string checksumSql(const Column& c);

} // namespace kalvio::pg
