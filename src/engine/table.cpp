#include "engine/table.h"

#include "engine/error.h"
#include "engine/messages.h"

namespace kalvio {

uint64_t Table::lowerBound(const Value&)
{
    throw Error(msg::kNoActiveIndex);
}

uint64_t Table::updateFields(uint64_t pos, const Record& rec, uint64_t fieldMask)
{
    Record full;
    readRecord(pos, full, false);  // blobs stay stubs: updateRecord keeps them
    for (size_t i = 0; i < full.size() && i < rec.size(); ++i)
        if (maskHas(fieldMask, i))
            full[i] = rec[i];
    return updateRecord(pos, full);
}

std::optional<uint64_t> Table::findKey(const Value& v)
{
    uint64_t pos = lowerBound(v);
    if (pos >= recordCount())
        return std::nullopt;
    Record r;
    readRecord(pos, r);
    if (compareValues(r[0], v) != 0)
        return std::nullopt;
    return pos;
}

namespace {
template <class T> int cmp3(const T& a, const T& b) { return a < b ? -1 : (b < a ? 1 : 0); }

int compareDecimalText(const std::string& a, const std::string& b)
{
    bool na = !a.empty() && a[0] == '-', nb = !b.empty() && b[0] == '-';
    if (na != nb)
        return na ? -1 : 1;
    std::string_view x = na ? std::string_view(a).substr(1) : std::string_view(a);
    std::string_view y = nb ? std::string_view(b).substr(1) : std::string_view(b);
    size_t px = x.find('.'), py = y.find('.');
    std::string_view ix = x.substr(0, px), iy = y.substr(0, py);
    int r;
    if (ix.size() != iy.size())
        r = ix.size() < iy.size() ? -1 : 1;
    else {
        r = ix.compare(iy);
        if (r == 0) {
            std::string_view fx = px == std::string_view::npos ? "" : x.substr(px + 1);
            std::string_view fy = py == std::string_view::npos ? "" : y.substr(py + 1);
            r = fx.compare(fy);
        }
        r = r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    return na ? -r : r;
}
} // namespace

int compareValues(const Value& a, const Value& b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull() ? 0 : (a.isNull() ? -1 : 1);
    using K = Value::Kind;
    if (a.kind() == K::Decimal && b.kind() == K::Decimal)
        return compareDecimalText(a.asDecimal().text, b.asDecimal().text);
    if (a.kind() == K::Int && b.kind() == K::Int)
        return cmp3(a.asInt(), b.asInt());
    auto da = a.toDouble(), db = b.toDouble();
    if (da && db)
        return cmp3(*da, *db);
    if (a.kind() != b.kind())
        return cmp3(int(a.kind()), int(b.kind()));
    switch (a.kind()) {
    case K::Date: return cmp3(a.asDate(), b.asDate());
    case K::Time: return cmp3(a.asTime(), b.asTime());
    case K::Timestamp: return cmp3(a.asTimestamp(), b.asTimestamp());
    case K::Text: return cmp3(a.asText(), b.asText());
    case K::Bytes: return cmp3(a.asBytes(), b.asBytes());
    default: return 0;
    }
}

} // namespace kalvio
