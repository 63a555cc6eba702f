#pragma once
// The rows of a query result as Kalvio records: a field per column (the reverse mapping of
// pg_schema.h) and each value read from its text form.
#include "engine/field.h"
#include "engine/value.h"
#include "tools/pg/pg_connection.h"

#include <vector>

namespace kalvio::pg {

class ResultRows {
public:
    explicit ResultRows(Result result);

    std::vector<FieldDef>& fields() { return fields_; }
    uint64_t count() const { return uint64_t(PQntuples(result_.get())); }
    // Row `row` into `out`; throws Error naming the row and field when a value has no place.
    void read(uint64_t row, Record& out) const;

private:
    Result result_;
    std::vector<FieldDef> fields_;
    std::vector<uint32_t> oids_;
};

} // namespace kalvio::pg
