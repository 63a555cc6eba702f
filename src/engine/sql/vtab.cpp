// The virtual table module: reads records on demand, uses the table's key and in-memory hash
// indexes for constraints, and gathers writes until SQLite commits the statement.
#include "engine/sql/vtab.h"

#include "engine/convert.h"
#include "engine/error.h"
#include "engine/messages.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace kalvio::sql::detail {

namespace {

// ---- Values between the table and SQLite ----------------------------------------------------

bool isNumericField(FieldType t)
{
    // Logical is listed with the number types because its values reach SQLite as the integers 0
    // and 1 (see resultValue), so key lookups and hashes treat it like an integer column.
    switch (t) {
    case FieldType::Short:
    case FieldType::Long:
    case FieldType::LargeInt:
    case FieldType::AutoInc:
    case FieldType::Number:
    case FieldType::Currency:
    case FieldType::BCD:
    case FieldType::Logical: return true;
    default: return false;
    }
}

// Fields whose values SQLite sees as text.
bool isTextLikeField(FieldType t)
{
    // Date, Time and Timestamp count as text because resultValue hands them to SQLite as ISO
    // strings, and hashStored hashes them in that same form.
    return t == FieldType::Alpha || t == FieldType::Date || t == FieldType::Time || t == FieldType::Timestamp;
}

// Key fields whose order in the table is the order in which SQLite compares their values.
bool orderedLikeSqlite(FieldType t)
{
    // Alpha, memo and byte fields are not in this list, so xBestIndex plans only equality lookups
    // on them and never a key range or a consumed ORDER BY.
    return isNumericField(t) || t == FieldType::Date || t == FieldType::Time || t == FieldType::Timestamp;
}

// Types outside this set get no hash plan, so equality on them is left to SQLite's own scan.
bool hashable(FieldType t)
{
    return isNumericField(t) || isTextLikeField(t) || t == FieldType::Bytes || t == FieldType::VarBytes;
}

// The nearest double of a decimal. Up to 15 digits with at most 22 after the point, the digits
// as an integer divided by a power of ten is exact before the one correctly rounded division.
double decimalToDouble(const Decimal& d)
{
    const std::string& s = d.text;
    static const double pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // A leading minus is skipped here and put back on the result at the end, so the loop sees only
    // digits and at most one point.
    size_t i = s.size() && s[0] == '-' ? 1 : 0;
    int64_t m = 0;
    int digits = 0, after = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        // Any other character, a second point or a sixteenth digit sends the text to the general
        // conversion. Fifteen digits keep m below 2^53, so double(m) is exact.
        if (c < '0' || c > '9' || ++digits > 15)
            return d.toDouble();
        m = m * 10 + (c - '0');
        // after counts the digits behind the point, which picks the power of ten to divide by.
        after += point;
    }
    if (after > 22)
        return d.toDouble();
    // For example, "-12.50" gives m = 1250 and after = 2, so v = 1250 / 1e2 = 12.5, and the sign
    // makes it -12.5.
    double v = double(m) / pow10[after];
    return s.size() && s[0] == '-' ? -v : v;
}

// A decimal as SQLite holds it: an integer when it is one and fits, else the nearest double.
void resultDecimal(sqlite3_context* ctx, const Decimal& d)
{
    const std::string& s = d.text;
    // With no point and at most 18 characters, the text fits an int64, since 18 digits stay below
    // 9.22e18. A 19-character negative falls through to the double.
    if (s.find('.') == std::string::npos && s.size() <= 18) {
        int64_t v = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        // from_chars must consume the whole text. Text such as "1e5" stops at the 'e' and is sent
        // out as a double instead. For example, "42" becomes the integer 42 and "42.0" the double
        // 42.0.
        if (r.ec == std::errc() && r.ptr == s.data() + s.size()) {
            sqlite3_result_int64(ctx, v);
            return;
        }
    }
    sqlite3_result_double(ctx, decimalToDouble(d));
}

void resultValue(sqlite3_context* ctx, const Value& v)
{
    using K = Value::Kind;
    // Null and an unread blob stub both reach SQLite as NULL. SQLITE_TRANSIENT makes SQLite copy
    // the bytes, which the temporary ISO strings in the date cases need because they end with
    // their case.
    switch (v.kind()) {
    case K::Null:
    case K::BlobStub: sqlite3_result_null(ctx); break;
    case K::Int: sqlite3_result_int64(ctx, v.asInt()); break;
    case K::Float: sqlite3_result_double(ctx, v.asFloat()); break;
    case K::Decimal: resultDecimal(ctx, v.asDecimal()); break;
    case K::Bool: sqlite3_result_int(ctx, v.asBool() ? 1 : 0); break;
    case K::Date: {
        std::string s = isoDate(v.asDate());
        sqlite3_result_text(ctx, s.data(), int(s.size()), SQLITE_TRANSIENT);
        break;
    }
    case K::Time: {
        std::string s = isoTime(v.asTime());
        sqlite3_result_text(ctx, s.data(), int(s.size()), SQLITE_TRANSIENT);
        break;
    }
    case K::Timestamp: {
        std::string s = isoTimestamp(v.asTimestamp());
        sqlite3_result_text(ctx, s.data(), int(s.size()), SQLITE_TRANSIENT);
        break;
    }
    case K::Text: sqlite3_result_text(ctx, v.asText().data(), int(v.asText().size()), SQLITE_TRANSIENT); break;
    case K::Bytes:
        sqlite3_result_blob(ctx, v.asBytes().data(), int(v.asBytes().size()), SQLITE_TRANSIENT);
        break;
    }
}

std::string valueText(sqlite3_value* v)
{
    // The text is fetched before its byte count because sqlite3_value_text may convert the value,
    // and the count must describe that text form. A null pointer gives an empty string.
    const unsigned char* p = sqlite3_value_text(v);
    return p ? std::string(reinterpret_cast<const char*>(p), size_t(sqlite3_value_bytes(v))) : std::string();
}

[[noreturn]] void failValue(const char* pattern, const std::string& text, const FieldDef& f)
{
    // Being noreturn lets each case of fieldValue end in a call to this without running into the
    // next case label.
    throw Error(format(pattern, {text, f.name}));
}

