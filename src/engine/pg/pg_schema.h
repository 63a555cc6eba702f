#pragma once
// The PostgreSQL shape of a table: column names that are valid identifiers, the column type
// that holds each field's values exactly, and the way back from a column type to a field.
#include "engine/field.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kalvio::pg {

// Type oids of the built-in types the mapping uses (pg_type.oid, fixed in every server).
enum Oid : uint32_t {
    kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700,
    kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTime = 1083, kTimestamp = 1114,
    kTimestamptz = 1184, kNumeric = 1700,
};

struct Column {
    std::string name;          // valid identifier (lower case ASCII, digits, _)
    std::string original;      // the field's own name
    uint32_t oid = kText;
    std::string sqlType;       // "varchar(20)", "numeric(11,2)", ...
    int precision = 0, scale = 0;  // numeric only
    bool identity = false;     // an autoincrement field
    bool key = false;          // part of the primary key
};

// The columns that hold the fields' values exactly (see docs/postgresql.md for the table).
std::vector<Column> columnsFor(const std::vector<FieldDef>& fields);

// A valid, lower-case identifier for a table or field name: umlauts spelled out (ä → ae),
// other characters outside [a-z0-9_] become _, a leading digit gets a _, at most 63 bytes,
// and a name from `taken` gets _2, _3, ... (the result is added to `taken`).
std::string identifierFor(const std::string& name, std::vector<std::string>& taken);

// "name" with inner quotes doubled; "schema"."name" for a name with a dot.
std::string quoteIdent(const std::string& name);
// 'text' with inner quotes doubled, as an SQL literal.
std::string quoteLiteral(const std::string& text);

// The field that holds the values of a column of type `oid` (typmod as libpq reports it);
// `maxPlaces`: the most places the column's values have, for numeric without a scale.
FieldDef fieldFor(const std::string& name, uint32_t oid, int typmod, int maxPlaces);

} // namespace kalvio::pg
