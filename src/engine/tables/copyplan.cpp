// The shape of a copy: fields, variant and code page in the target format.
#include "engine/tables/copyplan.h"

#include "engine/codepage.h"
#include "engine/dbase/dbase_internal.h"
#include "engine/error.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <set>

namespace kalvio {

namespace {

void addNumber(ValueStats& s, const std::string& text)
{
    size_t dot = text.find('.');
    int intPart = int(dot == std::string::npos ? text.size() : dot);
    int places = dot == std::string::npos ? 0 : int(text.size() - dot - 1);
    s.any = true;
    s.intWidth = std::max(s.intWidth, intPart);
    s.places = std::max(s.places, places);
}

void addValue(ValueStats& s, const Value& v)
{
    switch (v.kind()) {
    case Value::Kind::Int: addNumber(s, std::to_string(v.asInt())); break;
    case Value::Kind::Decimal: addNumber(s, v.asDecimal().text); break;
    case Value::Kind::Float: {
        double d = v.asFloat();
        if (!std::isfinite(d))
            break;  // the insert names it
        char buf[400];
        auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        if (r.ec != std::errc())
            break;
        if (auto dec = Decimal::parse(std::string_view(buf, size_t(r.ptr - buf))))
            addNumber(s, dec->text);
        break;
    }
    case Value::Kind::Timestamp: {
        int64_t rest = v.asTimestamp().ms % 1000;
        s.any = true;
        s.offSecond = s.offSecond || rest == 1 || rest == 999 || rest == -1 || rest == -999;
        break;
    }
    default: break;
    }
}

// The width of an N field with `dec` places that holds the values (at most 20, dBASE's limit;
// a value that still does not fit is refused by the insert, naming it).
int numberWidth(const ValueStats& s, int dec, int whenEmpty)
{
    if (!s.any)
        return std::max(whenEmpty, dec > 0 ? dec + 2 : 1);
    int w = s.intWidth + (dec > 0 ? dec + 1 : 0);
    w = std::max(w, dec > 0 ? dec + 2 : 1);
    return std::min(w, 20);
}

FieldDef numberField(const FieldDef& src, const ValueStats& s, int dec, int whenEmpty)
{
    FieldDef d = src;
    dec = std::clamp(dec, 0, 18);
    d.type = dec > 0 ? FieldType::BCD : FieldType::LargeInt;
    d.size = numberWidth(s, dec, whenEmpty);
    d.decimals = dec;
    d.native = "N";
    return d;
}

FieldDef withLetter(const FieldDef& src, FieldType type, const char* letter, int size = 0, int decimals = 0)
{
    FieldDef d = src;
    d.type = type;
    d.native = letter;
    d.size = size;
    d.decimals = decimals;
    return d;
}

// Whether a dBASE field keeps its letter in the target variant, with the same meaning.
bool dbaseKeeps(const FieldDef& f, const std::string& v)
{
    if (f.native.size() != 1)
        return false;
    const bool vfp = v == "vfp", d7 = v == "dbase7", fox = v == "foxpro", d4 = v == "dbase4";
    switch (f.native[0]) {
    case 'C': case 'N': case 'D': case 'L': case 'M': return true;
    case 'F': case 'G': return !v.empty() && v != "dbase3";
    case 'P': return fox || vfp;
    case 'W': case 'Y': case 'T': case 'V': case 'Q': return vfp;
    case 'B': return f.type == FieldType::Number ? vfp : (d4 || d7);
    case 'I': return f.type == FieldType::AutoInc ? vfp : (vfp || d7);
    case '+': case 'O': case '@': return d7;
    default: return false;
    }
}

// The field in a dBASE table of variant `v` (empty: dBASE III or IV) that holds the values.
FieldDef dbaseField(const FieldDef& f, const std::string& v, const ValueStats& s)
{
    const bool vfp = v == "vfp", d7 = v == "dbase7";
    switch (f.type) {
    case FieldType::Alpha: return withLetter(f, FieldType::Alpha, "C", f.size);
    case FieldType::Short: return numberField(f, s, 0, 6);
    case FieldType::Long:
        if (vfp || d7)
            return withLetter(f, FieldType::Long, "I");
        return numberField(f, s, 0, 11);
    case FieldType::AutoInc:
        if (vfp)
            return withLetter(f, FieldType::AutoInc, "I");
        if (d7)
            return withLetter(f, FieldType::AutoInc, "+");
        return numberField(f, s, 0, 11);
    case FieldType::LargeInt: return numberField(f, s, 0, 20);
    case FieldType::BCD: return numberField(f, s, f.decimals <= 18 ? f.decimals : s.places, 20);
    case FieldType::Number:
        if (vfp)
            return withLetter(f, FieldType::Number, "B", 8, std::clamp(f.decimals, 0, 18));
        if (d7)
            return withLetter(f, FieldType::Number, "O", 8);
        return numberField(f, s, std::max(s.places, f.decimals), 20);
    case FieldType::Currency:
        if (vfp)
            return withLetter(f, FieldType::Currency, "Y", 8, 4);
        return numberField(f, s, std::max(s.places, f.decimals), 20);
    case FieldType::Logical: return withLetter(f, FieldType::Logical, "L");
    case FieldType::Date: return withLetter(f, FieldType::Date, "D");
    case FieldType::Time: return withLetter(f, FieldType::Alpha, "C", 12);
    case FieldType::Timestamp:
        // Visual FoxPro reads a millisecond off a full second as that second.
        if (vfp && !s.offSecond)
            return withLetter(f, FieldType::Timestamp, "T", 8);
        if (d7)
            return withLetter(f, FieldType::Timestamp, "@", 8);
        return withLetter(f, FieldType::Alpha, "C", 23);
    case FieldType::Memo:
    case FieldType::FmtMemo: return withLetter(f, FieldType::Memo, "M");
    default: {
        FieldDef d = f;  // blobs and bytes: the creator's choice for the variant
        d.native.clear();
        return d;
    }
    }
}

// The field in a Paradox table that holds the values of a field of another format.
FieldDef paradoxField(const FieldDef& f)
{
    FieldDef d = f;
    d.native.clear();
    if (f.type == FieldType::LargeInt && f.size > 0) {
        // dBASE N(w): the smallest integer type that holds every value of that width.
        if (f.size <= 4)
            d.type = FieldType::Short;
        else if (f.size <= 9)
            d.type = FieldType::Long;
    }
    return d;
}

bool needsValues(const FieldDef& f)
{
    switch (f.type) {
    case FieldType::Short: case FieldType::Long: case FieldType::AutoInc: case FieldType::LargeInt:
    case FieldType::BCD: case FieldType::Number: case FieldType::Currency: case FieldType::Timestamp:
        return true;
    default: return false;
    }
}

std::string upperAscii(const std::string& s)
{
    std::string u = s;
    for (auto& c : u)
        c = char(std::toupper(uint8_t(c)));
    return u;
}

// Cuts whole characters off a UTF-8 name until it takes at most maxBytes in the code page.
std::string cutName(const std::string& name, const CodePage* cp, size_t maxBytes)
{
    std::string n = name, enc;
    auto size = [&](const std::string& s) {
        if (cp && cp->tryFromUtf8(s, enc))
            return enc.size();
        return s.size();
    };
    while (!n.empty() && size(n) > maxBytes) {
        size_t i = n.size() - 1;
        while (i > 0 && (uint8_t(n[i]) & 0xC0) == 0x80)
            --i;
        n.resize(i);
    }
    return n;
}

// Names the target takes: cut to its length, made unique (without regard to case) with _2, _3 …
void makeNames(CopyPlan& plan, const CodePage* cp, size_t maxBytes)
{
    std::set<std::string> used;
    for (auto& f : plan.fields) {
        std::string name = cutName(f.name, cp, maxBytes);
        for (int k = 2; used.count(upperAscii(name)); ++k) {
            std::string suffix = "_" + std::to_string(k);
            name = cutName(f.name, cp, maxBytes > suffix.size() ? maxBytes - suffix.size() : 0) + suffix;
        }
        used.insert(upperAscii(name));
        if (name != f.name) {
            plan.renamed.push_back("Feld '" + f.name + "' heißt in der Kopie '" + name + "'");
            f.name = name;
        }
    }
}

bool paradoxCodePage(const std::string& name)
{
    std::string u = upperAscii(name);
    size_t digits = u.rfind("CP", 0) == 0 ? 2 : u.rfind("WINDOWS-", 0) == 0 ? 8 : std::string::npos;
    return digits != std::string::npos && u.size() > digits &&
           std::all_of(u.begin() + long(digits), u.end(), [](char c) { return std::isdigit(uint8_t(c)); });
}

// Where the source of a copy comes from: its format (none for a CSV file), its variant and
// code page, and a way to gather what the values of the fields in `mapped` need.
struct SourceShape {
    std::optional<TableFormat> format;
    std::string variant, codePage;
    std::function<std::vector<ValueStats>(const std::vector<bool>& mapped)> valuesOf;
};

CopyPlan planFields(const std::vector<FieldDef>& fields, const SourceShape& source, TableFormat to,
                    const CreateOptions& wanted)
{
    CopyPlan plan;
    plan.options = wanted;
    if (to == TableFormat::Text) {
        plan.fields = fields;
        return plan;
    }
    const bool same = source.format == to;
    if (plan.options.variant.empty() && same)
        plan.options.variant = source.variant;
    if (plan.options.codePage.empty()) {
        const std::string& cp = source.codePage;
        bool vfp = plan.options.variant == "vfp" || plan.options.variant == "foxpro";
        if (same || (to == TableFormat::DBase && dbase::ldidForCodePage(cp, vfp) != 0) ||
            (to == TableFormat::Paradox && paradoxCodePage(cp)))
            plan.options.codePage = cp;
    }

    if (to == TableFormat::DBase && plan.options.variant.empty()) {
        // The smallest variant with a type for every field: Visual FoxPro has the integer,
        // autoincrement, currency, double, timestamp and binary ones.
        for (const auto& f : fields) {
            switch (f.type) {
            case FieldType::Long: case FieldType::AutoInc: case FieldType::Currency: case FieldType::Number:
            case FieldType::Timestamp: case FieldType::Bytes: case FieldType::VarBytes:
                plan.options.variant = "vfp";
                break;
            default: break;
            }
        }
        if (plan.options.variant == "vfp" && dbase::ldidForCodePage(plan.options.codePage, true) == 0)
            plan.options.codePage.clear();
    }

    // The fields that take their shape from the values.
    std::vector<bool> mapped(fields.size(), false);
    bool scan = false;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (to == TableFormat::DBase)
            mapped[i] = !(source.format == TableFormat::DBase && dbaseKeeps(fields[i], plan.options.variant));
        scan = scan || (mapped[i] && needsValues(fields[i]));
    }
    std::vector<ValueStats> stats(fields.size());
    if (scan)
        stats = source.valuesOf(mapped);
    stats.resize(fields.size());