// An SQLite value as the field takes it for writing.
Value fieldValue(const FieldDef& f, sqlite3_value* v)
{
    int type = sqlite3_value_type(v);
    // SQL NULL becomes Null for every field type before the type is looked at.
    if (type == SQLITE_NULL)
        return Null{};
    switch (f.type) {
    case FieldType::Short:
    case FieldType::Long:
    case FieldType::LargeInt:
    case FieldType::AutoInc:
        if (type == SQLITE_INTEGER)
            return int64_t(sqlite3_value_int64(v));
        if (type == SQLITE_FLOAT) {
            double d = sqlite3_value_double(v);
            // A float with no fraction and a magnitude below 9.2e18 converts, so 3.0 gives 3 and
            // 3.5 fails. The bound keeps int64_t(d) inside the range of int64.
            if (d == std::floor(d) && std::fabs(d) < 9.2e18)
                return int64_t(d);
            failValue(msg::kNotInteger, valueText(v), f);
        }
        if (type == SQLITE_TEXT)
            return valueFromText(f, valueText(v));
        failValue(msg::kNotInteger, "(Blob)", f);
    case FieldType::Number:
    case FieldType::Currency:
        if (type == SQLITE_INTEGER || type == SQLITE_FLOAT)
            return sqlite3_value_double(v);
        if (type == SQLITE_TEXT)
            return valueFromText(f, valueText(v));
        failValue(msg::kNotFloat, "(Blob)", f);
    case FieldType::BCD:
        if (type == SQLITE_INTEGER)
            return Decimal{std::to_string(sqlite3_value_int64(v))};
        if (type == SQLITE_FLOAT) {
            double d = sqlite3_value_double(v);
            if (!std::isfinite(d))
                failValue(msg::kNotFloat, valueText(v), f);
            auto dec = Decimal::fromDouble(d, std::clamp(f.decimals, 0, 30));
            if (!dec)
                failValue(msg::kOutOfRange, valueText(v), f);
            return *dec;
        }
        if (type == SQLITE_TEXT)
            return valueFromText(f, valueText(v));
        failValue(msg::kNotFloat, "(Blob)", f);
    case FieldType::Logical:
        if (type == SQLITE_INTEGER)
            return sqlite3_value_int64(v) != 0;
        if (type == SQLITE_FLOAT)
            return sqlite3_value_double(v) != 0.0;
        if (type == SQLITE_TEXT)
            return valueFromText(f, valueText(v));
        failValue(msg::kNotBoolean, "(Blob)", f);
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::Timestamp:
        if (type == SQLITE_TEXT) {
            std::string s = valueText(v);
            // A 'T' at index 10 between the date and the time is replaced by a space before
            // parsing, so timestamps with either separator are accepted.
            if (f.type == FieldType::Timestamp && s.size() > 10 && s[10] == 'T')
                s[10] = ' ';
            return valueFromText(f, s);
        }
        failValue(f.type == FieldType::Date ? msg::kNotDate
                  : f.type == FieldType::Time ? msg::kNotTime
                                              : msg::kNotTimestamp,
                  valueText(v), f);
    case FieldType::Alpha:
    case FieldType::Memo:
    case FieldType::FmtMemo: {
        std::string s = valueText(v);
        // Empty text in an Alpha field is stored as Null. keyValue treats an empty Alpha key the
        // same way, so the two agree.
        if (f.type == FieldType::Alpha && s.empty())
            return Null{};
        return s;
    }
    default: {
        // Blob-like fields take SQLite's blob form of the value, whatever its storage class.
        const auto* p = static_cast<const uint8_t*>(sqlite3_value_blob(v));
        int n = sqlite3_value_bytes(v);
        return Bytes(p, p + n);
    }
    }
}

// Key values for lowerBound: the SQLite value converted to the key field's kind; nullopt when
// that is not possible (the caller then scans).
std::optional<Value> keyValue(const FieldDef& f, sqlite3_value* v)
{
    // A mismatch returns nullopt rather than failing. The caller then scans, and SQLite still
    // tests every row against the constraint because xBestIndex never sets omit.
    int type = sqlite3_value_type(v);
    if (isNumericField(f.type)) {
        if (type == SQLITE_INTEGER)
            return f.type == FieldType::Logical ? Value(sqlite3_value_int64(v) != 0) : Value(int64_t(sqlite3_value_int64(v)));
        // A float compared with a Logical key gives no key value, so that case falls back to a
        // scan.
        if (type == SQLITE_FLOAT && f.type != FieldType::Logical)
            return Value(sqlite3_value_double(v));
        return std::nullopt;
    }
    if (type != SQLITE_TEXT)
        return std::nullopt;
    std::string s = valueText(v);
    // An empty Alpha key gives nullopt because empty Alpha values are stored as Null and never
    // match.
    if (f.type == FieldType::Alpha)
        return s.empty() ? std::nullopt : std::optional<Value>(Value(s));
    if (f.type == FieldType::Date || f.type == FieldType::Time || f.type == FieldType::Timestamp) {
        // Only the exact ISO form that the column shows compares like the stored values.
        try {
            Value k = valueFromText(f, s);
            if (k.isNull())
                return std::nullopt;
            std::string back = k.kind() == Value::Kind::Date ? isoDate(k.asDate())
                             : k.kind() == Value::Kind::Time ? isoTime(k.asTime())
                                                             : isoTimestamp(k.asTimestamp());
            // Text that parses but prints back differently, for instance without leading zeros,
            // would compare differently in SQLite than the stored ISO text. It is therefore not
            // used to seek.
            if (back != s)
                return std::nullopt;
            return k;
        } catch (const Error&) {
            return std::nullopt;
        }
    }
    // Memo and blob key fields are never sought, so an equality plan on them becomes a scan.
    return std::nullopt;
}

// ---- Hashing for the in-memory indexes ---------------------------------------------------------

