// The process remembers the password that opened a protected table: table data sets and queries
// ask for it once; a wrong answer is not kept, and a password that stopped fitting is asked for
// anew. The protected tables are made here: a plain Paradox table enciphered under a password's
// key, checked against the corpus's protected tables where the corpus is present.
#include "fixture.h"

#include "data/passwords.h"
#include "data/querydataset.h"
#include "engine/error.h"
#include "engine/paradox/crypt.h"
#include "engine/paradox/header.h"
#include "engine/tables/tables.h"
#include "support/corpus.h"
#include "support/files.h"

#include <filesystem>
#include <unistd.h>

namespace kalvio::testing {
namespace {

namespace fs = std::filesystem;
using testfiles::readFile;
using testfiles::writeFile;

uint32_t le32At(const std::string& b, size_t off)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uint8_t(b[off + size_t(i)]);
    return v;
}

// Enciphers the data blocks of a plain Paradox 7 table (no .MB, no .PX) under `password`.
void protect(const fs::path& db, const std::string& password)
{
    std::string bytes = readFile(db);
    ASSERT_GE(bytes.size(), paradox::off::kEncryption2 + 4);
    ASSERT_EQ(le32At(bytes, paradox::off::kEncryption2), 0u) << "already protected";
    const uint32_t key = paradox::passwordChecksum(password);
    const size_t headerSize = size_t(uint8_t(bytes[2])) | size_t(uint8_t(bytes[3])) << 8;
    const size_t blockSize = size_t(uint8_t(bytes[5])) * 1024;
    uint32_t n = 1;
    for (size_t off = headerSize; off + blockSize <= bytes.size(); off += blockSize, ++n)
        paradox::encryptBlock(reinterpret_cast<uint8_t*>(bytes.data() + off), blockSize, key, n);
    for (int i = 0; i < 4; ++i)
        bytes[paradox::off::kEncryption2 + size_t(i)] = char(key >> (8 * i));
    writeFile(db, bytes);
}

// The questions a password dialog was asked (their retry flags) and the answers it gives in
// turn; after the last answer it is cancelled.
struct Dialog {
    std::vector<std::string> answers;
    std::vector<bool> questions;

