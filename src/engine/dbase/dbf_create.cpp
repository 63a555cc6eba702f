// Creating a dBASE-family table from field definitions.
#include "engine/dbase/dbase.h"
#include "engine/dbase/dbase_internal.h"

#include "engine/error.h"
#include "engine/messages.h"
#include "engine/tablefile.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>

namespace kalvio::dbase {

namespace fs = std::filesystem;

namespace {

enum class Variant { DBase3, DBase4, FoxPro, Vfp, DBase7 };

// One field descriptor as it is written into the new file's header.
struct NewField {
    std::string name;     // bytes in the table's code page
    char letter = 'C';
    uint32_t length = 0;
    uint8_t decimals = 0;
    uint8_t flags = 0;    // VFP field flags
    bool autoInc = false;
};

Family familyOf(Variant v)
{
    switch (v) {
    case Variant::DBase3: return Family::DBase3;
    case Variant::DBase4: return Family::DBase4;
    case Variant::FoxPro: return Family::FoxPro;
    case Variant::Vfp: return Family::VisualFoxPro;
    case Variant::DBase7: return Family::DBase7;
    }
    return Family::DBase3;
}

const char* variantName(Variant v)
{
    switch (v) {
    case Variant::DBase3: return "dBASE III";
    case Variant::DBase4: return "dBASE IV";
    case Variant::FoxPro: return "FoxPro";
    case Variant::Vfp: return "Visual FoxPro";
    case Variant::DBase7: return "dBASE 7";
    }
    return "dBASE";
}

bool letterAllowed(Variant v, char c)
{
    switch (v) {
    case Variant::DBase3: return std::strchr("CNDLM", c) != nullptr;
    case Variant::DBase4: return std::strchr("CNFDLMBG", c) != nullptr;
    case Variant::FoxPro: return std::strchr("CNFDLMGP", c) != nullptr;
    case Variant::Vfp: return std::strchr("CNFDLMGPIYBTVQW", c) != nullptr;
    case Variant::DBase7: return std::strchr("CNFDLMBGI+@O", c) != nullptr;
    }
    return false;
}

[[noreturn]] void unsupported(const FieldDef& d, Variant v)
{
    throw Error("Feld '" + d.name + "': Feldtyp " + typeName(d.type) + " ist in " + variantName(v) +
                "-Tabellen nicht möglich");
}

bool isMemoLetter(char c, Variant v)
{
    return c == 'M' || c == 'G' || c == 'P' || c == 'W' || (c == 'B' && v != Variant::Vfp);
}

// The letter, length and decimals a field gets in the variant.
NewField newFieldFor(const FieldDef& d, Variant v)
{
    NewField s;
    const bool vfp = v == Variant::Vfp, d7 = v == Variant::DBase7;
    const bool longMemo = vfp;  // VFP memo pointers are 4 bytes
    // The field's own letter, when it means the same type here (copies between dBASE tables).
    if (d.native.size() == 1 && letterAllowed(v, d.native[0])) {
        DbfField probe;
        probe.letter = d.native[0];
        probe.length = uint32_t(std::max(0, d.size));
        probe.decimals = uint8_t(std::clamp(d.decimals, 0, 255));
        char c = probe.letter;
        if (c == 'D' || c == 'T' || c == 'Y' || c == 'B' || c == '@' || c == 'O')
            probe.length = 8;
        if (c == 'L')
            probe.length = 1;
        if (c == 'I' || c == '+')
            probe.length = 4;
        if (isMemoLetter(c, v))
            probe.length = longMemo ? 4 : 10;
        if (c == 'I' && vfp && d.type == FieldType::AutoInc)
            probe.vfpFlags = 0x08;
        assignFieldType(probe, familyOf(v));
        bool sameType = probe.def.type == d.type ||
                        ((c == 'N' || c == 'F') && (d.type == FieldType::LargeInt || d.type == FieldType::BCD));
        if (sameType && probe.kind != Kind::Unknown && (probe.length > 0 || c == 'C')) {
            s.letter = c;
            s.length = probe.length;
            s.decimals = (c == 'N' || c == 'F') ? probe.decimals : (c == 'B' && vfp ? probe.decimals : 0);
            if (c == 'C' || c == 'V' || c == 'Q') {
                if (s.length < 1 || s.length > 254)
                    throw Error("Feld '" + d.name + "': Länge " + std::to_string(d.size) + " ist nicht möglich (1 bis 254)");
            }
            if ((c == 'N' || c == 'F') && (s.length < 1 || s.length > 20 || s.decimals > 18 || (s.decimals > 0 && s.decimals + 2u > s.length)))
                throw Error("Feld '" + d.name + "': Größe " + std::to_string(d.size) + "," + std::to_string(d.decimals) +
                            " ist für ein Zahlenfeld nicht möglich");
            s.autoInc = d.type == FieldType::AutoInc;
            return s;
        }
    }
    auto number = [&](uint32_t w, uint8_t dec) {
        s.letter = 'N';
        s.length = w;
        s.decimals = dec;
    };
    switch (d.type) {
    case FieldType::Alpha:
        if (d.size < 1 || d.size > 254)
            throw Error("Feld '" + d.name + "': Länge " + std::to_string(d.size) + " ist nicht möglich (1 bis 254)");
        s.letter = 'C';
        s.length = uint32_t(d.size);
        break;
    case FieldType::Short:
        if (vfp || d7) { s.letter = 'I'; s.length = 4; } else number(6, 0);
        break;
    case FieldType::Long:
        if (vfp || d7) { s.letter = 'I'; s.length = 4; } else number(11, 0);
        break;
    case FieldType::AutoInc:
        if (vfp) { s.letter = 'I'; s.length = 4; s.flags = 0x08; s.autoInc = true; }
        else if (d7) { s.letter = '+'; s.length = 4; s.autoInc = true; }
        else number(11, 0);
        break;
    case FieldType::LargeInt:
        number(20, 0);
        break;
    case FieldType::Number:
        if (vfp) { s.letter = 'B'; s.length = 8; s.decimals = uint8_t(std::clamp(d.decimals, 0, 18)); }
        else if (d7) { s.letter = 'O'; s.length = 8; }
        else { number(20, 4); if (v != Variant::DBase3) s.letter = 'F'; }
        break;
    case FieldType::Currency:
        if (vfp) { s.letter = 'Y'; s.length = 8; s.decimals = 4; } else number(20, 4);
        break;
    case FieldType::BCD: {
        int dec = std::clamp(d.decimals, 0, 18);
        int w = d.size > 0 ? d.size + 1 + (dec ? 1 : 0) : 20;
        number(uint32_t(std::clamp(w, dec + 2, 20)), uint8_t(dec));
        break;
    }
    case FieldType::Logical:
        s.letter = 'L'; s.length = 1;
        break;
    case FieldType::Date:
        s.letter = 'D'; s.length = 8;
        break;
    case FieldType::Time:
        s.letter = 'C'; s.length = 12;
        break;
    case FieldType::Timestamp:
        if (vfp) { s.letter = 'T'; s.length = 8; }
        else if (d7) { s.letter = '@'; s.length = 8; }
        else { s.letter = 'C'; s.length = 23; }
        break;
    case FieldType::Bytes:
    case FieldType::VarBytes:
        if (!vfp)
            unsupported(d, v);
        if (d.size < 1 || d.size > 254)
            throw Error("Feld '" + d.name + "': Länge " + std::to_string(d.size) + " ist nicht möglich (1 bis 254)");
        s.letter = 'Q'; s.length = uint32_t(d.size);
        break;
    case FieldType::Memo:
    case FieldType::FmtMemo:
        s.letter = 'M';
        break;
    case FieldType::Blob:
        if (v == Variant::DBase3) unsupported(d, v);
        s.letter = vfp ? 'W' : (v == Variant::FoxPro ? 'G' : 'B');
        break;
    case FieldType::OLE:
        if (v == Variant::DBase3) unsupported(d, v);
        s.letter = 'G';
        break;
    case FieldType::Graphic:
        if (v == Variant::DBase3) unsupported(d, v);
        s.letter = vfp ? 'W' : (v == Variant::FoxPro ? 'P' : 'B');
        break;
    }
    if (isMemoLetter(s.letter, v))
        s.length = longMemo ? 4 : 10;
    return s;
}

// Encoded field names: at most maxBytes bytes, unique without regard to case.
std::vector<std::string> fieldNames(const std::vector<FieldDef>& fields, const TextCodec& codec, size_t maxBytes)
{
    std::vector<std::string> out;
    std::set<std::string> used;
    for (const auto& f : fields) {
        if (f.name.empty())
            throw Error("Ein Feld hat keinen Namen");
        std::string enc;
        if (!codec.encode(f.name, enc))
            throw Error(format(msg::kNotRepresentable, {f.name, codec.name()}));
        if (enc.find('\0') != std::string::npos)
            throw Error("Feldname '" + f.name + "' ist ungültig");
        if (enc.size() > maxBytes) {
            // Cut whole characters off the UTF-8 name until it fits.
            std::string name = f.name;
            while (!name.empty()) {
                size_t i = name.size() - 1;
                while (i > 0 && (uint8_t(name[i]) & 0xC0) == 0x80)
                    --i;
                name.resize(i);
                codec.encode(name, enc);
                if (enc.size() <= maxBytes)
                    break;
            }
        }
        std::string key;
        for (char c : enc)
            key += char(std::toupper(uint8_t(c)));
        for (int k = 2; used.count(key); ++k) {
            std::string suffix = "_" + std::to_string(k);
            std::string base = enc.substr(0, std::min(enc.size(), maxBytes - suffix.size()));
            key.clear();
            for (char c : base + suffix)
                key += char(std::toupper(uint8_t(c)));
            if (!used.count(key))
                enc = base + suffix;
        }
        used.insert(key);
        out.push_back(enc);
    }
    return out;
}

void putLe16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void putLe32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }

} // namespace