uint64_t mix(uint64_t x)
{
    // The xor-shifts and multiplies spread every input bit over the whole result, so nearby
    // integers land far apart in the sorted index.
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// The odd multiplier keeps the map one-to-one. Non-integral doubles in hashDouble add 2 where
// integers add 1.
uint64_t hashInt(int64_t v) { return mix(uint64_t(v) * 3 + 1); }

uint64_t hashDouble(double d)
{
    // Integral doubles hash as integers, so 5.0 and 5 share a hash just as SQLite finds them
    // equal. -0.0 hashes like 0.
    if (d == std::floor(d) && std::fabs(d) < 9.2e18)
        return hashInt(int64_t(d));
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return mix(bits * 3 + 2);
}

uint64_t hashBytes(std::string_view s, char tag)
{
    // The tag in the top byte keeps text and blob with the same bytes apart. SQLite never finds a
    // text equal to a blob.
    return mix(std::hash<std::string_view>{}(s) ^ uint64_t(uint8_t(tag)) << 56);
}

// The hash of a stored value in the form that SQLite sees; nullopt for values never equal to
// anything (null, unread blobs).
std::optional<uint64_t> hashStored(const Value& v)
{
    using K = Value::Kind;
    // These hashes must match hashProbe's for every pair SQLite calls equal, so each kind is
    // hashed in the form resultValue sends. Bool hashes as 0 or 1, and dates hash as their ISO
    // text.
    switch (v.kind()) {
    case K::Int: return hashInt(v.asInt());
    case K::Bool: return hashInt(v.asBool() ? 1 : 0);
    case K::Float: return hashDouble(v.asFloat());
    case K::Decimal: {
        const std::string& s = v.asDecimal().text;
        // This uses the same split as resultDecimal, so a decimal hashes as the integer or the
        // double that SQLite actually receives.
        if (s.find('.') == std::string::npos && s.size() <= 18)
            return hashInt(std::stoll(s));
        return hashDouble(decimalToDouble(v.asDecimal()));
    }
    case K::Text: return hashBytes(v.asText(), 'T');
    case K::Date: return hashBytes(isoDate(v.asDate()), 'T');
    case K::Time: return hashBytes(isoTime(v.asTime()), 'T');
    case K::Timestamp: return hashBytes(isoTimestamp(v.asTimestamp()), 'T');
    case K::Bytes:
        return hashBytes(std::string_view(reinterpret_cast<const char*>(v.asBytes().data()), v.asBytes().size()), 'B');
    default: return std::nullopt;
    }
}

// Hash means look up h in the index, Empty means no record can match, and Scan leaves the whole
// comparison to SQLite.
enum class Lookup { Hash, Empty, Scan };

// The hash under which a value compared for equality with a column of this field is found.
Lookup hashProbe(const FieldDef& f, sqlite3_value* v, uint64_t& h)
{
    int type = sqlite3_value_type(v);
    // NULL = anything is never true, so no record is returned.
    if (type == SQLITE_NULL)
        return Lookup::Empty;
    if (isNumericField(f.type)) {
        if (type == SQLITE_INTEGER) {
            h = hashInt(sqlite3_value_int64(v));
            return Lookup::Hash;
        }
        if (type == SQLITE_FLOAT) {
            h = hashDouble(sqlite3_value_double(v));
            return Lookup::Hash;
        }
        if (type == SQLITE_TEXT) {
            // SQLite compares text with a numeric column after making a number of it if it can.
            sqlite3_value* copy = sqlite3_value_dup(v);
            if (!copy)
                return Lookup::Scan;
            int nt = sqlite3_value_numeric_type(copy);
            Lookup r = Lookup::Empty;
            if (nt == SQLITE_INTEGER) {
                h = hashInt(sqlite3_value_int64(copy));
                r = Lookup::Hash;
            } else if (nt == SQLITE_FLOAT) {
                h = hashDouble(sqlite3_value_double(copy));
                r = Lookup::Hash;
            }
            sqlite3_value_free(copy);
            return r;
        }
        // A blob is never equal to a number.
        return Lookup::Empty;
    }
    if (isTextLikeField(f.type)) {
        // A number compared with a text-like column may be converted by SQLite's affinity rules,
        // so that case is left to a scan.
        if (type != SQLITE_TEXT)
            return Lookup::Scan;
        std::string s = valueText(v);
        h = hashBytes(s, 'T');
        return Lookup::Hash;
    }
    // Only Bytes and VarBytes remain among the hashable types, and they match only blobs.
    if (type != SQLITE_BLOB)
        return Lookup::Scan;
    h = hashBytes(std::string_view(static_cast<const char*>(sqlite3_value_blob(v)), size_t(sqlite3_value_bytes(v))), 'B');
    return Lookup::Hash;
}

// ---- The module -------------------------------------------------------------------------------

struct VTab : sqlite3_vtab {
    ModuleContext* context = nullptr;
    std::shared_ptr<SharedTable> t;
};

// The plan lives in the low byte of idxNum, the range flags in bits 8 and 9, and a hash plan's
// column from bit 16 up.
enum Plan { kScan = 0, kRowid = 1, kKeyEq = 2, kKeyRange = 3, kHashEq = 4 };
enum { kHasLower = 1 << 8, kHasUpper = 1 << 9 };

struct VCursor : sqlite3_vtab_cursor {
    SharedTable* t = nullptr;
    // pos is the current record's position and also its rowid. end is an exclusive bound, and list
    // holds the positions a hash plan visits, in order.
    uint64_t pos = 0;
    uint64_t end = 0;
    bool useList = false;
    std::vector<uint64_t> list;
    size_t listIndex = 0;
    // stopValue is compared with field 0 of each record in settle.
    int stop = 0;  // 1: stop when the first field differs from stopValue; 2: when it is greater
    Value stopValue;
    Record rec;
    uint64_t known = 0;   // records that surely exist (the table told)
    uint64_t loaded = 0;  // the fields of rec read for the current record
    bool singleFields = false;  // the table decodes single fields cheaply
    Value number;         // a decimal field read for SQLite straight from the record
    bool eof = true;

    // Reads a field of the current record when SQLite first asks for it: a statement decodes
    // only the columns it uses (an UPDATE does not even read the columns it leaves alone). A
    // table that cannot decode single fields cheaply is read whole, once per record.
    void need(size_t column)
    {
        uint64_t bit = uint64_t(1) << std::min<size_t>(column, 63);
        if (loaded & bit)
            return;
        if (singleFields) {
            t->table->readFields(pos, rec, bit);
            loaded |= bit;
        } else {
            t->table->readRecord(pos, rec, false);
            // A whole-record read marks every bit as loaded, so the other columns of this record
            // cost nothing more.
            loaded = ~uint64_t(0);
        }
    }

    // This runs after every move of the cursor and decides eof.
    void settle()
    {
        // rec may still hold the previous record, so nothing counts as loaded.
        loaded = 0;
        if (useList) {
            eof = listIndex >= list.size();
            if (!eof)
                pos = list[listIndex];
            return;
        }
        // end comes from an estimate. The table is asked how many records surely exist only when
        // pos passes the last known count.
        if (pos < end && pos >= known)
            known = t->table->recordsKnown(pos);  // now and then: the scan need not count first
        eof = pos >= end || pos >= known;
        // The key walk relies on records being sorted by field 0 after lowerBound. Stop 1 ends at
        // the first different key, and stop 2 at the first key above the upper bound. Records
        // equal to a strict upper bound are still returned, and SQLite drops them.
        if (!eof && stop) {
            need(0);
            int c = compareValues(rec[0], stopValue);
            if ((stop == 1 && c != 0) || (stop == 2 && c > 0))
                eof = true;
        }
    }
};

ModuleContext* contextOf(sqlite3_vtab* vt) { return static_cast<VTab*>(vt)->context; }

// The previous message is freed and a fresh sqlite3 copy is stored, which SQLite frees later. The
// text is also kept in the context's lastError.
int fail(sqlite3_vtab* vt, const std::string& message)
{
    sqlite3_free(vt->zErrMsg);
    vt->zErrMsg = sqlite3_mprintf("%s", message.c_str());
    contextOf(vt)->lastError = message;
    return SQLITE_ERROR;
}

// Exceptions must not unwind through SQLite's C code, so every callback that can throw runs inside
// this. Out-of-memory becomes SQLITE_NOMEM with no message.
template <class F> int guarded(sqlite3_vtab* vt, F&& f)
{
    try {
        f();
        return SQLITE_OK;
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    } catch (const std::exception& e) {
        return fail(vt, e.what());
    }
}

// Only ASCII letters are folded, which is how SQLite ignores case in identifiers.
std::string lowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

int xConnect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char** err)
{
    // Each connect takes the one table the session left in context->next. Without it the virtual
    // table is refused, and the module arguments are ignored.
    auto* context = static_cast<ModuleContext*>(aux);
    if (!context->next) {
        *err = sqlite3_mprintf("%s", "Virtuelle Tabellen werden nur von der Sitzung angelegt");
        return SQLITE_ERROR;
    }
    std::shared_ptr<SharedTable> t = std::move(context->next);
    // Resetting makes sure a later connect without a newly prepared table fails instead of reusing
    // this one.
    context->next.reset();
    std::string schema = "CREATE TABLE x(";
    std::vector<std::string> seen;
    t->columns.clear();
    for (size_t i = 0; i < t->fields.size(); ++i) {
        // Empty names become Feld<n>, and names equal apart from ASCII case get _2, _3 and so on.
        // For example, fields "Name", "name" and "" give the columns Name, name_2 and Feld3.
        std::string name = t->fields[i].name.empty() ? "Feld" + std::to_string(i + 1) : t->fields[i].name;
        std::string unique = name;
        for (int n = 2; std::find(seen.begin(), seen.end(), lowerAscii(unique)) != seen.end(); ++n)
            unique = name + "_" + std::to_string(n);
        seen.push_back(lowerAscii(unique));
        t->columns.push_back(unique);
        if (i)
            schema += ", ";
        schema += quoteIdentifier(unique) + " " + declaredType(t->fields[i]);
    }
    schema += ")";
    int rc = sqlite3_declare_vtab(db, schema.c_str());
    if (rc != SQLITE_OK) {
        *err = sqlite3_mprintf("%s", sqlite3_errmsg(db));
        return rc;
    }
    // new VTab() value-initialises the base, so zErrMsg starts null as fail expects.
    auto* v = new VTab();
    v->context = context;
    v->t = std::move(t);
    *out = v;
    return SQLITE_OK;
}

