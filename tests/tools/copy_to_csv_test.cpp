// `kalvio-tool copy TABLE FILE.csv`: the same CSV as `dump --format csv`, in a file that
// appears only when complete and never replaces one that is there.
#include "engine/tables/tables.h"
#include "support/files.h"
#include "support/tool_runner.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace kalvio;
using kalvio::testfiles::readFile;
using kalvio::testfiles::writeFile;
using kalvio::testtool::Result;

namespace {

class CopyCsv : public testtool::ToolTest {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        // Three fields: a long, a 60-character alpha and a memo. The text holds a comma, quotes
        // and a non-ASCII letter, so the CSV has to quote and escape every record.
        auto t = createTable(dir, "GROSS.DB", {{.name = "Nr", .type = FieldType::Long},
                                               {.name = "Text", .type = FieldType::Alpha, .size = 60},
                                               {.name = "Notiz", .type = FieldType::Memo}});
        t->beginWrites();
        // 20000 records make the CSV big enough to need several writes; the killed-copy test
        // relies on this. Every hundredth record (i = 0, 100, 200, …) gets a memo with a CR LF
        // inside it. All the others get a null memo.
        for (int i = 0; i < 20000; ++i)
            t->insertRecord({Value(i), Value("Zeile, \"" + std::to_string(i) + "\" mit Ümlaut"),
                             Value(i % 100 == 0 ? Value("zwei\r\nZeilen") : Value(Null{}))});
        t->flush();
    }

