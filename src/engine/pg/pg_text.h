#pragma once
// Values from PostgreSQL's text output (DateStyle ISO, extra_float_digits 3, bytea as hex,
// TimeZone UTC), for a field made by fieldFor().
#include "engine/field.h"
#include "engine/value.h"

#include <cstdint>
#include <string_view>

namespace kalvio::pg {

// Throws Error when the text is no value the field can hold (a date before year 1, infinity).
Value valueFromText(const FieldDef& field, uint32_t oid, std::string_view text);

// The number of places of a numeric's text ("12.50" → 2).
int placesOf(std::string_view text);

} // namespace kalvio::pg