    PasswordCallback callback()
    {
        return [this](const std::string&, bool retry) -> std::optional<std::string> {
            questions.push_back(retry);
            if (questions.size() > answers.size())
                return std::nullopt;
            return answers[questions.size() - 1];
        };
    }
};

// A folder with GEHEIM.DB (Nr, Name; 2 records) protected with "geheim".
class ProtectedTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        forgetPasswords();
        static int n = 0;
        dir_ = fs::temp_directory_path() / ("kalvio-passwords-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
        fs::create_directories(dir_);
        makeTable("geheim");
    }
    void TearDown() override
    {
        forgetPasswords();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void makeTable(const std::string& password)
    {
        fs::remove(dir_ / "GEHEIM.DB");
        std::vector<FieldDef> f(2);
        f[0].name = "Nr";
        f[0].type = FieldType::Long;
        f[1].name = "Name";
        f[1].type = FieldType::Alpha;
        f[1].size = 20;
        auto t = createTable(dir_, "GEHEIM.DB", f);
        t->insertRecord({Value(int64_t(1)), Value("Anna")});
        t->insertRecord({Value(int64_t(2)), Value("Bernd")});
        t->flush();
        t.reset();
        protect(dir_ / "GEHEIM.DB", password);
    }

    // Opens the table through a table data set asking `dialog`; returns whether it opened with
    // its two records.
    bool openTable(Dialog& dialog, const fs::path& folder)
    {
        TableDataSet t;
        t.setDatabaseName(folder.string());
        t.setTableName("GEHEIM.DB");
        t.setPasswordCallback(dialog.callback());
        try {
            t.open();
        } catch (const PasswordError&) {
            return false;
        }
        return t.recordCount() == 2;
    }
    bool openTable(Dialog& dialog) { return openTable(dialog, dir_); }

    // Runs a statement naming the table through a query asking `dialog`.
    bool runQuery(Dialog& dialog)
    {
        QueryDataSet q;
        q.setDatabaseName(dir_.string());
        q.setPasswordCallback(dialog.callback());
        q.setSqlText("SELECT Name FROM GEHEIM ORDER BY Nr");
        try {
            q.open();
        } catch (const Error&) {
            return false;
        }
        return q.rowCount() == 2 && q.row(1)[0] == Value("Bernd");
    }

    fs::path dir_;
};

using Questions = std::vector<bool>;

TEST_F(ProtectedTable, TheEngineNeedsThePassword)
{
    // The table made here is protected as the engine understands it: nothing opens it without
    // the password, the password opens it with its records.
    EXPECT_THROW(kalvio::openTable(dir_, "GEHEIM.DB", OpenOptions{}), PasswordError);
    Dialog cancelled;
    EXPECT_FALSE(openTable(cancelled));
    EXPECT_EQ(cancelled.questions, Questions{false});
    Dialog right{{"geheim"}};
    EXPECT_TRUE(openTable(right));
    EXPECT_EQ(right.questions, Questions{false});
}

TEST_F(ProtectedTable, AskedOnceForTwoOpens)
{
    Dialog first{{"geheim"}};
    ASSERT_TRUE(openTable(first));
    EXPECT_EQ(first.questions, Questions{false});
    // Another data set, the same table reached by another spelling of its folder, a query.
    fs::create_directory_symlink(dir_, dir_.string() + "-verweis");
    for (const fs::path& folder : {dir_, dir_ / "." , fs::path(dir_.string() + "-verweis")}) {
        SCOPED_TRACE(folder.string());
        Dialog again{{"nicht gebraucht"}};
        EXPECT_TRUE(openTable(again, folder));
        EXPECT_EQ(again.questions, Questions{});
    }
    fs::remove(dir_.string() + "-verweis");
    Dialog query{{"nicht gebraucht"}};
    EXPECT_TRUE(runQuery(query));
    EXPECT_EQ(query.questions, Questions{});
}

TEST_F(ProtectedTable, RefreshDoesNotAskAgain)
{
    // Refresh opens the file afresh (to see others' changes); the password goes with it.
    Dialog dialog{{"geheim"}};
    TableDataSet t;
    t.setDatabaseName(dir_.string());
    t.setTableName("GEHEIM.DB");
    t.setPasswordCallback(dialog.callback());
    t.open();
    auto other = kalvio::openTable(dir_, "GEHEIM.DB", [] {
        OpenOptions o;
        o.password = [](const std::string&, bool) { return std::optional<std::string>("geheim"); };
        return o;
    }());
    other->insertRecord({Value(int64_t(3)), Value("Carla")});
    other->flush();
    t.refresh();
    EXPECT_EQ(t.recordCount(), 3u);
    EXPECT_EQ(dialog.questions, Questions{false});
}

TEST_F(ProtectedTable, QueryRemembersForTheTable)
{
    Dialog query{{"geheim"}};
    ASSERT_TRUE(runQuery(query));
    EXPECT_EQ(query.questions, Questions{false});
    Dialog table;
    EXPECT_TRUE(openTable(table));
    EXPECT_EQ(table.questions, Questions{});
}

TEST_F(ProtectedTable, WrongPasswordIsAskedAgainAndNotKept)
{
    struct Case {
        std::vector<std::string> answers;  // the first open; it is cancelled after them
        bool opens;
        Questions questions;
    } cases[] = {
        {{"falsch"}, false, {false, true}},
        {{"falsch", "Geheim", "geheim"}, true, {false, true, true}},
        {{""}, false, {false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers.front());
        forgetPasswords();
        Dialog first{c.answers};
        EXPECT_EQ(openTable(first), c.opens);
        EXPECT_EQ(first.questions, c.questions);
        // The next open is asked only where the first did not open, and then as a first
        // question: no wrong answer of before is given in its place.
        Dialog next{{"geheim"}};
        EXPECT_TRUE(openTable(next));
        EXPECT_EQ(next.questions, c.opens ? Questions{} : Questions{false});
        Dialog third;
        EXPECT_TRUE(openTable(third));
        EXPECT_EQ(third.questions, Questions{});
    }
}

TEST_F(ProtectedTable, PasswordThatStoppedFittingIsAskedForAnew)
{
    for (bool viaQuery : {false, true}) {
        SCOPED_TRACE(viaQuery ? "query" : "table");
        forgetPasswords();
        makeTable("geheim");
        Dialog first{{"geheim"}};
        ASSERT_TRUE(openTable(first));
        // The file is protected anew with another password. The remembered one does not fit;
        // the user had not been wrong, so the dialog asks as for the first time.
        makeTable("anders");
        Dialog changed{{"anders"}};
        EXPECT_TRUE(viaQuery ? runQuery(changed) : openTable(changed));
        EXPECT_EQ(changed.questions, Questions{false});
        Dialog after;
        EXPECT_TRUE(openTable(after));
        EXPECT_EQ(after.questions, Questions{});
    }
}

TEST_F(ProtectedTable, OtherTablesAreAskedForThemselves)
{
    Dialog first{{"geheim"}};
    ASSERT_TRUE(openTable(first));
    // A copy in another folder is another table, even with the same password.
    const fs::path other = dir_ / "kopie";
    fs::create_directory(other);
    fs::copy_file(dir_ / "GEHEIM.DB", other / "GEHEIM.DB");
    Dialog copy{{"geheim"}};
    EXPECT_TRUE(openTable(copy, other));
    EXPECT_EQ(copy.questions, Questions{false});
}

TEST_F(ProtectedTable, ProtectedLikeTheCorpusTables)
{
    // The corpus's protected Paradox 7 table and its password: the same header field holds the
    // key, and the memory works for it as for the tables made here.
    KALVIO_NEED_CORPUS();
    const fs::path from = testcorpus::folder() / "paradox/Rparadox/extdata/empty_encrypted.db";
    const std::string bytes = readFile(from);
    ASSERT_GT(bytes.size(), paradox::off::kEncryption2 + 4) << from;
    EXPECT_EQ(le32At(bytes, paradox::off::kEncryption2), paradox::passwordChecksum("rparadox"));
    fs::copy_file(from, dir_ / "LEER.DB");
    fs::copy_file(testcorpus::folder() / "paradox/Rparadox/extdata/empty_encrypted.mb", dir_ / "LEER.MB");
    for (int open = 0; open < 2; ++open) {
        Dialog dialog{{"rparadox"}};
        TableDataSet t;
        t.setDatabaseName(dir_.string());
        t.setTableName("LEER.DB");
        t.setPasswordCallback(dialog.callback());
        EXPECT_NO_THROW(t.open());
        EXPECT_EQ(dialog.questions, open == 0 ? Questions{false} : Questions{});
    }
}

} // namespace
} // namespace kalvio::testing