    std::shared_ptr<const CodePage> cp;
    try {
        cp = CodePage::get(plan.options.codePage.empty() ? std::string("CP1252") : plan.options.codePage);
    } catch (const Error&) {
        // Mazovia and the like: names are measured in UTF-8 bytes; the creator checks them.
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        const FieldDef& f = fields[i];
        if (to == TableFormat::DBase)
            plan.fields.push_back(mapped[i] ? dbaseField(f, plan.options.variant, stats[i]) : f);
        else
            plan.fields.push_back(same ? f : paradoxField(f));
    }
    size_t maxName = to == TableFormat::Paradox ? 25 : (plan.options.variant == "dbase7" ? 31 : 10);
    makeNames(plan, cp.get(), maxName);
    return plan;
}

} // namespace

void addValueStats(ValueStats& s, const Value& v) { addValue(s, v); }

CopyPlan planCopy(Table& source, TableFormat from, TableFormat to, const CreateOptions& wanted)
{
    const auto& fields = source.fields();
    SourceShape shape{from, source.variant(), source.textCodePage(), [&](const std::vector<bool>& mapped) {
        std::vector<ValueStats> stats(fields.size());
        Record r;
        uint64_t n = source.recordCount();
        for (uint64_t i = 0; i < n; ++i) {
            source.readRecord(i, r, false);
            for (size_t k = 0; k < fields.size() && k < r.size(); ++k)
                if (mapped[k] && !r[k].isNull())
                    addValue(stats[k], r[k]);
        }
        return stats;
    }};
    return planFields(fields, shape, to, wanted);
}

CopyPlan planCopy(const std::vector<FieldDef>& fields, const std::vector<ValueStats>& stats, TableFormat to,
                  const CreateOptions& wanted)
{
    SourceShape shape{std::nullopt, {}, {}, [&](const std::vector<bool>&) { return stats; }};
    return planFields(fields, shape, to, wanted);
}

} // namespace kalvio
