// Creating a new, empty Paradox table: the .DB header, a .PX for a keyed table and a .MB when
// the table has blob fields.
#include "engine/paradox/create.h"

#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/io/file.h"
#include "engine/io/messages.h"
#include "engine/messages.h"
#include "engine/paradox/header.h"
#include "engine/paradox/paradox.h"
#include "engine/paradox/paradox_table.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace kalvio::paradox {

namespace fs = std::filesystem;

namespace {

struct Planned {
    uint8_t code = 0;
    uint8_t sizeByte = 0;
    int width = 0;
};

[[noreturn]] void unsupported(const FieldDef& f, const std::string& version)
{
    throw Error("Feldtyp von Feld '" + f.name + "' wird von Paradox " + version + " nicht unterstützt");
}

Planned planField(const FieldDef& f, int version, const std::string& versionText)
{
    bool v5 = version >= 10;
    auto blobSize = [&](int minSize) {
        int s = f.size;
        if (s < minSize || s > 250)
            s = minSize;
        return s;
    };
    Planned p;
    switch (f.type) {
    case FieldType::Alpha:
        if (f.size < 1 || f.size > 255)
            throw Error("Feld '" + f.name + "': Länge " + std::to_string(f.size) +
                        " ist für ein Paradox-Alphafeld ungültig (1 bis 255)");
        p = {kCodeAlpha, uint8_t(f.size), f.size};
        break;
    case FieldType::Short: p = {kCodeShort, 2, 2}; break;
    case FieldType::Long:
        if (v5)
            p = {kCodeLong, 4, 4};
        else
            p = {kCodeNumber, 8, 8};
        break;
    case FieldType::AutoInc:
        if (v5)
            p = {kCodeAutoInc, 4, 4};
        else
            p = {kCodeNumber, 8, 8};
        break;
    case FieldType::LargeInt:
        // 64-bit integers fit exactly only in BCD.
        if (v5)
            p = {kCodeBCD, 0, 17};
        else
            p = {kCodeNumber, 8, 8};
        break;
    case FieldType::Number: p = {kCodeNumber, 8, 8}; break;
    case FieldType::Currency: p = {kCodeCurrency, 8, 8}; break;
    case FieldType::BCD:
        if (f.decimals < 0 || f.decimals > 32)
            throw Error("Feld '" + f.name + "': " + std::to_string(f.decimals) +
                        " Nachkommastellen sind für ein BCD-Feld ungültig (0 bis 32)");
        if (v5)
            p = {kCodeBCD, uint8_t(f.decimals), 17};
        else
            p = {kCodeNumber, 8, 8};
        break;
    case FieldType::Logical:
        if (!v5)
            unsupported(f, versionText);
        p = {kCodeLogical, 1, 1};
        break;
    case FieldType::Date: p = {kCodeDate, 4, 4}; break;
    case FieldType::Time:
        if (!v5)
            unsupported(f, versionText);
        p = {kCodeTime, 4, 4};
        break;
    case FieldType::Timestamp:
        if (!v5)
            unsupported(f, versionText);
        p = {kCodeTimestamp, 8, 8};
        break;
    case FieldType::Bytes:
        if (!v5)
            unsupported(f, versionText);
        if (f.size < 1 || f.size > 255)
            throw Error("Feld '" + f.name + "': Länge " + std::to_string(f.size) +
                        " ist für ein Bytes-Feld ungültig (1 bis 255)");
        p = {kCodeBytes, uint8_t(f.size), f.size};
        break;
    case FieldType::VarBytes:
    case FieldType::Blob: {
        int s = blobSize(10);
        p = {kCodeBlob, uint8_t(s), s};
        break;
    }
    case FieldType::Memo: {
        int s = blobSize(11);
        p = {kCodeMemo, uint8_t(s), s};
        break;
    }
    case FieldType::FmtMemo: {
        int s = blobSize(11);
        p = {kCodeFmtMemo, uint8_t(s), s};
        break;
    }
    case FieldType::OLE: {
        int s = blobSize(10);
        p = {kCodeOLE, uint8_t(s), s};
        break;
    }
    case FieldType::Graphic: {
        int s = blobSize(10);
        p = {kCodeGraphic, uint8_t(s), s};
        break;
    }
    }
    return p;
}

// The number a Paradox header records for a code page ("CP1251" -> 1251); a code page without
// one cannot be a Paradox table's.
int codePageNumber(const std::string& iconvName)
{
    const std::string digits = iconvName.rfind("CP", 0) == 0 ? iconvName.substr(2) : std::string();
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        throw Error("Codeseite " + iconvName + " ist in Paradox-Tabellen nicht möglich");
    return std::stoi(digits);
}

// The binary ("ascii") sort order of the code page: keys then sort by their bytes, which is the
// order the writer keeps.
void sortOrderFor(int codePage, uint8_t& code, std::string& id)
{
    if (codePage == 1252) {
        code = 0x4C;
        id = "DBWINUS0";
    } else {
        code = 0x00;
        id = "ascii";
    }
}

// The file made whole and synced; the messages name the path as given.
void writeWhole(const fs::path& path, const std::vector<uint8_t>& bytes, bool exclusive)
{
    io::File f;
    f.create(path, exclusive ? io::File::Create::Exclusive : io::File::Create::Truncate, 0644);
    try {
        f.writeAt(0, bytes.data(), bytes.size());
        f.sync();
    } catch (const Error&) {
        const int err = f.lastError();
        f.close();
        io::removeFile(path);
        if (err)
            throw Error(io::msg::writeFailed(path.string(), err));
        throw;
    }
}

void putName(std::vector<uint8_t>& h, size_t at, const std::string& name, size_t slot)
{
    size_t n = std::min(name.size(), slot - 1);
    std::memcpy(h.data() + at, name.data(), n);
}

} // namespace