    // The files in the folder apart from the table's own.
    std::vector<std::string> others()
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::string n = e.path().filename().string();
            if (n != "GROSS.DB" && n != "GROSS.MB")
                names.push_back(n);
        }
        // Sorted so that the comparisons with fixed lists do not depend on the order the directory
        // is read in.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(CopyCsv, WritesWhatDumpWritesAsCsv)
{
    // The reference text: whatever dump writes as CSV is what every copy must write byte for byte.
    Result dump = run({"dump", "GROSS.DB", "--format", "csv"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    struct Case { std::string target; std::vector<std::string> options; std::string expected; };
    std::string withNull = dump.out;
    // Dump writes a null as an empty field. A null memo, the last column, therefore ends its line
    // with ",\r\n", which --null "-" should turn into ",-\r\n". The search starts over from the
    // front each time. This still ends, because a replaced spot no longer reads ",\r\n".
    for (size_t at; (at = withNull.find(",\r\n")) != std::string::npos;)
        withNull.replace(at, 3, ",-\r\n");
    // A lowercase and an uppercase .CSV extension are both taken as CSV; the third case checks the
    // null text.
    const Case cases[] = {
        {"g.csv", {}, dump.out},
        {"G2.CSV", {}, dump.out},
        {"g3.csv", {"--null", "-"}, withNull},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"copy", "GROSS.DB", c.target};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // A successful copy prints nothing at all, on either stream.
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(readFile(dir / c.target), c.expected) << c.target;
    }
    // Only the three targets are left, so a copy leaves no extra file behind beside its target.
    EXPECT_EQ(others(), (std::vector<std::string>{"G2.CSV", "g.csv", "g3.csv"}));
}

TEST_F(CopyCsv, AnExistingFileIsNeverReplaced)
{
    writeFile(dir / "da.csv", "meins");
    // A dangling symlink counts as an existing name too; following it would create nirgends.csv.
    fs::create_symlink("nirgends.csv", dir / "link.csv");
    for (const char* target : {"da.csv", "link.csv"}) {
        Result r = run({"copy", "GROSS.DB", target});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Datei ") + target + " kann nicht erstellt werden: Datei existiert bereits\n");
    }
    EXPECT_EQ(readFile(dir / "da.csv"), "meins");
    // The link was not followed, so its missing target was never created.
    EXPECT_FALSE(fs::exists(dir / "nirgends.csv"));
    EXPECT_EQ(others(), (std::vector<std::string>{"da.csv", "link.csv"}));
}

// Killed at each of its writes, a copy leaves no file under the target's name; the next
// attempt clears what it left and makes the whole file.
TEST_F(CopyCsv, AKilledCopyLeavesNoHalfFile)
{
    std::string whole = run({"dump", "GROSS.DB", "--format", "csv"}).out;
    // 3u << 16 is 196608 bytes, which is more than one write can hold. Killing at writes 1, 2, 3
    // and 5 therefore stops the copy partway through the file.
    ASSERT_GT(whole.size(), 3u << 16) << "the file takes several writes";
    for (int at : {1, 2, 3, 5}) {
        SCOPED_TRACE(at);
        // KALVIO_KILL_AT_WRITE tells the tool at which write to be killed. The status expected
        // back is 128 + 9 = 137.
        Result r = run({"copy", "GROSS.DB", "k.csv"}, {.env = {"KALVIO_KILL_AT_WRITE=" + std::to_string(at)}});
        EXPECT_EQ(r.status, 128 + 9);  // SIGKILL
        EXPECT_FALSE(fs::exists(dir / "k.csv"));
    }
    // The run after the kills has no kill set. It must succeed despite whatever the killed runs
    // left, and write the whole CSV.
    Result r = run({"copy", "GROSS.DB", "k.csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "k.csv"), whole);
    // Only k.csv remains, so nothing the killed runs left is still in the folder.
    EXPECT_EQ(others(), std::vector<std::string>{"k.csv"});
}

// A target folder that is missing or cannot be written fails with the target's name.
TEST_F(CopyCsv, TargetFolderProblems)
{
    fs::create_directory(dir / "zu");
    // zu can be read and entered but not written. The folder and table files are opened to others
    // so that the unprivileged run can still read GROSS.DB.
    fs::permissions(dir / "zu", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir / "GROSS.DB", fs::perms::owner_all | fs::perms::others_read);
    fs::permissions(dir / "GROSS.MB", fs::perms::owner_all | fs::perms::others_read);
    Result r = run({"copy", "GROSS.DB", "fehlt/a.csv"});
    EXPECT_EQ(r.status, 1);
    // rfind(prefix, 0) == 0 checks only the start of the message. The reason after the colon comes
    // from the system and is not compared.
    EXPECT_EQ(r.err.rfind("Datei fehlt/a.csv kann nicht erstellt werden: ", 0), 0u) << r.err;
    // Run unprivileged, because a privileged user could write into zu despite its permission bits.
    r = testtool::runToolWith(dir, {"copy", "GROSS.DB", "zu/a.csv"}, {.unprivileged = true});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Datei zu/a.csv kann nicht erstellt werden: ", 0), 0u) << r.err;
    // The failed copy created nothing in zu, not even a partial file.
    EXPECT_TRUE(fs::is_empty(dir / "zu"));
}

// Several copies to the same target at once: one makes the file, whole; the others fail with a
// message and touch nothing.
TEST_F(CopyCsv, CopiesAtTheSameTime)
{
    std::string whole = run({"dump", "GROSS.DB", "--format", "csv"}).out;
    std::string script;
    // Each tool run writes its standard error to errN, and its exit status is echoed into rcN for
    // the checks below.
    for (int i = 0; i < 4; ++i)
        script += testtool::quote(KALVIO_TOOL_PATH) + " copy GROSS.DB ziel.csv 2>err" + std::to_string(i) +
                  "; echo $? > rc" + std::to_string(i) + " &\n";
    script += "wait\n";
    writeFile(dir / "run.sh", script);
    ASSERT_EQ(std::system(("cd " + testtool::quote(dir.string()) + " && sh run.sh").c_str()), 0);
    int made = 0;
    for (int i = 0; i < 4; ++i) {
        std::string rc = readFile(dir / ("rc" + std::to_string(i))), err = readFile(dir / ("err" + std::to_string(i)));
        // Only a run with status 0 may have made the file, and it must have printed no error.
        if (rc == "0\n") {
            ++made;
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_EQ(rc, "1\n");
        EXPECT_EQ(err.rfind("Datei ziel.csv kann nicht erstellt werden: ", 0), 0u) << err;
    }
    // Exactly one run made the file; every other one failed with the "cannot be created" message.
    EXPECT_EQ(made, 1);
    EXPECT_EQ(readFile(dir / "ziel.csv"), whole);
    // A leftover partial file under this name must not remain after the runs.
    EXPECT_FALSE(fs::exists(dir / ".ziel.csv.kalvio-part"));
}

} // namespace
