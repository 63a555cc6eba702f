#pragma once
// The shape of a copy: the fields, variant and code page a table gets in its target format, so
// that every value arrives unchanged.
#include "engine/table.h"
#include "engine/tablefile.h"
#include "engine/tables/tables.h"

#include <string>
#include <vector>

namespace kalvio {

struct CopyPlan {
    std::vector<FieldDef> fields;    // for StagedTable / createTable
    CreateOptions options;
    // One line for each field whose name the target cannot take as it is (too long, or the
    // same as another field's after cutting): "Feld 'X' heißt in der Kopie 'Y'".
    std::vector<std::string> renamed;
};

// How `source` (a table of format `from`) is copied into a table of format `to`.
// `wanted` holds the user's variant and code page; what it leaves empty is taken from the
// source when the format stays the same. Across formats each field gets the closest type that
// holds its values exactly, and a number field that needs a width (dBASE N) gets the width its
// values need; for that the records are read, so call this inside the copy's ReadLock.
CopyPlan planCopy(Table& source, TableFormat from, TableFormat to, const CreateOptions& wanted);

// What the values of one field need in a target whose number fields take their width from the
// values: the widest integer part (sign included), the most places, and whether a timestamp
// lies a millisecond off a full second.
struct ValueStats {
    bool any = false;
    int intWidth = 0;
    int places = 0;
    bool offSecond = false;
};
// Adds one value (not NULL) to what its field needs.
void addValueStats(ValueStats& s, const Value& v);

// The same for a source that is no table (a CSV file): its fields, in the engine's types, and
// for each of them what its values need, gathered by the caller. The source's format differs
// from every target's, and it has no variant or code page to keep.
CopyPlan planCopy(const std::vector<FieldDef>& fields, const std::vector<ValueStats>& stats, TableFormat to,
                  const CreateOptions& wanted);

} // namespace kalvio