fs::path companionPath(const fs::path& db, const char* ext)
{
    // Same case style as the table's own extension: "KUNDEN.DB" -> "KUNDEN.PX".
    std::string e = db.extension().string();
    bool lower = !e.empty() && e.size() > 1 && std::islower(static_cast<unsigned char>(e[1]));
    std::string x = ext;
    if (lower)
        for (char& c : x)
            c = char(std::tolower(static_cast<unsigned char>(c)));
    fs::path p = db;
    p.replace_extension(x);
    return p;
}

std::vector<uint8_t> buildPxHeader(const std::vector<std::pair<uint8_t, uint8_t>>& keyFields, int keySize,
                                   int blockKiB, int version, uint8_t sortCode, const std::string& rawName)
{
    // The primary index has the short header without the extension.
    size_t nameSlot = version >= 12 ? 261 : 79;
    size_t keyCount = keyFields.size();
    size_t pxReal = off::kFixedEnd + 2 * keyCount + 4 + nameSlot;
    std::vector<uint8_t> x(std::max<size_t>(2048, (pxReal + 2047) / 2048 * 2048), 0);
    putLe16(&x[off::kRecordSize], uint16_t(keySize + 6));
    putLe16(&x[off::kHeaderSize], uint16_t(x.size()));
    x[off::kFileType] = kPrimaryIndex;
    x[off::kBlockSize] = uint8_t(blockKiB);
    putLe16(&x[off::kIndexRoot], 1);
    putLe16(&x[off::kFieldCount], uint16_t(keyCount));
    x[off::kSortOrder] = sortCode;
    x[off::kFileVersion] = uint8_t(version);
    putLe16(&x[0x51], uint16_t(pxReal));
    for (size_t i = 0; i < keyCount; ++i) {
        x[off::kFixedEnd + 2 * i] = keyFields[i].first;
        x[off::kFixedEnd + 2 * i + 1] = keyFields[i].second;
    }
    putName(x, off::kFixedEnd + 2 * keyCount + 4, rawName, nameSlot);
    return x;
}

