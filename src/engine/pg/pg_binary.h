#pragma once
// Rows in PostgreSQL's binary COPY format (COPY ... FROM STDIN (FORMAT binary)): the header,
// one tuple per record, the trailer. Each value is checked against its column first: a value
// the column would store changed (more places than the scale, text with a NUL byte, a date
// the server cannot hold) is refused with a German message instead.
#include "engine/pg/pg_schema.h"
#include "engine/value.h"

#include <string>
#include <vector>

namespace kalvio::pg {

class CopyEncoder {
public:
    // `round`: a numeric value with more places is rounded (half away from zero) instead of
    // refused.
    CopyEncoder(std::vector<Column> columns, bool round = false);

    void header(std::string& out) const;
    // Appends one tuple; throws Error naming the field when a value does not fit.
    void row(const Record& values, std::string& out) const;
    static void trailer(std::string& out);

    // The binary form of one value of column `c` (what the server's send function of the
    // column type gives back for the stored value); Null is not encoded here.
    void value(const Column& c, const Value& v, std::string& out) const;

private:
    std::vector<Column> columns_;
    bool round_;
};

// A decimal as numeric(precision, scale) holds it: padded to `scale` places. Returns nullopt
// when it has more places (unless `round`) or too many digits before the point.
std::optional<std::string> decimalForScale(const Decimal& d, int precision, int scale, bool round);

} // namespace kalvio::pg
