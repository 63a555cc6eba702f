#pragma once
// Field values of dBASE records: decoding the bytes of a field, encoding a Value into them.
#include "engine/dbase/dbase_internal.h"

namespace kalvio::dbase {

struct DecodeContext {
    const TextCodec* codec = nullptr;
    const uint8_t* nullFlags = nullptr;  // the record's _NullFlags bytes, if the table has them
    const std::string& tableName;
    uint64_t physical = 0;               // record number in the file, for messages
};

// Decodes one field (memo fields give Null or a BlobStub). Throws Error naming the record and
// field when the bytes hold no readable value.
void decodeValue(const DecodeContext& c, const DbfField& f, const uint8_t* rec, Value& out);

// The block number of a memo field; 0 when there is none, UINT64_MAX when the bytes are no number.
uint64_t memoPointer(const DbfField& f, const uint8_t* fieldBytes);

// A decimal number field (N with places) as SQL holds it, read straight from its bytes: Int
// when the value is whole and fits, else the nearest double, Null when blank. Returns false
// for anything but plain digits with at most 15 significant places (the caller then decodes
// the field as usual; the result is the same, only slower).
bool numberForSql(const uint8_t* p, uint32_t n, Value& out);

struct EncodeContext {
    const TextCodec* codec = nullptr;
    uint8_t* nullFlags = nullptr;
    // Refuse a value the field would hold only rounded or otherwise changed, instead of
    // rounding it (copies; see Table::setExactValues).
    bool exact = false;
};

// Encodes v into the field's bytes of rec (memo fields: only the NULL bit; the caller writes
// the pointer). Throws Error with the field's message when the value does not fit.
void encodeValue(const EncodeContext& c, const DbfField& f, const Value& v, uint8_t* rec);

// Fills the bytes of a field in a new record, before any value is encoded into it.
void blankField(const DbfField& f, uint8_t* rec);

// What the bytes of a field hold when it has no value (a new record, NULL).
enum class Blank : uint8_t {
    Spaces,
    Zeros,
    Pointer,  // a memo pointer: zeros when it is a binary number, else spaces
};

// Everything the engine knows of one kind of field, in one place: its size, its empty bytes,
// and how a value is read from and written into its bytes. Adding a kind: a Kind value, the
// letters that make it in assignFieldType (dbf_header.cpp), and one entry with its two
// functions in dbf_values.cpp.
struct KindInfo {
    Kind kind;
    uint32_t width;   // the length a field of this kind must have, else it is read as raw bytes (0: any)
    Blank blank;
    bool takesText;   // text is stored as it is; other kinds take text as typed into the field
    bool readOnly;    // raw bytes, never written: a value is refused, NULL leaves them as they are
    // Decodes the field's bytes p (when the _NullFlags bit does not say NULL).
    void (*decode)(const DecodeContext& c, const DbfField& f, const uint8_t* p, Value& out);
    // Encodes a value that is not NULL (nor text, unless takesText) into the field's bytes p.
    void (*encode)(const EncodeContext& c, const DbfField& f, const Value& v, uint8_t* p);
};

const KindInfo& kindInfo(Kind kind);

} // namespace kalvio::dbase
