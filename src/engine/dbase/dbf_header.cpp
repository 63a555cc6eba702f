// The table header: version, counts, field descriptors, and what each field becomes.
#include "engine/dbase/dbase_internal.h"
#include "engine/dbase/dbf_values.h"
#include "engine/error.h"
#include "engine/messages.h"

#include <cstring>

namespace kalvio::dbase {

namespace {
// assignType is declared ahead because the public assignFieldType below calls it before its
// definition.
void assignType(DbfField& f, Family fam);

// Header integers are little-endian and are read byte by byte, so host byte order and alignment do
// not matter.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// Marked noreturn so that callers need nothing after the call.
[[noreturn]] void damaged(const std::string& table, const std::string& what)
{
    throw Error(format(msg::kDamaged, {table, what}));
}

// Decides the family from the version byte; false when it is no dBASE-family table we read.
bool familyFor(uint8_t v, Family& f)
{
    switch (v) {
    case 0x30: case 0x31: case 0x32: f = Family::VisualFoxPro; return true;
    case 0xF5: case 0xFB: f = Family::FoxPro; return true;
    case 0x04: case 0x8C: f = Family::DBase7; return true;
    case 0x8B: case 0xCB: case 0x43: case 0x63: case 0x7B: f = Family::DBase4; return true;
    case 0x03: case 0x83: f = Family::DBase3; return true;
    default: break;
    }
    // Version bytes not listed above are classified by their low three bits (3) and bit 0x08. For
    // example, 0xB3 is read as dBASE III and 0x0B as dBASE IV.
    if ((v & 0x07) == 3) {
        f = (v & 0x08) ? Family::DBase4 : Family::DBase3;
        return true;
    }
    return false;
}

} // namespace

void assignFieldType(DbfField& f, Family fam) { assignType(f, fam); }

namespace {
// Sets the kind and the FieldDef from the type letter and family. Afterwards, a fixed-width kind
// whose stored length does not match is turned into raw bytes.
void assignType(DbfField& f, Family fam)
{
    FieldDef& d = f.def;
    d.native = std::string(1, f.letter);
    d.size = 0;
    d.decimals = 0;
    const bool vfp = fam == Family::VisualFoxPro;
    const bool d7 = fam == Family::DBase7;
    switch (f.letter) {
    case 'C':
        f.kind = Kind::Char; d.type = FieldType::Alpha; d.size = int(f.length);
        break;
    case 'N':
    case 'F':
        f.kind = Kind::Numeric;
        // A number without decimals and of at most 20 digits is read as an integer. For example,
        // N(10,0) gives LargeInt; N(10,2) gives BCD with size 10 and 2 decimals; N(25,0) gives
        // BCD.
        if (f.decimals == 0 && f.length <= 20) {
            f.asInteger = true;
            d.type = FieldType::LargeInt;
        } else {
            d.type = FieldType::BCD;
            d.size = int(f.length);
            d.decimals = f.decimals;
        }
        // Without decimals, the size is the field length in both branches.
        if (f.decimals == 0)
            d.size = int(f.length);
        break;
    case 'D':
        f.kind = Kind::Date; d.type = FieldType::Date;
        break;
    case 'L':
        f.kind = Kind::Logical; d.type = FieldType::Logical;
        break;
    case 'M':
        f.kind = Kind::Memo; f.textMemo = true; d.type = FieldType::Memo;
        break;
    case 'G':
        f.kind = Kind::Memo; d.type = FieldType::Blob;
        break;
    case 'P':
        f.kind = Kind::Memo; d.type = FieldType::Graphic;
        break;
    case 'W':
        f.kind = Kind::Memo; d.type = FieldType::Blob;
        break;
    case 'B':
        // A 'B' field is a double in Visual FoxPro, and in other families except dBASE 7 when it
        // is 8 bytes long; otherwise it is a memo pointer, such as a 10-byte one.
        if (vfp || (!d7 && f.length == 8)) {
            f.kind = Kind::VfpDouble; d.type = FieldType::Number; d.decimals = f.decimals;
        } else {
            f.kind = Kind::Memo; d.type = FieldType::Blob;
        }
        break;
    case 'I':
        if (d7) {
            f.kind = Kind::D7Long;
        } else {
            f.kind = Kind::VfpInt;
            // Only Visual FoxPro marks an 'I' field auto-incrementing, through flag 0x08.
            f.autoIncrement = vfp && (f.vfpFlags & 0x08);
        }
        d.type = f.autoIncrement ? FieldType::AutoInc : FieldType::Long;
        break;
    case '+':
        f.kind = Kind::D7Long; f.autoIncrement = true; d.type = FieldType::AutoInc;
        break;
    case 'Y':
        f.kind = Kind::Currency; d.type = FieldType::Currency; d.decimals = 4;
        break;
    case 'T':
        f.kind = Kind::DateTime; d.type = FieldType::Timestamp;
        break;
    case '@':
        f.kind = Kind::D7Timestamp; d.type = FieldType::Timestamp;
        break;
    case 'O':
        f.kind = Kind::D7Double; d.type = FieldType::Number;
        break;
    case 'V':
        f.kind = Kind::VarChar; d.type = FieldType::Alpha; d.size = int(f.length);
        break;
    case 'Q':
        f.kind = Kind::VarBinary; d.type = FieldType::VarBytes; d.size = int(f.length);
        break;
    case '0':
        f.kind = Kind::NullFlags; d.type = FieldType::Bytes; d.size = int(f.length);
        break;
    default:
        f.kind = Kind::Unknown; d.type = FieldType::Bytes; d.size = int(f.length);
        break;
    }
    // Fixed-size binary kinds must have their size, or they are read as raw bytes.
    auto need = [&](uint32_t n) {
        if (f.length != n) {
            f.kind = Kind::Unknown;
            d.type = FieldType::Bytes;
            d.size = int(f.length);
        }
    };
    // Kinds with a nonzero width in kindInfo must have exactly that length. A 4-byte memo field
    // holds a binary pointer, and a length of 1 to 10 is accepted as is; any other memo length
    // differs from 10, so need(10) always turns it into raw bytes.
    if (const uint32_t width = kindInfo(f.kind).width) {
        need(width);
    } else if (f.kind == Kind::Memo) {
        if (f.length == 4)
            f.binaryPointer = true;
        else if (f.length < 1 || f.length > 10)
            need(10);
    }
    // Visual FoxPro says which fields may be NULL (flag 0x02); elsewhere blank is NULL.
    d.nullable = !vfp || (f.vfpFlags & 0x02);
}

} // namespace

// The final return covers a value outside the listed families.
std::string familyName(Family f)
{
    switch (f) {
    case Family::DBase3: return "dBASE III";
    case Family::DBase4: return "dBASE IV";
    case Family::DBase7: return "dBASE 7";
    case Family::FoxPro: return "FoxPro";
    case Family::VisualFoxPro: return "Visual FoxPro";
    }
    return "dBASE";
}

// Checks the version byte and length, reads the fixed header fields, then the field descriptors.
// It reconciles their lengths with the record length, then assigns types, hidden fields and
// _NullFlags bits. Any inconsistency throws.
DbfHeader parseHeader(const uint8_t* data, size_t size, const std::string& table)
{
    DbfHeader h;
    // Fewer than 32 bytes are rejected before any fixed header offset is read.
    if (size < 32 || !familyFor(data[0], h.family))
        throw Error(format(msg::kNotATable, {table}));
    h.version = data[0];
    h.recordCount = le32(data + 4);
    h.headerLength = le16(data + 8);
    h.recordLength = le16(data + 10);
    // Byte 15 counts as encryption only outside the FoxPro families.
    h.encrypted = data[15] != 0 && h.family != Family::VisualFoxPro && h.family != Family::FoxPro;
    h.tableFlags = data[28];
    h.ldid = data[29];
    const bool d7 = h.family == Family::DBase7;
    // dBASE 7 descriptors are 48 bytes long and start at 68; other descriptors are 32 bytes long
    // and start at 32. A dBASE III table with three fields therefore has a header of at least 32 +
    // 3·32 + 1 = 129 bytes.
    const uint32_t descSize = d7 ? 48 : 32;
    const uint32_t first = d7 ? 68 : 32;
    if (h.headerLength < first)
        damaged(table, "Kopflänge " + std::to_string(h.headerLength) + " ist zu klein");
    // Since headerLength is checked against size, every descriptor read below stays inside data.
    if (size < h.headerLength)
        damaged(table, "die Datei endet im Tabellenkopf");
    if (d7) {
        const char* p = reinterpret_cast<const char*>(data + 32);
        // strnlen keeps the driver name within its 32 bytes when no NUL ends it.
        h.driverName.assign(p, strnlen(p, 32));
    }

    // Descriptors until 0x0D (or 0x00), but never past the header length: files without a
    // terminator exist, and so do headers with property areas after it.
    uint32_t pos = first;
    // Offsets start at 1 because byte 0 of every record is the deletion flag.
    uint32_t recordOffset = 1;
    while (pos + descSize <= h.headerLength && data[pos] != 0x0D && data[pos] != 0x00) {
        DbfField f;
        const uint8_t* d = data + pos;
        size_t nameMax = d7 ? 32 : 11;
        // The name ends at the first NUL or at 11 (or 32) bytes; trailing spaces are then dropped.
        f.rawName.assign(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), nameMax));
        while (!f.rawName.empty() && f.rawName.back() == ' ')
            f.rawName.pop_back();
        // The type letter is uppercased, so lowercase letters are read like uppercase ones.
        f.letter = char(std::toupper(d[d7 ? 32 : 11]));
        f.length = d[d7 ? 33 : 16];
        f.decimals = d[d7 ? 34 : 17];
        if (!d7)
            f.vfpFlags = d[18];
        f.descriptorPos = pos;
        f.offset = recordOffset;
        recordOffset += f.length;
        h.fields.push_back(std::move(f));
        pos += descSize;
    }
    if (h.fields.size() > 2048)
        damaged(table, "zu viele Felder");

    // Record length against the fields: Clipper/FoxPro keep the high byte of a long C field's
    // length in the decimals byte; believe it only when the record length agrees.
    uint32_t sum = 1;
    for (auto& f : h.fields)
        sum += f.length;
    // For example, a C field with length 44 and decimals 1 is 44 + 256 = 300 bytes wide when the
    // record length counts it that way.
    if (sum != h.recordLength) {
        uint32_t wide = 1;
        for (auto& f : h.fields)
            wide += f.letter == 'C' ? f.length + 256u * f.decimals : f.length;
        // wide != sum holds only when some C field has a nonzero decimals byte.
        if (wide == h.recordLength && wide != sum) {
            for (auto& f : h.fields)
                if (f.letter == 'C') {
                    f.length += 256u * f.decimals;
                    f.decimals = 0;
                }
            sum = wide;
        }
    }
    // C fields never keep decimals, whether or not their length was widened.
    for (auto& f : h.fields)
        if (f.letter == 'C')
            f.decimals = 0;
    // A sum that exceeds the record length by exactly one is accepted by raising the record
    // length; any larger excess is damage.
    if (sum > h.recordLength) {
        if (sum == h.recordLength + 1)
            h.recordLength = sum;  // a record length that forgot the delete flag byte
        else
            damaged(table, "die Felder (" + std::to_string(sum) + " Bytes) passen nicht in die Satzlänge " +
                               std::to_string(h.recordLength));
    }
    if (h.recordLength == 0)
        damaged(table, "Satzlänge 0");
    // Offsets are computed again because C lengths may have been widened above.
    uint32_t off = 1;
    for (auto& f : h.fields) {
        f.offset = off;
        off += f.length;
    }

    // Types, hidden fields and the _NullFlags bits (a short-value bit, then a NULL bit).
    int bit = 0;
    for (size_t i = 0; i < h.fields.size(); ++i) {
        DbfField& f = h.fields[i];
        assignType(f, h.family);
        if (f.kind == Kind::Memo)
            h.hasMemoFields = true;
        if (f.kind == Kind::Unknown)
            h.hasUnknownTypes = true;
        // The null-flags field is recognised by the system flag 0x01 or by its name. Only the
        // first one is used, and it is never visible.
        if (f.kind == Kind::NullFlags && (f.vfpFlags & 0x01 || f.rawName == "_NullFlags")) {
            if (h.nullFlags < 0)
                h.nullFlags = int(i);
            continue;
        }
        // In Visual FoxPro, bits are given out in field order: a V or Q field gets a bit first,
        // then a nullable field gets the next one. For example, a nullable V field followed by a
        // nullable N field uses bits 0, 1 and 2.
        if (h.family == Family::VisualFoxPro) {
            if (f.kind == Kind::VarChar || f.kind == Kind::VarBinary)
                f.varBit = bit++;
            if (f.vfpFlags & 0x02)
                f.nullBit = bit++;
        }
        // In Visual FoxPro, other fields with the system flag are also left out of visible.
        if (f.vfpFlags & 0x01 && h.family == Family::VisualFoxPro)
            continue;  // other system fields stay hidden too
        h.visible.push_back(i);
    }
    if (h.nullFlags >= 0) {
        // Each byte of _NullFlags holds eight bits, so nine bits with a one-byte field are
        // reported as damage.
        if (uint32_t(bit) > h.fields[h.nullFlags].length * 8u) {
            for (auto& f : h.fields)
                f.nullBit = f.varBit = -1;
            damaged(table, "_NullFlags ist zu kurz für die Felder, die es beschreibt");
        }
    } else {
        // Without a _NullFlags field, no field has a varBit or nullBit.
        for (auto& f : h.fields)
            f.nullBit = f.varBit = -1;
    }
    return h;
}

} // namespace kalvio::dbase
