#pragma once
// The type of each column of a CSV file, inferred from all its values or given by a schema
// file (.SCH, as for text tables), and how a cell becomes a value of that type. The rules are
// described in docs/csv.md.
#include "engine/codepage.h"
#include "engine/field.h"
#include "engine/tablefile.h"
#include "engine/text/textformat.h"
#include "engine/value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kalvio::text {

enum class CsvKind { Empty, Integer, Decimal, Logical, Date, Timestamp, Text, Schema };

// One column of a CSV file as a field of the engine, and what its values need.
struct CsvColumn {
    FieldDef field;
    CsvKind kind = CsvKind::Empty;
    TextField schemaField;   // CsvKind::Schema: the field as the schema describes it
    // What the values need (for the width of a number field): the widest integer part, sign
    // included, the most places, whether a timestamp lies a millisecond off a full second.
    bool any = false;
    int intWidth = 0;
    int places = 0;
    bool offSecond = false;
    std::shared_ptr<const CodePage> target;  // the code page text is measured in

    // The value of a cell (an empty one is NULL). Throws Error with a message that names the
    // field when the cell does not fit the column's type.
    Value value(const std::string& cell) const;
};

// The names of the columns from the header line: blanks around a name are dropped, and a
// column without a name is called "FeldN" (N its number, from 1).
std::vector<std::string> csvFieldNames(const std::vector<std::string>& header);

// Infers each column's type from all its values: look at every record with add(), then take
// columns(). Holds a few numbers per column, however many records there are.
class CsvInference {
public:
    // `target`: the code page of the new table, in which the length of a text is measured.
    CsvInference(std::vector<std::string> names, std::shared_ptr<const CodePage> target);
    // One record, with as many cells as there are names.
    void add(const std::vector<std::string>& cells);
    // The columns for a new table of format `to` (which decides when a text is too long for a
    // text field and becomes a memo, and how narrow an integer field may be).
    std::vector<CsvColumn> columns(TableFormat to) const;

private:
    // What the cells of one column looked like so far.
    struct Seen {
        unsigned shapes = 0;          // the CsvKind bits of the shapes seen
        bool pointMark = false, commaMark = false;
        int64_t minInt = 0, maxInt = 0;
        int intWidth = 0, places = 0;
        size_t textBytes = 0;
        bool offSecond = false;
    };
    std::vector<std::string> names_;
    std::shared_ptr<const CodePage> target_;
    std::vector<Seen> seen_;
    std::string scratch_;
};

// The columns a schema file describes, in its order; values are read as the schema's types
// say, and a text longer than its field's width (measured in `target`) is refused.
std::vector<CsvColumn> csvColumnsFromSchema(const Schema& schema, std::shared_ptr<const CodePage> target);

} // namespace kalvio::text