std::vector<uint8_t> buildMbHeader()
{
    std::vector<uint8_t> mb(4096, 0);
    mb[0] = 0;           // header block
    putLe16(&mb[1], 1);  // 4 KiB
    putLe16(&mb[3], 1);  // modification count
    putLe16(&mb[0x0B], 0x1000);
    putLe16(&mb[0x0D], 0x1000);
    mb[0x10] = 0x10;
    putLe16(&mb[0x11], 0x40);
    putLe16(&mb[0x13], 0x800);
    return mb;
}

std::unique_ptr<Table> create(const fs::path& file, const std::vector<FieldDef>& fields, const CreateOptions& options)
{
    std::string variant = options.variant.empty() ? "7" : options.variant;
    int version;
    if (variant == "7")
        version = 12;
    else if (variant == "5")
        version = 11;
    else if (variant == "4")
        version = 9;
    else
        throw Error("Unbekannte Paradox-Version " + variant + " (7, 5 oder 4)");

    if (fields.empty())
        throw Error("Eine Tabelle braucht mindestens ein Feld");
    if (fields.size() > 255)
        throw Error("Eine Paradox-Tabelle kann höchstens 255 Felder haben");

    std::string cpName = options.codePage.empty() ? std::string("CP1252") : options.codePage;
    auto cp = CodePage::get(cpName);
    int cpNumber = codePageNumber(cp->name());

    // Key fields are the leading fields.
    size_t keyCount = 0;
    while (keyCount < fields.size() && fields[keyCount].key)
        ++keyCount;
    for (size_t i = keyCount; i < fields.size(); ++i)
        if (fields[i].key)
            throw Error("Schlüsselfelder müssen am Anfang der Tabelle stehen (Feld '" + fields[i].name + "')");

    std::vector<Planned> plan;
    std::vector<std::string> names;
    std::set<std::string> seen;
    int recordSize = 0;
    int keySize = 0;
    bool hasBlobs = false;
    for (size_t i = 0; i < fields.size(); ++i) {
        const FieldDef& f = fields[i];
        if (f.name.empty())
            throw Error("Feld " + std::to_string(i + 1) + " hat keinen Namen");
        std::string raw;
        if (!cp->tryFromUtf8(f.name, raw))
            throw Error(format(msg::kNotRepresentable, {f.name, cp->name()}));
        if (raw.size() > 25)
            throw Error("Feldname '" + f.name + "' ist zu lang (höchstens 25 Zeichen)");
        std::string upper;
        for (char c : raw)
            upper.push_back(char(std::toupper(static_cast<unsigned char>(c))));
        if (!seen.insert(upper).second)
            throw Error("Feldname '" + f.name + "' kommt mehrfach vor");
        Planned p = planField(f, version, variant);
        if (i < keyCount && (p.code == kCodeMemo || p.code == kCodeBlob || p.code == kCodeFmtMemo ||
                             p.code == kCodeOLE || p.code == kCodeGraphic || p.code == kCodeLogical ||
                             p.code == kCodeBytes))
            throw Error("Feld '" + f.name + "' kann nicht Teil des Schlüssels sein");
        if (p.code >= kCodeMemo && p.code <= kCodeGraphic)
            hasBlobs = true;
        recordSize += p.width;
        if (i < keyCount)
            keySize += p.width;
        plan.push_back(p);
        names.push_back(raw);
    }
    if (recordSize > 32 * 1024 - 6)
        throw Error("Der Datensatz ist zu lang für eine Paradox-Tabelle");

    // Smallest block size that holds a record (2 KiB at least; 4 KiB at most before version 5).
    int blockKiB = 2;
    while (blockKiB * 1024 - 6 < recordSize && blockKiB < 32)
        blockKiB *= 2;
    if (version < 10 && blockKiB > 4)
        throw Error("Der Datensatz ist zu lang für eine Paradox-" + variant + "-Tabelle");

    uint8_t sortCode;
    std::string sortId;
    sortOrderFor(cpNumber, sortCode, sortId);

    size_t nameSlot = version >= 12 ? 261 : 79;
    std::string tableName;
    if (!cp->tryFromUtf8(file.filename().string(), tableName))
        tableName = "TABLE.DB";

    // The variable part: descriptors, pointers, table name, field names, field numbers, sort id.
    size_t n = fields.size();
    size_t pos = off::kExtensionEnd;
    size_t descAt = pos;
    pos += 2 * n + 4 + 4 * n;
    size_t nameAt = pos;
    pos += nameSlot;
    size_t fieldNamesAt = pos;
    for (const auto& s : names)
        pos += s.size() + 1;
    size_t numbersAt = pos;
    pos += 2 * n;
    size_t sortAt = pos;
    pos += sortId.size() + 1;
    size_t realHeaderSize = pos;
    size_t headerSize = (realHeaderSize + 2047) / 2048 * 2048;

    std::vector<uint8_t> h(headerSize, 0);
    putLe16(&h[off::kRecordSize], uint16_t(recordSize));
    putLe16(&h[off::kHeaderSize], uint16_t(headerSize));
    h[off::kFileType] = keyCount ? kKeyedDb : kUnkeyedDb;
    h[off::kBlockSize] = uint8_t(blockKiB);
    putLe16(&h[off::kFieldCount], uint16_t(n));
    putLe16(&h[off::kKeyFieldCount], uint16_t(keyCount));
    putLe32(&h[off::kEncryption1], 0xFF00FF00u); // "the key is in the extension"
    h[off::kSortOrder] = sortCode;
    h[off::kFileVersion] = uint8_t(version);
    h[0x3E] = 0x1F;
    h[0x3F] = 0x0F;
    putLe16(&h[0x51], uint16_t(realHeaderSize));
    h[0x56] = 0x20;
    putLe16(&h[0x58], uint16_t(0x0100 | version));
    putLe16(&h[0x5A], uint16_t(0x0100 | version));
    putLe16(&h[0x64], uint16_t(n + 1));
    putLe16(&h[off::kCodePage], uint16_t(cpNumber));
    h[0x6C] = 1;
    h[0x6D] = 1;
    putLe16(&h[0x70], 1);
    for (size_t i = 0; i < n; ++i) {
        h[descAt + 2 * i] = plan[i].code;
        h[descAt + 2 * i + 1] = plan[i].sizeByte;
    }
    putName(h, nameAt, tableName, nameSlot);
    size_t p = fieldNamesAt;
    for (const auto& s : names) {
        std::memcpy(&h[p], s.data(), s.size());
        p += s.size() + 1;
    }
    for (size_t i = 0; i < n; ++i)
        putLe16(&h[numbersAt + 2 * i], uint16_t(i + 1));
    std::memcpy(&h[sortAt], sortId.data(), sortId.size());

    writeWhole(file, h, true);
    fs::path px = companionPath(file, ".PX");
    fs::path mb = companionPath(file, ".MB");
    try {
        if (keyCount) {
            std::vector<std::pair<uint8_t, uint8_t>> keyDesc;
            for (size_t i = 0; i < keyCount; ++i)
                keyDesc.emplace_back(plan[i].code, plan[i].sizeByte);
            std::string pxName;
            if (!cp->tryFromUtf8(px.filename().string(), pxName))
                pxName = "TABLE.PX";
            std::vector<uint8_t> x = buildPxHeader(keyDesc, keySize, blockKiB, version, sortCode, pxName);
            writeWhole(px, x, false);
        }
        if (hasBlobs)
            writeWhole(mb, buildMbHeader(), false);
    } catch (...) {
        io::removeFile(file);
        io::removeFile(px);
        throw;
    }
    return ParadoxTable::open(file, OpenOptions{});
}

} // namespace kalvio::paradox