int xDisconnect(sqlite3_vtab* vt)
{
    delete static_cast<VTab*>(vt);
    return SQLITE_OK;
}

bool isBinary(const char* coll) { return !coll || sqlite3_stricmp(coll, "BINARY") == 0; }

int xBestIndex(sqlite3_vtab* vt, sqlite3_index_info* info)
{
    SharedTable& t = *static_cast<VTab*>(vt)->t;
    // If the estimate throws, n stays 1 so planning still succeeds. The order of preference below
    // is rowid, key equality, hash equality, key range and then a scan.
    double n = 1;
    try {
        n = double(std::max<uint64_t>(t.table->recordCountEstimate(), 1));
    } catch (const std::exception&) {
    }
    int rowEq = -1, keyEq = -1, keyLo = -1, keyHi = -1, hashEq = -1;
    // Only the first key field is ever sought, and only under the BINARY collation, because other
    // collations compare differently than the table's order.
    bool keyed = t.keyCount > 0 && !t.fields.empty();
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (!c.usable)
            continue;
        bool binary = isBinary(sqlite3_vtab_collation(info, i));
        // A negative column is the rowid, which is a record's position.
        if (c.iColumn < 0) {
            if (c.op == SQLITE_INDEX_CONSTRAINT_EQ && rowEq < 0)
                rowEq = i;
            continue;
        }
        const FieldDef& f = t.fields[size_t(c.iColumn)];
        if (keyed && c.iColumn == 0 && binary) {
            if (c.op == SQLITE_INDEX_CONSTRAINT_EQ && keyEq < 0)
                keyEq = i;
            if (orderedLikeSqlite(f.type)) {
                if ((c.op == SQLITE_INDEX_CONSTRAINT_GT || c.op == SQLITE_INDEX_CONSTRAINT_GE) && keyLo < 0)
                    keyLo = i;
                if ((c.op == SQLITE_INDEX_CONSTRAINT_LT || c.op == SQLITE_INDEX_CONSTRAINT_LE) && keyHi < 0)
                    keyHi = i;
            }
            continue;
        }
        // Equality on a non-key column, or on column 0 of a table without a key, may use the hash
        // index.
        if (c.op == SQLITE_INDEX_CONSTRAINT_EQ && binary && hashable(f.type) && hashEq < 0)
            hashEq = i;
    }
    double logn = std::log2(n) + 1;
    if (rowEq >= 0) {
        info->idxNum = kRowid;
        // omit is never set in these usages, so SQLite re-checks each constraint on every row it
        // gets back. A plan may therefore return more rows than match.
        info->aConstraintUsage[rowEq].argvIndex = 1;
        info->estimatedCost = 1;
        info->estimatedRows = 1;
    } else if (keyEq >= 0) {
        info->idxNum = kKeyEq;
        info->aConstraintUsage[keyEq].argvIndex = 1;
        info->estimatedCost = logn;
        info->estimatedRows = t.keyCount == 1 ? 1 : 10;
    } else if (hashEq >= 0) {
        // The column is packed above bit 16, and xFilter recovers it with idxNum >> 16.
        info->idxNum = kHashEq | (info->aConstraint[hashEq].iColumn << 16);
        info->aConstraintUsage[hashEq].argvIndex = 1;
        info->estimatedCost = 20;
        info->estimatedRows = 10;
    } else if (keyLo >= 0 || keyHi >= 0) {
        int idx = kKeyRange, arg = 1;
        if (keyLo >= 0) {
            idx |= kHasLower;
            // The lower bound takes argv slot 1 before the upper bound, and xFilter reads them in
            // the same order.
            info->aConstraintUsage[keyLo].argvIndex = arg++;
        }
        if (keyHi >= 0) {
            idx |= kHasUpper;
            info->aConstraintUsage[keyHi].argvIndex = arg++;
        }
        info->idxNum = idx;
        // With both bounds an eighth of the table is assumed, with one a third. For example, n =
        // 1024 gives log2 + 1 = 11, and both bounds cost 11 + 128 = 139 for 129 rows, against 2048
        // for a scan.
        info->estimatedCost = logn + n / (keyLo >= 0 && keyHi >= 0 ? 8 : 3);
        info->estimatedRows = int64_t(n / (keyLo >= 0 && keyHi >= 0 ? 8 : 3)) + 1;
    } else {
        info->idxNum = kScan;
        info->estimatedCost = n * 2;
        info->estimatedRows = int64_t(n);
    }
    // Every plan visits records in the table's order, which for a keyed table is the order of
    // its first key field.
    if (keyed && info->nOrderBy == 1 && info->aOrderBy[0].iColumn == 0 && !info->aOrderBy[0].desc &&
        orderedLikeSqlite(t.fields[0].type))
        info->orderByConsumed = 1;
    // Within the hash plan, one hash's entries are sorted by position, so that plan also keeps the
    // table's order.
    return SQLITE_OK;
}

