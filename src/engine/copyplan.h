#pragma once
// The shape of a copy: the fields, variant and code page a table gets in its target format, so
// that every value arrives unchanged.
#include "engine/table.h"
#include "engine/tablefile.h"
#include "engine/tables.h"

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

} // namespace kalvio
