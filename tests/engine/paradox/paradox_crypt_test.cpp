// Password-protected tables: the password dialog's protocol, decryption of data blocks and of
// the .MB file, checked against plain twins and known content.
#include "paradox_test_util.h"

#include "engine/messages.h"
#include "engine/paradox/crypt.h"
#include "support/corpus.h"

using namespace kalvio;
using namespace pxtest;

// Record counts are asserted equal first, so one loop bounded by the plain table's count reads
// both tables; because ASSERT returns from the test body, a mismatch also skips any twins after
// it.
TEST(ParadoxCrypt, EncryptedTablesEqualTheirPlainTwins)
{
    KALVIO_NEED_CORPUS();
    struct Twin {
        const char* plain;
        const char* encrypted;
        const char* password;
    } twins[] = {
        {"Rparadox/extdata/TypSammlung.DB", "Rparadox/extdata/TypSammlung_encrypted.DB", "rparadox"},
        {"Rparadox/extdata/empty.db", "Rparadox/extdata/empty_encrypted.db", "rparadox"},
    };
    // Each twin is checked under its own trace, and every record of the encrypted table must
    // compare equal to the record at the same index in its plain twin.
    for (const auto& tw : twins) {
        SCOPED_TRACE(tw.encrypted);
        auto p = openCorpus(tw.plain);
        auto e = openCorpus(tw.encrypted, withPassword(tw.password));
        ASSERT_EQ(p->recordCount(), e->recordCount());
        Record rp, re;
        for (uint64_t i = 0; i < p->recordCount(); ++i) {
            p->readRecord(i, rp, true);
            e->readRecord(i, re, true);
            EXPECT_EQ(rp, re) << "record " << i;
        }
    }
}

TEST(ParadoxCrypt, KnownContentOfEncryptedTables)
{
    KALVIO_NEED_CORPUS();
    struct Cell {
        const char* path;
        const char* password;
        uint64_t row;
        const char* field;
        const char* expected;
    } cells[] = {
        {"paradoxdriver/encrypt/encrypted.db", "123", 0, "Id", "1"},
        {"paradoxdriver/encrypt/encrypted.db", "123", 0, "Text", "Value 1"},
        {"paradoxdriver/encrypt/encrypted.db", "123", 2, "Text", "Value 3"},
        {"paradoxdriver/encrypt/encrypted.db", "123", 3, "Id", "4"},
        {"paradoxdriver/encrypt/encrypted.db", "123", 3, "Text", "Last one"},
        {"paradoxdriver/encrypt/encrypted35.db", "123", 0, "A", "1"},
        {"paradoxdriver/encrypt/encrypted35.db", "123", 0, "B", "Test 1"},
        {"paradoxdriver/encrypt/encrypted35.db", "123", 1, "A", "2"},
        {"paradoxdriver/encrypt/encrypted35.db", "123", 1, "B", "Test2"},
        {"Rparadox/extdata/TypSammlung_encrypted.DB", "rparadox", 2, "Memo",
         "Dies ist eine Memo im 'Fünften Datensat'"},
    };
    // Each cell opens its table again, and rows are counted from zero: row 2 of encrypted.db reads
    // "Value 3".
    for (const auto& c : cells) {
        SCOPED_TRACE(std::string(c.path) + " row " + std::to_string(c.row) + " " + c.field);
        auto t = openCorpus(c.path, withPassword(c.password));
        EXPECT_EQ(cell(*t, c.row, c.field), c.expected);
    }
    // Large memos in an encrypted .MB: every 256-byte chunk of the file is enciphered.
    auto memo = openCorpus("paradoxdriver/encrypt/encryptedmemo.db", withPassword("123"));
    // Reading a record yields only a blob stub whose size is the memo length; readBlob then reads
    // the text itself, which is where the .MB deciphering is exercised.
    Record r;
    memo->readRecord(0, r);
    EXPECT_EQ(r[0].asBlobStub().size, 55855);
    memo->readRecord(1, r);
    EXPECT_EQ(r[0].asBlobStub().size, 494832);
    std::string text = memo->readBlob(0, 0).asText();
    EXPECT_EQ(text.substr(0, 27), " The PARADOX File Structure");
    EXPECT_NE(text.find("Randy Beck"), std::string::npos);
    // The text must hold no NUL byte, so a chunk read as zeros or wrongly deciphered would likely
    // show up here.
    EXPECT_EQ(text.find('\0'), std::string::npos);
    std::string big = memo->readBlob(1, 0).asText();
    // The text of record 1 must be at least as long as its stub's size of 494832 bytes.
    EXPECT_GE(big.size(), 494832u);
    EXPECT_EQ(big.find('\0'), std::string::npos);
}

