#include "engine/codepage.h"

#include <cstring>

#include "engine/error.h"
#include "engine/messages.h"

#include <iconv.h>
#include <map>

namespace kalvio {

void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

uint32_t nextUtf8(std::string_view s, size_t& i)
{
    auto b = uint8_t(s[i]);
    int n = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (n == 0) {
        ++i;
        return b;
    }
    if (n < 0 || i + n >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    uint32_t cp = b & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
        auto c = uint8_t(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += n + 1;
    return cp;
}

std::string codePageFromUserName(const std::string& name)
{
    static const int known[] = {437, 737, 850, 852, 857, 860, 861, 863, 865, 866, 874, 932, 936, 949, 950,
                                1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};
    std::string n;
    for (char c : name)
        if (c != ' ')
            n += char(std::toupper(uint8_t(c)));
    if (n == "UTF-8" || n == "UTF8" || n == "65001" || n == "CP65001")
        return "UTF-8";
    static const std::pair<const char*, int> aliases[] = {
        {"GBK", 936}, {"GB2312", 936}, {"SHIFT_JIS", 932}, {"SJIS", 932}, {"BIG5", 950}, {"UHC", 949}};
    for (const auto& [alias, number] : aliases)
        if (n == alias)
            return "CP" + std::to_string(number);
    for (const char* prefix : {"CP", "WINDOWS-", "IBM", "MS", ""})
        if (n.rfind(prefix, 0) == 0) {
            std::string digits = n.substr(std::strlen(prefix));
            if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const int number = std::stoi(digits);
            for (int k : known)
                if (k == number)
                    return "CP" + std::to_string(k);
        }
    // Any other name iconv knows (or the Polish DOS code page the dBASE reader has) as it is.
    if (n == "MAZOVIA")
        return n;
    try {
        return CodePage::get(name)->name();
    } catch (const Error&) {
    }
    std::string list;
    for (int k : known)
        list += (list.empty() ? "" : ", ") + std::string("CP") + std::to_string(k);
    throw Error(format(msg::kUnknownCodePage, {name}) + " (bekannt: " + list +
                ", UTF-8; auch als Nummer, windows-NNNN, GBK, Shift_JIS, Big5)");
}

std::string CodePage::nameForNumber(int cp)
{
    if (cp == 65001)
        return "UTF-8";
    return "CP" + std::to_string(cp);
}

std::shared_ptr<const CodePage> CodePage::get(const std::string& name)
{
    static std::mutex m;
    static std::map<std::string, std::shared_ptr<const CodePage>> cache;
    std::lock_guard lock(m);
    auto it = cache.find(name);
    if (it != cache.end())
        return it->second;
    auto cp = std::make_shared<const CodePage>(name);
    cache[name] = cp;
    return cp;
}

CodePage::CodePage(const std::string& iconvName) : name_(iconvName)
{
    if (name_ == "UTF-8" || name_ == "UTF8") {
        utf8_ = true;
        return;
    }
    iconv_t cd = iconv_open("UTF-8", name_.c_str());
    if (cd == iconv_t(-1))
        throw Error(format(msg::kUnknownCodePage, {name_}));
    singleByte_ = true;
    for (int b = 0; b < 256 && singleByte_; ++b) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char in = char(b);
        char outBuf[16];
        char* ip = &in;
        size_t il = 1;
        char* op = outBuf;
        size_t ol = sizeof outBuf;
        size_t r = iconv(cd, &ip, &il, &op, &ol);
        if (r == size_t(-1) && errno == EINVAL) {
            singleByte_ = false; // a lead byte of a multi-byte code page
            break;
        }
        std::string s;
        if (r == size_t(-1) || op == outBuf) {
            appendUtf8(s, uint32_t(b)); // no character there: keep the byte as U+00xx
        } else {
            s.assign(outBuf, op);
        }
        decode_[b] = s;
    }
    if (singleByte_) {
        iconv_close(cd);
        for (int b = 255; b >= 0; --b) {
            size_t i = 0;
            uint32_t cp = nextUtf8(decode_[b], i);
            encode_[cp] = uint8_t(b);
        }
        return;
    }
    toUtf8Cd_ = cd;
    iconv_t back = iconv_open(name_.c_str(), "UTF-8");
    if (back == iconv_t(-1))
        throw Error(format(msg::kUnknownCodePage, {name_}));
    fromUtf8Cd_ = back;
}

CodePage::~CodePage()
{
    if (toUtf8Cd_)
        iconv_close(iconv_t(toUtf8Cd_));
    if (fromUtf8Cd_)
        iconv_close(iconv_t(fromUtf8Cd_));
}

std::string CodePage::toUtf8(std::string_view bytes) const
{
    if (utf8_)
        return std::string(bytes);
    if (singleByte_) {
        std::string out;
        out.reserve(bytes.size());
        for (unsigned char c : bytes) {
            if (c < 0x80)
                out += char(c);
            else
                out += decode_[c];
        }
        return out;
    }
    std::lock_guard lock(mutex_);
    auto cd = iconv_t(toUtf8Cd_);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    size_t i = 0;
    while (i < bytes.size()) {
        char buf[256];
        char* ip = const_cast<char*>(bytes.data() + i);
        size_t il = bytes.size() - i;
        char* op = buf;
        size_t ol = sizeof buf;
        size_t r = iconv(cd, &ip, &il, &op, &ol);
        out.append(buf, op);
        i = size_t(ip - bytes.data());
        if (r == size_t(-1) && errno != E2BIG) {
            // an invalid or cut sequence: keep the byte as U+00xx and go on
            appendUtf8(out, uint8_t(bytes[i]));
            ++i;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

bool CodePage::tryFromUtf8(std::string_view utf8, std::string& out) const
{
    out.clear();
    if (utf8_) {
        out.assign(utf8);
        return true;
    }
    if (singleByte_) {
        out.reserve(utf8.size());
        size_t i = 0;
        while (i < utf8.size()) {
            auto c = uint8_t(utf8[i]);
            if (c < 0x80 && decode_[c].size() == 1 && uint8_t(decode_[c][0]) == c) {
                out += char(c);
                ++i;
                continue;
            }
            uint32_t cp = nextUtf8(utf8, i);
            auto it = encode_.find(cp);
            if (it == encode_.end())
                return false;
            out += char(it->second);
        }
        return true;
    }
    std::lock_guard lock(mutex_);
    auto cd = iconv_t(fromUtf8Cd_);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    size_t i = 0;
    while (i < utf8.size()) {
        char buf[256];
        char* ip = const_cast<char*>(utf8.data() + i);
        size_t il = utf8.size() - i;
        char* op = buf;
        size_t ol = sizeof buf;
        size_t r = iconv(cd, &ip, &il, &op, &ol);
        out.append(buf, op);
        i = size_t(ip - utf8.data());
        if (r == size_t(-1) && errno != E2BIG)
            return false;
    }
    return true;
}

std::string CodePage::fromUtf8(std::string_view utf8) const
{
    std::string out;
    if (!tryFromUtf8(utf8, out))
        throw Error(format(msg::kNotRepresentable, {std::string(utf8), name_}));
    return out;
}

} // namespace kalvio