std::unique_ptr<Table> create(const fs::path& file, const std::vector<FieldDef>& fields, const CreateOptions& options)
{
    if (fields.empty())
        throw Error("Eine Tabelle braucht mindestens ein Feld");
    bool anyMemo = std::any_of(fields.begin(), fields.end(), [](const FieldDef& f) { return isBlobType(f.type); });
    Variant v;
    std::string vn = options.variant;
    for (auto& c : vn)
        c = char(std::tolower(uint8_t(c)));
    if (vn.empty())
        v = anyMemo ? Variant::DBase4 : Variant::DBase3;
    else if (vn == "dbase3")
        v = Variant::DBase3;
    else if (vn == "dbase4")
        v = Variant::DBase4;
    else if (vn == "foxpro")
        v = Variant::FoxPro;
    else if (vn == "vfp")
        v = Variant::Vfp;
    else if (vn == "dbase7")
        v = Variant::DBase7;
    else
        throw Error("Unbekannte dBASE-Variante " + options.variant);

    const std::string cpName = options.codePage.empty() ? "CP1252" : options.codePage;
    TextCodec codec = TextCodec::forName(cpName);
    const bool d7 = v == Variant::DBase7, vfp = v == Variant::Vfp;
    const bool fox = v == Variant::FoxPro || vfp;

    std::vector<NewField> newFields;
    std::vector<std::string> names = fieldNames(fields, codec, d7 ? 31 : 10);
    bool memo = false, autoInc = false, varFields = false;
    int bits = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        NewField s = newFieldFor(fields[i], v);
        s.name = names[i];
        if (isMemoLetter(s.letter, v))
            memo = true;
        if (vfp) {
            if (s.letter == 'V' || s.letter == 'Q') {
                varFields = true;
                ++bits;
            }
            if (fields[i].nullable && !s.autoInc) {
                s.flags |= 0x02;
                ++bits;
            }
            if (s.letter == 'Q' || s.letter == 'W' || s.letter == 'G' || s.letter == 'P')
                s.flags |= 0x04;
            if (s.autoInc) {
                s.flags |= 0x0C;
                autoInc = true;
            }
        }
        newFields.push_back(s);
    }
    if (vfp && bits > 0) {
        NewField nullFlags;
        nullFlags.name = "_NullFlags";
        nullFlags.letter = '0';
        nullFlags.length = uint32_t((bits + 7) / 8);
        nullFlags.flags = 0x05;
        newFields.push_back(nullFlags);
    }

    uint32_t recordLength = 1;
    for (auto& s : newFields)
        recordLength += s.length;
    if (recordLength > 65535)
        throw Error("Die Datensätze wären länger als 65535 Bytes");
    const uint32_t descSize = d7 ? 48 : 32;
    const uint32_t first = d7 ? 68 : 32;
    const uint32_t headerLength = first + descSize * uint32_t(newFields.size()) + 1 + (vfp ? 263 : 0);
    if (headerLength > 65535)
        throw Error("Zu viele Felder für eine dBASE-Tabelle");

    std::vector<uint8_t> h(headerLength + 1, 0);
    uint8_t version = 0x03;
    switch (v) {
    case Variant::DBase3: version = memo ? 0x83 : 0x03; break;
    case Variant::DBase4: version = memo ? 0x8B : 0x03; break;
    case Variant::FoxPro: version = memo ? 0xF5 : 0x03; break;
    case Variant::Vfp: version = varFields ? 0x32 : (autoInc ? 0x31 : 0x30); break;
    case Variant::DBase7: version = memo ? 0x8C : 0x04; break;
    }
    h[0] = version;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    h[1] = uint8_t(fox ? tm.tm_year % 100 : tm.tm_year);
    h[2] = uint8_t(tm.tm_mon + 1);
    h[3] = uint8_t(tm.tm_mday);
    putLe16(&h[8], headerLength);
    putLe16(&h[10], recordLength);
    h[28] = uint8_t(vfp && memo ? 0x02 : 0x00);
    h[29] = ldidForCodePage(codec.name(), fox);
    if (d7) {
        std::string drv = driverNameForCodePage(codec.name());
        std::memcpy(&h[32], drv.data(), std::min<size_t>(drv.size(), 32));
    }
    uint32_t pos = first, offset = 1;
    for (const auto& s : newFields) {
        uint8_t* d = &h[pos];
        std::memcpy(d, s.name.data(), s.name.size());
        if (d7) {
            d[32] = uint8_t(s.letter);
            d[33] = uint8_t(s.length);
            d[34] = s.decimals;
            if (s.autoInc)
                putLe32(d + 42, 1);
        } else {
            d[11] = uint8_t(s.letter);
            if (fox)
                putLe32(d + 12, offset);
            d[16] = uint8_t(s.length);
            d[17] = s.decimals;
            if (vfp) {
                d[18] = s.flags;
                if (s.autoInc) {
                    putLe32(d + 19, 1);
                    d[23] = 1;
                }
            }
        }
        offset += s.length;
        pos += descSize;
    }
    h[pos] = 0x0D;
    h[headerLength] = 0x1A;

    // The memo file first: a table that names a memo file must find it.
    std::unique_ptr<RandomFile> memoFile;
    fs::path memoPath;
    if (memo) {
        std::string ext = file.extension().string();
        bool lower = !ext.empty() && std::islower(uint8_t(ext.back()));
        std::string mext = fox ? ".FPT" : ".DBT";
        if (lower)
            for (auto& c : mext)
                c = char(std::tolower(uint8_t(c)));
        memoPath = file;
        memoPath.replace_extension(mext);
        if (auto existing = findCompanion(file, fox ? ".FPT" : ".DBT"))
            memoPath = *existing;
        memoFile = createDiskFile(memoPath);
        MemoFile::initialize(*memoFile, fox ? MemoStyle::Fpt : (v == Variant::DBase3 ? MemoStyle::Dbt3 : MemoStyle::Dbt4),
                             file.stem().string());
    }
    std::unique_ptr<RandomFile> dbf;
    try {
        dbf = createDiskFile(file);
        dbf->writeAt(0, h.data(), h.size());
    } catch (...) {
        std::error_code ec;
        if (dbf)
            fs::remove(file, ec);
        if (memo)
            fs::remove(memoPath, ec);
        throw;
    }
    // Opened as any table is: the files written here are closed first.
    dbf.reset();
    memoFile.reset();
    OpenOptions oo;
    oo.codePageOverride = codec.name();
    return open(file, oo);
}

} // namespace kalvio::dbase
