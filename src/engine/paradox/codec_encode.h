#pragma once
// Encoding engine values into Paradox field bytes (the inverse of codec.h): big-endian with the
// sign bit flipped, all-zero bytes for blank, text in the table's code page. Every check that can
// refuse a value happens here, before a write touches the file.
#include "engine/codepage.h"
#include "engine/field.h"
#include "engine/paradox/codec.h"
#include "engine/paradox/header.h"
#include "engine/value.h"

#include <cstdint>
#include <string>

namespace kalvio::paradox {

// Raw encoders (no range checks).
void encodeIntRaw(uint8_t* p, int bytes, int64_t v);
void encodeDoubleRaw(uint8_t* p, double v);
// BCD with `decimals` after the point; false when the value has too many integer digits.
bool encodeBcdRaw(uint8_t* p, int decimals, const Decimal& d);
// The 10 little-endian bytes at the end of a blob field (`p` points at the field).
void encodeBlobRef(uint8_t* p, int width, const BlobRef& r);

// Encodes `v` into the `f.width` bytes at `out` for any field that is not a blob.
// Throws Error with the field's message when the value does not fit (range, length, code page).
// `exact`: a value the field would hold only rounded or changed is refused too (else a BCD
// field rounds to its places, a date field drops a time).
void encodeField(const HeaderField& f, const FieldDef& def, const Value& v, const CodePage& cp, uint8_t* out,
                 bool exact = false);

// The bytes a blob field stores for `v` (memo text converted to the code page; a graphic gets
// its 8-byte prefix). Null or empty values give an empty string. Throws Error like encodeField.
std::string blobPayload(const HeaderField& f, const FieldDef& def, const Value& v, const CodePage& cp);

// Short text of a value for error messages.
std::string valueForMessage(const Value& v);

} // namespace kalvio::paradox