int xOpen(sqlite3_vtab* vt, sqlite3_vtab_cursor** out)
{
    // The cursor holds a raw pointer because SQLite closes every cursor before it disconnects the
    // table. It starts at eof.
    auto* c = new VCursor();
    c->t = static_cast<VTab*>(vt)->t.get();
    *out = c;
    return SQLITE_OK;
}

int xClose(sqlite3_vtab_cursor* cur)
{
    delete static_cast<VCursor*>(cur);
    return SQLITE_OK;
}

const HashIndex& hashIndex(SharedTable& t, int column)
{
    // One index per column is cached in the shared table. It is rebuilt when the table's change
    // counter, this module's version or the record count differ from when it was built.
    HashIndex& ix = t.indexes[column];
    uint64_t counter = t.table->changeCounter();
    uint64_t n = t.table->recordCount();
    if (ix.valid && ix.counter == counter && ix.version == t.version && ix.count == n)
        return ix;
    // valid is cleared first, so an exception partway through the build leaves an index that will
    // be rebuilt next time.
    ix.valid = false;
    ix.entries.clear();
    ix.entries.reserve(size_t(n));
    Record r;
    uint64_t bit = uint64_t(1) << std::min(column, 63);
    for (uint64_t pos = 0; pos < n; ++pos) {
        t.table->readFields(pos, r, bit);
        // Values with no hash, such as nulls and unread blobs, are left out because they never
        // match.
        if (auto h = hashStored(r[size_t(column)]))
            ix.entries.emplace_back(*h, pos);
    }
    // Sorting by (hash, position) lets xFilter find a hash with lower_bound and yields its
    // positions in ascending order.
    std::sort(ix.entries.begin(), ix.entries.end());
    ix.entries.shrink_to_fit();
    ix.counter = counter;
    ix.version = t.version;
    ix.count = n;
    ix.valid = true;
    return ix;
}

