#pragma once
// Conversion between a table's code page and UTF-8. Single-byte code pages use a table built
// once from iconv, so decoding costs a lookup per byte; others go through iconv itself.
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kalvio {

class CodePage {
public:
    // A cached code page by iconv name ("CP437", "CP1252", "CP866", "CP936", "HP-ROMAN8",
    // "UTF-8"). Throws Error("Unbekannte Codeseite ...") when iconv does not know it.
    static std::shared_ptr<const CodePage> get(const std::string& iconvName);
    // The iconv name for a DOS/Windows code page number (437 -> "CP437"; 65001 -> "UTF-8").
    static std::string nameForNumber(int codePage);

    const std::string& name() const { return name_; }
    bool isSingleByte() const { return singleByte_; }

    // Never drops bytes: a byte with no character in the code page becomes U+0080..U+00FF
    // of the same number, and encodes back to the same byte.
    std::string toUtf8(std::string_view bytes) const;
    // Throws Error when a character has no byte in this code page.
    std::string fromUtf8(std::string_view utf8) const;
    bool tryFromUtf8(std::string_view utf8, std::string& out) const;

    explicit CodePage(const std::string& iconvName); // use get()
    ~CodePage();

private:
    std::string name_;
    bool singleByte_ = false;
    bool utf8_ = false;
    std::array<std::string, 256> decode_;            // single-byte: byte -> UTF-8
    std::unordered_map<uint32_t, uint8_t> encode_;   // single-byte: code point -> byte
    mutable std::mutex mutex_;
    void* toUtf8Cd_ = nullptr;                       // multi-byte: iconv handles
    void* fromUtf8Cd_ = nullptr;
};

// A code page as a user names it ("CP1251", "1251", "windows-1251", "GBK", "utf8", ...) as the
// name the table writers take ("CP1251", "CP936", "UTF-8"). Throws Error naming the code pages
// it knows when the name is none of them.
std::string codePageFromUserName(const std::string& name);

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, uint32_t cp);
// Decodes one code point at s[i], advancing i; returns 0xFFFD for malformed input.
uint32_t nextUtf8(std::string_view s, size_t& i);

} // namespace kalvio