// The callback receives the table's file name and a retry flag; returning nullopt means the user
// cancelled.
TEST(ParadoxCrypt, PasswordProtocol)
{
    KALVIO_NEED_CORPUS();
    const char* path = "paradoxdriver/encrypt/encrypted.db";
    // No way to ask: the table cannot be opened.
    try {
        openCorpus(path);
        FAIL();
    } catch (const PasswordError& e) {
        EXPECT_STREQ(e.what(), "Tabelle encrypted.db ist durch ein Paßwort geschützt");
    }
    // The user cancels the dialog.
    std::vector<bool> retries;
    OpenOptions cancel;
    cancel.password = [&](const std::string& name, bool retry) -> std::optional<std::string> {
        EXPECT_EQ(name, "encrypted.db");
        retries.push_back(retry);
        return std::nullopt;
    };
    EXPECT_THROW(openCorpus(path, cancel), PasswordError);
    // A cancel on the first ask ends the open after exactly one call, made with retry false.
    EXPECT_EQ(retries, std::vector<bool>{false});
    // An empty answer is wrong: the dialog comes again with the retry flag, then the user gives up.
    retries.clear();
    OpenOptions empty;
    empty.password = [&](const std::string&, bool retry) -> std::optional<std::string> {
        retries.push_back(retry);
        if (retry)
            return std::nullopt;
        // The first answer is an empty string, and its rejection shows as a second call with retry
        // true; the cancel on that call then gives the "invalid password" message.
        return std::string();
    };
    try {
        openCorpus(path, empty);
        FAIL();
    } catch (const PasswordError& e) {
        EXPECT_STREQ(e.what(), "Ungültiges Paßwort für Tabelle encrypted.db");
    }
    EXPECT_EQ(retries, (std::vector<bool>{false, true}));
    // OK after a retry opens the table.
    retries.clear();
    OpenOptions second;
    second.password = [&](const std::string&, bool retry) -> std::optional<std::string> {
        retries.push_back(retry);
        // Trace: the first call gets "" and fails, the second gets "123" and the open succeeds
        // after two calls.
        return std::string(retry ? "123" : "");
    };
    auto t = openCorpus(path, second);
    EXPECT_EQ(retries, (std::vector<bool>{false, true}));
    EXPECT_EQ(cell(*t, 1, "Text"), "Value 2");
    // Plain tables never ask.
    OpenOptions never;
    never.password = [](const std::string&, bool) -> std::optional<std::string> {
        ADD_FAILURE() << "asked for a password";
        return std::nullopt;
    };
    // The callback fails the test if it is ever called, which proves that opening a plain table
    // never asks.
    EXPECT_NO_THROW(openCorpus("paradoxdriver/fields/long.db", never));
}

// The block number is an input to the block cipher, so the round trip is checked for every key and
// block number pair; EXPECT_NE also confirms that encryption changed the buffer each time.
TEST(ParadoxCrypt, EncryptionInvertsDecryption)
{
    std::mt19937 gen(7);
    for (uint32_t key : {0x0A25E09Au, 0x8848F16Eu, 0x12345678u}) {
        std::vector<uint8_t> plain(4096);
        for (auto& b : plain)
            b = uint8_t(gen());
        for (uint32_t block : {1u, 2u, 255u, 256u, 4000u}) {
            auto buf = plain;
            paradox::encryptBlock(buf.data(), buf.size(), key, block);
            EXPECT_NE(buf, plain);
            paradox::decryptBlock(buf.data(), buf.size(), key, block);
            EXPECT_EQ(buf, plain);
        }
        // The .MB cipher takes no block number and is applied to the whole buffer in one call.
        auto buf = plain;
        paradox::encryptMb(buf.data(), buf.size(), key);
        paradox::decryptMb(buf.data(), buf.size(), key);
        EXPECT_EQ(buf, plain);
    }
}

// The recovered tables reproduce the corpus's encrypted block from its plain twin.
TEST(ParadoxCrypt, EncryptionReproducesTheCorpusTwin)
{
    KALVIO_NEED_CORPUS();
    auto plain = readFile(corpus("Rparadox/extdata/TypSammlung.DB"));
    auto enc = readFile(corpus("Rparadox/extdata/TypSammlung_encrypted.DB"));
    ASSERT_GE(plain.size(), 4096u);
    ASSERT_GE(enc.size(), 4096u);
    // The 2048 bytes from offset 2048 are encrypted as block 1 and must match the same range of
    // the encrypted twin; the size checks above make sure that range exists in both files.
    std::vector<uint8_t> block(plain.begin() + 2048, plain.begin() + 4096);
    paradox::encryptBlock(block.data(), block.size(), 0x8848F16E, 1);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), enc.begin() + 2048));
    auto mbPlain = readFile(corpus("Rparadox/extdata/TypSammlung.MB"));
    auto mbEnc = readFile(corpus("Rparadox/extdata/TypSammlung_encrypted.MB"));
    // The whole plain .MB, once encrypted, must equal the encrypted .MB byte for byte, sizes
    // included.
    paradox::encryptMb(mbPlain.data(), mbPlain.size(), 0x8848F16E);
    EXPECT_EQ(mbPlain, mbEnc);
}
