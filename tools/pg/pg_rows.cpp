// Query results into records.
#include "tools/pg/pg_rows.h"

#include "engine/error.h"
#include "engine/pg/pg_schema.h"
#include "engine/pg/pg_text.h"

#include <algorithm>

namespace kalvio::pg {

ResultRows::ResultRows(Result result) : result_(std::move(result))
{
    PGresult* r = result_.get();
    const int rows = PQntuples(r);
    for (int c = 0; c < PQnfields(r); ++c) {
        uint32_t oid = PQftype(r, c);
        int places = 0;
        // A numeric typmod below 4 means the column has no declared precision or scale. The widest
        // number of places over all rows then decides the field, so every value fits.
        if (oid == kNumeric && PQfmod(r, c) < 4)
            for (int i = 0; i < rows; ++i)
                places = std::max(places, placesOf(PQgetvalue(r, i, c)));
        fields_.push_back(fieldFor(PQfname(r, c), oid, PQfmod(r, c), places));
        oids_.push_back(oid);
    }
}

void ResultRows::read(uint64_t row, Record& out) const
{
    PGresult* r = result_.get();
    out.resize(fields_.size());
    for (size_t c = 0; c < fields_.size(); ++c) {
        // SQL NULL becomes an empty Value, without parsing any text.
        if (PQgetisnull(r, int(row), int(c))) {
            out[c] = Value();
            continue;
        }
        try {
            out[c] = valueFromText(fields_[c], oids_[c],
                                   std::string_view(PQgetvalue(r, int(row), int(c)), size_t(PQgetlength(r, int(row), int(c)))));
        } catch (const Error& e) {
            // The 1-based row number is put in front of the message from valueFromText.
            throw Error("Zeile " + std::to_string(row + 1) + ": " + e.what());
        }
    }
}

} // namespace kalvio::pg