int xFilter(sqlite3_vtab_cursor* cur, int idxNum, const char* /*idxStr*/, int argc, sqlite3_value** argv)
{
    auto* c = static_cast<VCursor*>(cur);
    return guarded(cur->pVtab, [&] {
        SharedTable& t = *c->t;
        c->useList = false;
        c->list.clear();
        c->listIndex = 0;
        c->stop = 0;
        // Every filter restarts the cursor from scratch, because SQLite may call xFilter again on
        // the same cursor with new arguments.
        c->singleFields = t.table->readsSingleFields();
        c->pos = 0;
        c->end = t.table->recordCountEstimate();
        c->known = 0;
        int plan = idxNum & 0xff;
        // An end of 0 makes settle report eof at once.
        auto empty = [&] { c->end = 0; };
        if (plan == kRowid && argc >= 1) {
            sqlite3_value* v = argv[0];
            // The numeric type converts text such as '7' to an integer. A negative value or one
            // past end matches nothing. For example, rowid = 7 with end 10 gives pos 7 and end 8.
            int type = sqlite3_value_numeric_type(v);
            if (type == SQLITE_INTEGER && sqlite3_value_int64(v) >= 0 && uint64_t(sqlite3_value_int64(v)) < c->end) {
                c->pos = uint64_t(sqlite3_value_int64(v));
                c->end = c->pos + 1;
            } else if (type == SQLITE_FLOAT) {
                // rare: let SQLite compare
            } else {
                empty();
            }
        } else if (plan == kKeyEq && argc >= 1) {
            // key = NULL is never true.
            if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
                empty();
            } else if (auto k = keyValue(t.fields[0], argv[0])) {
                // This starts at the first record whose key is not less than k. If keyValue gives
                // nothing, the cursor scans the whole table instead.
                c->pos = t.table->lowerBound(*k);
                c->stop = 1;
                c->stopValue = *k;
            }
        } else if (plan == kKeyRange) {
            int arg = 0;
            if (idxNum & kHasLower) {
                sqlite3_value* v = argv[arg++];
                if (sqlite3_value_type(v) == SQLITE_NULL)
                    empty();
                else if (auto k = keyValue(t.fields[0], v))
                    c->pos = t.table->lowerBound(*k);
            }
            // Once the lower bound has already emptied the cursor, the upper bound is not read.
            if ((idxNum & kHasUpper) && c->end) {
                sqlite3_value* v = argv[arg++];
                if (sqlite3_value_type(v) == SQLITE_NULL)
                    empty();
                else if (auto k = keyValue(t.fields[0], v)) {
                    c->stop = 2;
                    c->stopValue = *k;
                }
            }
        } else if (plan == kHashEq && argc >= 1) {
            int column = idxNum >> 16;
            uint64_t h = 0;
            Lookup l = hashProbe(t.fields[size_t(column)], argv[0], h);
            if (l == Lookup::Empty) {
                empty();
            } else if (l == Lookup::Hash) {
                const HashIndex& ix = hashIndex(t, column);
                // Pairing h with position 0 finds the first entry with that hash. Other values
                // that happen to share the hash are returned too, and SQLite drops them.
                auto lo = std::lower_bound(ix.entries.begin(), ix.entries.end(), std::make_pair(h, uint64_t(0)));
                for (auto it = lo; it != ix.entries.end() && it->first == h; ++it)
                    c->list.push_back(it->second);
                c->useList = true;
            }
        }
        c->settle();
    });
}

int xNext(sqlite3_vtab_cursor* cur)
{
    auto* c = static_cast<VCursor*>(cur);
    return guarded(cur->pVtab, [&] {
        // A hash plan walks its list, and every other plan walks positions.
        if (c->useList)
            ++c->listIndex;
        else
            ++c->pos;
        c->settle();
    });
}

int xEof(sqlite3_vtab_cursor* cur) { return static_cast<VCursor*>(cur)->eof ? 1 : 0; }

int xColumn(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int column)
{
    auto* c = static_cast<VCursor*>(cur);
    // In an UPDATE, SQLite asks for unchanged columns this way. Giving no result makes
    // sqlite3_value_nochange true for that argument in xUpdate.
    if (sqlite3_vtab_nochange(ctx))
        return SQLITE_OK;  // an UPDATE that leaves this field alone: the stored value is kept
    return guarded(cur->pVtab, [&] {
        const FieldDef& f = c->t->fields[size_t(column)];
        // A BCD field not yet loaded may be served straight from the record without decoding. When
        // readDecimalForSql gives false, the normal path runs.
        if (f.type == FieldType::BCD && !(c->loaded >> std::min(column, 63) & 1) &&
            c->t->table->readDecimalForSql(c->pos, size_t(column), c->number)) {
            resultValue(ctx, c->number);
            return;
        }
        c->need(size_t(column));
        const Value& v = c->rec[size_t(column)];
        // A blob stub stays in rec, and the blob is read only for the value handed to SQLite.
        if (v.kind() == Value::Kind::BlobStub)
            resultValue(ctx, c->t->table->readBlob(c->pos, size_t(column)));
        else
            resultValue(ctx, v);
    });
}

int xRowid(sqlite3_vtab_cursor* cur, sqlite3_int64* rowid)
{
    *rowid = sqlite3_int64(static_cast<VCursor*>(cur)->pos);
    return SQLITE_OK;
}

int xUpdate(sqlite3_vtab* vt, int argc, sqlite3_value** argv, sqlite3_int64* rowid)
{
    SharedTable& t = *static_cast<VTab*>(vt)->t;
    return guarded(vt, [&] {
        if (t.table->isReadOnly())
            throw Error(t.table->readOnlyReason());
        // A single argument is a DELETE of that rowid. It is queued, not applied.
        if (argc == 1) {
            t.deletes.push_back(uint64_t(sqlite3_value_int64(argv[0])));
            return;
        }
        // The scratch record keeps the last row's values where this one leaves a field alone;
        // those are never used.
        Record& rec = t.newScratch;
        rec.resize(t.fields.size());
        std::vector<bool>& unchanged = t.unchangedScratch;
        unchanged.assign(t.fields.size(), false);
        for (size_t i = 0; i < t.fields.size(); ++i) {
            // argv[0] is the old rowid, argv[1] the new one, and the columns start at argv[2].
            // Missing trailing arguments become empty values.
            sqlite3_value* v = int(i) + 2 < argc ? argv[i + 2] : nullptr;
            if (v && sqlite3_value_nochange(v))
                unchanged[i] = true;
            else
                rec[i] = v ? fieldValue(t.fields[i], v) : Value();
        }
        if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
            t.inserts.push_back(std::move(rec));
            *rowid = sqlite3_int64(t.table->recordCount()) + t.nextInsertRowid++;
            return;
        }
        int64_t oldRow = sqlite3_value_int64(argv[0]);
        if (sqlite3_value_type(argv[1]) != SQLITE_NULL && sqlite3_value_int64(argv[1]) != oldRow)
            throw Error("Die Satznummer (rowid) kann nicht geändert werden");
        // Unlike deletes and inserts, an update is written at once, unless it changes the key.
        t.update(uint64_t(oldRow), rec, unchanged);
    });
}

int xBegin(sqlite3_vtab* vt)
{
    // commit clears whatever an earlier transaction left, such as queued changes and undo entries,
    // so each transaction starts empty.
    static_cast<VTab*>(vt)->t->commit();
    return SQLITE_OK;
}

int xSync(sqlite3_vtab* vt)
{
    SharedTable& t = *static_cast<VTab*>(vt)->t;
    // A failure here aborts SQLite's commit and leads to xRollback. applyPending has then already
    // undone its own work and rethrown.
    return guarded(vt, [&] {
        if (t.hasPending())
            t.applyPending();
        else
            t.finishWriting();
    });
}

