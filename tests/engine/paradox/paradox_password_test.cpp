// The password checksum of encrypted Paradox tables: known pairs from the corpus, agreement with
// Debian's pxlib (an independent reader, called as a black box) over many passwords, and the
// password check when opening: wrong passwords are asked for again, then refused; passwords
// are checked as bytes of the table's code page.
#include "paradox_test_util.h"

#include "engine/paradox/crypt.h"
#include "support/corpus.h"


// pxlib's checksum function (package pxlib-dev); it takes a NUL-terminated password of at
// most 256 bytes.
extern "C" unsigned long px_passwd_checksum(const char* password);

using namespace kalvio;
using namespace pxtest;

namespace {

uint32_t pxlibChecksum(const std::string& password)
{
    return uint32_t(px_passwd_checksum(password.c_str()));
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace

TEST(ParadoxPassword, KnownChecksums)
{
    struct Case {
        std::string password;
        uint32_t checksum;
    } cases[] = {
        // The corpus's encrypted tables (see PROVENANCE.md).
        {"123", 0x0A25E09Au},
        {"rparadox", 0x8848F16Eu},
        // Passwords whose checksum would have an upper half of 0: it is stored as 1.
        {"IZI", 0x0001D410u},
        {"DIeTC", 0x0001E360u},
        {"gLfKS7xy", 0x0001F7E0u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.password));
        EXPECT_EQ(paradox::passwordChecksum(c.password), c.checksum);
        EXPECT_EQ(pxlibChecksum(c.password), c.checksum);
    }
}

TEST(ParadoxPassword, AgreesWithPxlib)
{
    // Random passwords of every length up to one cipher chunk (256 bytes, as far as pxlib
    // goes), most of them of the lengths people use, with any byte but NUL.
    std::mt19937 gen(20261212);
    std::vector<std::string> passwords;
    auto randomPassword = [&](size_t length) {
        std::string p(length, ' ');
        for (auto& c : p)
            c = char(1 + gen() % 255);
        return p;
    };
    for (size_t length = 1; length <= 256; ++length)
        passwords.push_back(randomPassword(length));
    for (int i = 0; i < 500; ++i)
        passwords.push_back(randomPassword(1 + gen() % 20));
    // Patterns: one byte repeated, a short password and its doubled form (which fill the
    // first buffer alike), printable passwords that differ in one character or in case.
    for (int b : {1, 0x20, 0x41, 0x7F, 0x80, 0xFE, 0xFF})
        for (size_t length : {1u, 2u, 3u, 15u, 16u, 128u, 255u, 256u})
            passwords.push_back(std::string(length, char(b)));
    for (const char* p : {"ab", "abab", "abc", "abcabc", "Paradox", "paradox", "PARADOX", "paradoy",
                          "1234567890ABCDE", "1234567890ABCDEF", " ", "geheim!", "Kennwort 2026"})
        passwords.push_back(p);

    int mismatches = 0;
    for (const auto& p : passwords) {
        const uint32_t ours = paradox::passwordChecksum(p), theirs = pxlibChecksum(p);
        EXPECT_EQ(ours, theirs) << "password " << hex(p) << " (" << p.size() << " bytes)";
        EXPECT_NE(ours >> 16, 0u);
        if (ours != theirs && ++mismatches > 10)
            break;
    }
}

TEST(ParadoxPassword, EmptyAndOverlongPasswords)
{
    // 0 marks a table without encryption, so an empty password never opens an encrypted one.
    EXPECT_EQ(paradox::passwordChecksum(""), 0u);
    // Bytes beyond the first 256 do not count.
    std::mt19937 gen(5);
    std::string p(256, ' ');
    for (auto& c : p)
        c = char(1 + gen() % 255);
    const uint32_t sum = paradox::passwordChecksum(p);
    EXPECT_EQ(sum, pxlibChecksum(p));
    for (const std::string& tail : {std::string("x"), std::string(300, 'y')})
        EXPECT_EQ(paradox::passwordChecksum(p + tail), sum);
}

namespace {

struct Encrypted {
    const char* path;
    const char* password;
};

const Encrypted kEncrypted[] = {
    {"paradoxdriver/encrypt/encrypted.db", "123"},
    {"paradoxdriver/encrypt/encrypted35.db", "123"},
    {"paradoxdriver/encrypt/encryptedmemo.db", "123"},
    {"Rparadox/extdata/TypSammlung_encrypted.DB", "rparadox"},
    {"Rparadox/extdata/empty_encrypted.db", "rparadox"},
};

// A dialog that answers with the given passwords in turn, then gives up; it records the
// retry flag of every question.
OpenOptions answering(std::vector<std::string> answers, std::vector<bool>& retries)
{
    OpenOptions o;
    auto next = std::make_shared<size_t>(0);
    o.password = [answers, next, &retries](const std::string&, bool retry) -> std::optional<std::string> {
        retries.push_back(retry);
        if (*next >= answers.size())
            return std::nullopt;
        return answers[(*next)++];
    };
    return o;
}

std::string fileName(const std::string& rel)
{
    return fs::path(rel).filename().string();
}

} // namespace

TEST(ParadoxPassword, WrongPasswordIsAskedAgainThenRefused)
{
    KALVIO_NEED_CORPUS();
    for (const auto& e : kEncrypted) {
        const std::string right = e.password;
        const std::string other = right == "123" ? "rparadox" : "123";
        for (const std::string& wrong : {right + "4", right.substr(0, right.size() - 1), " " + right,
                                         std::string("Rparadox"), other, std::string()}) {
            SCOPED_TRACE(std::string(e.path) + " with '" + wrong + "'");
            std::vector<bool> retries;
            try {
                openCorpus(e.path, answering({wrong}, retries));
                ADD_FAILURE() << "opened with a wrong password";
            } catch (const PasswordError& err) {
                EXPECT_EQ(std::string(err.what()), "Ungültiges Paßwort für Tabelle " + fileName(e.path));
            }
            EXPECT_EQ(retries, (std::vector<bool>{false, true}));
        }
    }
}

TEST(ParadoxPassword, RightPasswordOpens)
{
    KALVIO_NEED_CORPUS();
    for (const auto& e : kEncrypted) {
        SCOPED_TRACE(e.path);
        // At once.
        std::vector<bool> retries;
        std::unique_ptr<Table> t;
        EXPECT_NO_THROW(t = openCorpus(e.path, answering({e.password}, retries)));
        EXPECT_EQ(retries, std::vector<bool>{false});
        // After two wrong tries.
        retries.clear();
        EXPECT_NO_THROW(t = openCorpus(e.path, answering({"falsch", "auch falsch", e.password}, retries)));
        EXPECT_EQ(retries, (std::vector<bool>{false, true, true}));
        ASSERT_TRUE(t);
        if (t->recordCount() > 0) {
            Record r;
            EXPECT_NO_THROW(t->readRecord(0, r, true));
        }
    }
}

namespace {

uint32_t le32At(const std::vector<uint8_t>& b, size_t off)
{
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

void putLe32(std::vector<uint8_t>& b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + size_t(i)] = uint8_t(v >> (8 * i));
}

// Re-enciphers a copied encrypted table (and its .MB, if given) under the key of another
// password, as if it had been protected with that password.
void rekey(const fs::path& db, const fs::path& mb, uint32_t newKey)
{
    auto bytes = readFile(db);
    ASSERT_GE(bytes.size(), 0x60u);
    const bool extended = bytes[0x39] >= 5;
    const uint32_t oldKey = extended ? le32At(bytes, 0x5C) : le32At(bytes, 0x25);
    ASSERT_NE(oldKey, 0u);
    const size_t headerSize = size_t(bytes[2]) | size_t(bytes[3]) << 8;
    const size_t blockSize = size_t(bytes[5]) * 1024;
    uint32_t n = 1;
    for (size_t off = headerSize; off + blockSize <= bytes.size(); off += blockSize, ++n) {
        paradox::decryptBlock(bytes.data() + off, blockSize, oldKey, n);
        paradox::encryptBlock(bytes.data() + off, blockSize, newKey, n);
    }
    for (size_t off : {size_t(0x25), size_t(0x5C)})
        if (le32At(bytes, off) == oldKey)
            putLe32(bytes, off, newKey);
    writeFile(db, bytes);
    if (!mb.empty()) {
        auto blob = readFile(mb);
        paradox::decryptMb(blob.data(), blob.size() / 256 * 256, oldKey);
        paradox::encryptMb(blob.data(), blob.size() / 256 * 256, newKey);
        writeFile(mb, blob);
    }
}

} // namespace

TEST(ParadoxPassword, PasswordIsCheckedInTheTablesCodePage)
{
    KALVIO_NEED_CORPUS();
    // The same typed password (UTF-8) stands for different bytes in a DOS table (no code page
    // in the header: 437) and in a Windows table (1252).
    struct Case {
        std::vector<std::string> files;   // .DB first, then its .MB, if any
        std::string password;             // as typed (UTF-8)
        std::string bytes;                // as the table's code page has it
        std::string plainTwin;            // the same table without a password, if the corpus has it
    } cases[] = {
        {{"paradoxdriver/encrypt/encrypted35.db"}, "Größe", "Gr\x94\xE1" "e", ""},
        {{"Rparadox/extdata/TypSammlung_encrypted.DB", "Rparadox/extdata/TypSammlung_encrypted.MB"},
         "Größe", "Gr\xF6\xDF" "e", "Rparadox/extdata/TypSammlung.DB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files.front());
        TempDir dir;
        const fs::path db = dir.copy(c.files);
        const fs::path mb = c.files.size() > 1 ? dir.path() / fs::path(c.files[1]).filename() : fs::path();
        const uint32_t key = paradox::passwordChecksum(c.bytes);
        ASSERT_EQ(key, pxlibChecksum(c.bytes));
        ASSERT_NE(key, paradox::passwordChecksum(c.password));   // the UTF-8 bytes differ
        rekey(db, mb, key);

        std::vector<bool> retries;
        std::unique_ptr<Table> t;
        ASSERT_NO_THROW(t = paradox::open(db, answering({c.password}, retries)));
        EXPECT_EQ(retries, std::vector<bool>{false});
        if (!c.plainTwin.empty()) {
            auto plain = openCorpus(c.plainTwin);
            ASSERT_EQ(plain->recordCount(), t->recordCount());
            Record rp, re;
            for (uint64_t i = 0; i < plain->recordCount(); ++i) {
                plain->readRecord(i, rp, true);
                t->readRecord(i, re, true);
                EXPECT_EQ(rp, re) << "record " << i;
            }
        } else {
            EXPECT_EQ(cell(*t, 1, "B"), "Test2");
        }
        // The old password, near misses and a character the code page lacks are all wrong.
        for (const std::string& wrong : {std::string("123"), std::string("rparadox"), std::string("Grösse"),
                                         std::string("Größe\u2713"), std::string("Gr\xC3\xB6\xC3\x9F" "e ")}) {
            SCOPED_TRACE(wrong);
            retries.clear();
            EXPECT_THROW(paradox::open(db, answering({wrong}, retries)), PasswordError);
            EXPECT_EQ(retries, (std::vector<bool>{false, true}));
        }
    }
}