int xCommit(sqlite3_vtab* vt)
{
    // commit drops flush errors, so this always reports success.
    static_cast<VTab*>(vt)->t->commit();
    return SQLITE_OK;
}

int xRollback(sqlite3_vtab* vt)
{
    static_cast<VTab*>(vt)->t->rollback();
    return SQLITE_OK;
}

int xRename(sqlite3_vtab*, const char*) { return SQLITE_ERROR; }

sqlite3_module makeModule()
{
    // Version 1 offers no savepoint callbacks. xCreate shares xConnect, and xDestroy only frees
    // the connection, like xDisconnect.
    sqlite3_module m{};
    m.iVersion = 1;
    m.xCreate = xConnect;
    m.xConnect = xConnect;
    m.xBestIndex = xBestIndex;
    m.xDisconnect = xDisconnect;
    m.xDestroy = xDisconnect;
    m.xOpen = xOpen;
    m.xClose = xClose;
    m.xFilter = xFilter;
    m.xNext = xNext;
    m.xEof = xEof;
    m.xColumn = xColumn;
    m.xRowid = xRowid;
    m.xUpdate = xUpdate;
    m.xBegin = xBegin;
    m.xSync = xSync;
    m.xCommit = xCommit;
    m.xRollback = xRollback;
    m.xRename = xRename;
    return m;
}

bool sameKey(const Record& a, const Record& b, size_t keyCount)
{
    // Only the first keyCount fields are compared. The comparison stops at the end of the shorter
    // record.
    for (size_t i = 0; i < keyCount && i < a.size() && i < b.size(); ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

} // namespace

const sqlite3_module* module()
{
    // The module is built once, on first use, and the same pointer is returned for every session.
    static const sqlite3_module m = makeModule();
    return &m;
}

std::string declaredType(const FieldDef& f)
{
    // SQLite derives each column's affinity from these names: CHAR and TEXT give text, names
    // containing INT give integer, FLOAT gives real, BLOB gives none, and the rest, such as DATE,
    // MONEY or AUTOINC, give numeric.
    switch (f.type) {
    case FieldType::Alpha: return "CHAR(" + std::to_string(f.size) + ")";
    case FieldType::Short: return "SMALLINT";
    case FieldType::Long: return "INTEGER";
    case FieldType::LargeInt: return "BIGINT";
    case FieldType::AutoInc: return "AUTOINC";
    case FieldType::Number: return "FLOAT";
    case FieldType::Currency: return "MONEY";
    case FieldType::BCD: return "DECIMAL(" + std::to_string(f.size) + "," + std::to_string(f.decimals) + ")";
    case FieldType::Logical: return "BOOLEAN";
    case FieldType::Date: return "DATE";
    case FieldType::Time: return "TIME";
    case FieldType::Timestamp: return "TIMESTAMP";
    // SQLite takes a size in parentheses only at the end of a type name.
    case FieldType::Bytes: return "BYTES(" + std::to_string(f.size) + ")";
    case FieldType::VarBytes: return "VARBYTES BLOB";
    case FieldType::Memo: return "MEMO TEXT";
    case FieldType::FmtMemo: return "FMTMEMO TEXT";
    case FieldType::Blob: return "BLOB";
    case FieldType::OLE: return "OLE BLOB";
    case FieldType::Graphic: return "GRAPHIC BLOB";
    }
    // A type not listed gets no declared type.
    return "";
}

void SharedTable::clearPending()
{
    moves.clear();
    deletes.clear();
    inserts.clear();
    // Resetting the counter makes the next statement's insert rowids start again from the record
    // count.
    nextInsertRowid = 0;
}

std::string quoteIdentifier(const std::string& s)
{
    // Each double quote is doubled inside the quotes, so a"b becomes "a""b".
    std::string out = "\"";
    for (char c : s) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + '"';
}

void SharedTable::startWriting()
{
    // Writing is begun once per write phase. tableUndo records whether the table can take back its
    // own writes, which lets update and rollback skip keeping old values.
    if (!writing) {
        table->beginWrites();
        writing = true;
        tableUndo = table->canRollbackWrites();
    }
}

void SharedTable::finishWriting()
{
    if (writing) {
        writing = false;
        table->flush();
    }
}

void SharedTable::commit()
{
    clearPending();
    try {
        // Flush errors are swallowed here because xCommit has no way to report them.
        finishWriting();  // normally done when the statement synced
    } catch (...) {
    }
    undo.clear();
    undoValues.clear();
    wrote = false;
    tableUndo = false;
}

void SharedTable::update(uint64_t pos, Record& rec, const std::vector<bool>& unchanged)
{
    Table& tab = *table;
    // Raising version invalidates every cached hash index.
    ++version;
    const size_t keyCount = tab.keyFieldCount();
    uint64_t setMask = 0;  // the fields the statement sets
    bool keySet = false;
    for (size_t i = 0; i < rec.size(); ++i)
        if (!unchanged[i]) {
            setMask |= uint64_t(1) << std::min<size_t>(i, 63);
            keySet = keySet || i < keyCount;
        }
    // Usually only the set fields are read and written. A new key may move the record, and a
    // table with more fields than a mask tells apart is handled whole.
    const bool whole = keySet || rec.size() > 63;
    startWriting();
    // When the table can undo its own writes and the key stays, only the set fields are written
    // and no undo entry is kept. The record must stay at its position.
    if (tableUndo && !whole) {
        // The table takes the statement back itself if it fails: no old values to keep.
        if (tab.updateFields(pos, rec, setMask) != pos)
            throw Error(format(msg::kDamaged, {name, "Satz hat seine Position verlassen"}));
        wrote = true;
        return;
    }
    Record& old = oldScratch;  // kept between updates: no allocation per record
    if (whole) {
        tab.readRecord(pos, old, false);
        for (size_t i = 0; i < rec.size(); ++i)
            if (unchanged[i])
                rec[i] = old[i];  // a blob not read stays a stub: the stored blob is kept
    } else {
        tab.readFields(pos, old, setMask);
    }
    // A changed key is queued as a move and applied in applyPending as a delete plus an insert,
    // because the record's position may change.
    if (keySet && !sameKey(old, rec, keyCount)) {
        moves.emplace_back(pos, std::move(rec));
        return;
    }
    bool blobChanged = false;
    // Old blobs are read in full only when the statement sets some blob field, so a stub is never
    // kept as an undo value for a blob that gets overwritten.
    for (size_t i = 0; i < rec.size(); ++i)
        if (!unchanged[i] && isBlobType(fields[i].type))
            blobChanged = true;
    Undo u{Undo::Update, pos, {}, undoValues.size(), 0};
    uint64_t diffMask = 0;
    // Only fields whose value really differs get an undo value and are written. If only B is set
    // and goes from 1 to 2, one undo value (1, old B) is kept and only B is written. Setting it to
    // its old value writes nothing.
    for (size_t i = 0; i < rec.size(); ++i) {
        if (unchanged[i] || rec[i] == old[i])
            continue;
        if (blobChanged && isBlobType(fields[i].type) && old[i].kind() == Value::Kind::BlobStub)
            old[i] = tab.readBlob(pos, i);
        undoValues.emplace_back(i, std::move(old[i]));
        ++u.valueCount;
        diffMask |= uint64_t(1) << std::min<size_t>(i, 63);
    }
    if (u.valueCount == 0)
        return;
    uint64_t now;
    try {
        now = whole ? tab.updateRecord(pos, rec) : tab.updateFields(pos, rec, diffMask);
    } catch (...) {
        // The table refused the write and the record is unchanged, so the undo values just added
        // are dropped.
        undoValues.resize(u.firstValue);  // refused: the record is as it was
        throw;
    }
    u.pos = now;
    undo.push_back(std::move(u));
    if (now != pos)
        throw Error(format(msg::kDamaged, {name, "Satz hat seine Position verlassen"}));
}

void SharedTable::update(int64_t rowid, const std::vector<size_t>& set, sqlite3_value* const* values)
{
    if (table->isReadOnly())
        throw Error(table->readOnlyReason());
    // This entry point takes only the listed fields, values[i] being the value for set[i]. Every
    // other field counts as unchanged.
    Record& rec = newScratch;
    rec.resize(fields.size());
    unchangedScratch.assign(fields.size(), true);
    for (size_t i = 0; i < set.size(); ++i) {
        rec[set[i]] = fieldValue(fields[set[i]], values[i]);
        unchangedScratch[set[i]] = false;
    }
    update(uint64_t(rowid), rec, unchangedScratch);
}

void SharedTable::rollback()
{
    Table& tab = *table;
    clearPending();
    // If the table undoes its own writes, it takes back everything itself and the undo list is
    // simply dropped.
    if (tableUndo) {
        ++version;
        undo.clear();
        undoValues.clear();
        writing = false;
        tableUndo = false;
        wrote = false;
        try {
            tab.rollbackWrites();
        } catch (...) {
        }
        return;
    }
    // With no undo entries nothing changed, so only the write phase is closed.
    if (undo.empty()) {
        try {
            finishWriting();
        } catch (...) {
        }
        return;
    }
    ++version;
    // Undoing runs newest first, so each entry meets the record positions that existed when it was
    // made. Errors are ignored per entry so that the rest still run.
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
        try {
            switch (it->kind) {
            case Undo::Update: {
                Record r;
                tab.readRecord(it->pos, r, false);
                // Only the saved fields are put back into the current record before it is
                // rewritten whole.
                for (size_t k = it->firstValue; k < it->firstValue + it->valueCount; ++k)
                    r[undoValues[k].first] = std::move(undoValues[k].second);
                tab.updateRecord(it->pos, r);
                break;
            }
            case Undo::Delete: tab.insertRecord(it->old); break;
            case Undo::Insert: tab.deleteRecord(it->pos); break;
            }
        } catch (...) {
        }
    }
    undo.clear();
    undoValues.clear();
    try {
        writing = false;
        tab.flush();
    } catch (...) {
    }
}

void SharedTable::applyPending()
{
    Table& tab = *table;
    ++version;
    // The queues are taken out and cleared first, so a failure leaves nothing half-queued for a
    // later sync.
    std::vector<uint64_t> dels = std::move(deletes);
    std::vector<Record> ins = std::move(inserts);
    auto mv = std::move(moves);
    clearPending();
    bool keyed = tab.keyFieldCount() > 0;
    try {
        startWriting();
        // A new key moves the record: written as a delete and an insert, so that the positions
        // of the other changes stay valid until the deletes are done.
        for (auto& [pos, rec] : mv) {
            // The moved record's blob stubs are read now, because the delete below removes the
            // stored blobs.
            for (size_t i = 0; i < rec.size(); ++i)
                if (rec[i].kind() == Value::Kind::BlobStub)
                    rec[i] = tab.readBlob(pos, i);
            dels.push_back(pos);
            ins.push_back(std::move(rec));
        }
        // Deleting from the highest position down keeps the lower positions valid. Deleting 3 and
        // 7 removes 7 first, and record 3 is still at 3. Duplicates, such as a record both moved
        // and deleted, are removed.
        std::sort(dels.begin(), dels.end(), std::greater<>());
        dels.erase(std::unique(dels.begin(), dels.end()), dels.end());
        auto doDeletes = [&] {
            for (uint64_t pos : dels) {
                Record old;
                tab.readRecord(pos, old, true);
                tab.deleteRecord(pos);
                // The old record is kept in the undo entry so that a rollback can insert it again.
                undo.push_back({Undo::Delete, pos, std::move(old), 0, 0});
            }
        };
        auto doInserts = [&] {
            for (auto& rec : ins) {
                uint64_t pos = tab.insertRecord(rec);
                // The position the insert returns is what a rollback deletes.
                undo.push_back({Undo::Insert, pos, {}, 0, 0});
            }
        };
        // Appending leaves the positions of a table without key alone, so its deletes come
        // last; a keyed table puts records back at their key's place when undone.
        if (keyed) {
            doDeletes();
            doInserts();
        } else {
            doInserts();
            doDeletes();
        }
        finishWriting();
    } catch (...) {
        // rollback replays the undo entries of what has been done so far, and the error then goes
        // on to xSync.
        rollback();
        throw;
    }
}

} // namespace kalvio::sql::detail
