// The bash completion of kalvio-tool (packaging/bash-completion/kalvio-tool), run by bash
// itself: the completion function is called with COMP_WORDS and COMP_CWORD as bash sets them
// when the user presses Tab, and COMPREPLY is compared.
#include "support/files.h"
#include "support/tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace fs = std::filesystem;
using kalvio::testfiles::readFile;
using kalvio::testfiles::writeFile;
using kalvio::testtool::quote;

namespace {

// Each test gets a folder holding empty files of mixed extensions and letter case plus one
// subfolder; complete() runs the installed completion script in a fresh bash inside that folder,
// so what the function offers comes from real file names.
class Completion : public kalvio::testtool::ToolTest {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        // The names are chosen so the cases below can tell which ones each command offers. The
        // table list expects .db, .DBF and .txt in any case, but not KUNDEN.MB. The .sch, .csv and
        // .sql files turn up only for --schema, copy and sql -f.
        for (const char* f : {"kunden.db", "KUNDEN.MB", "Adressen.DBF", "liste.txt", "liste.sch", "alt.csv",
                              "abfrage.sql", "BERICHT.SQL", "notizen.md", "artikel.db"})
            writeFile(dir / f, "");
        // The subfolder appears in every reply that offers files, so a user can still descend into
        // folders.
        fs::create_directory(dir / "daten");
    }

    // COMPREPLY, sorted, for the command line `words` with the cursor in the last word.
    std::vector<std::string> complete(const std::vector<std::string>& words)
    {
        // `complete -p kalvio-tool` exits non-zero when sourcing did not register a completion for
        // kalvio-tool, which ends the && chain and makes rc non-zero.
        std::string script = "source " + quote(std::string(KALVIO_SOURCE_DIR) + "/packaging/bash-completion/kalvio-tool") +
                             " && complete -p kalvio-tool >/dev/null && COMP_WORDS=(";
        for (const auto& w : words)
            script += quote(w) + " ";
        // The cursor is on the last word, so COMP_CWORD is its index. `words` must not be empty:
        // size() - 1 would wrap around.
        script += ") && COMP_CWORD=" + std::to_string(words.size() - 1) +
                  " && _kalvio_tool && printf '%s\\n' \"${COMPREPLY[@]}\"";
        // --norc and --noprofile keep the user's own bash setup and completions out of the run.
        // Errors go into .reply with the output, so a failing run shows them.
        std::string cmd = "cd " + quote(dir.string()) + " && bash --norc --noprofile -c " + quote(script) + " > .reply 2>&1";
        int rc = std::system(cmd.c_str());
        std::string out = readFile(dir / ".reply");
        fs::remove(dir / ".reply");
        // EXPECT rather than ASSERT: a failed run still returns what it printed, and the caller's
        // comparison then shows the difference too.
        EXPECT_EQ(rc, 0) << out;
        std::vector<std::string> reply;
        std::istringstream in(out);
        // printf with an empty COMPREPLY still prints its format once, giving a single empty line.
        // Dropping empty lines makes that reply {}, as the cases with no offer expect.
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                reply.push_back(line);
        // Sorted, because only which words are offered is compared, not the order bash holds them
        // in.
        std::sort(reply.begin(), reply.end());
        return reply;
    }
};

TEST_F(Completion, CommandsOptionsAndFiles)
{
    using V = std::vector<std::string>;
    struct Case {
        V words;
        V reply;
    };
    // The reply expected wherever a data command takes a table.
    const V tables = {"Adressen.DBF", "artikel.db", "daten", "kunden.db", "liste.txt"};
    // Some cases expect no offer at all: a value after --password or --param, a third name after
    // copy's source and target, and an unknown command such as zeige.
    const Case cases[] = {
        {{"kalvio-tool", ""}, {"copy", "dump", "export", "help", "schema", "sql", "tables"}},
        {{"kalvio-tool", "e"}, {"export"}},
        {{"kalvio-tool", "s"}, {"schema", "sql"}},
        {{"kalvio-tool", "--"}, {"--help", "--version"}},
        {{"kalvio-tool", "help", "d"}, {"dump"}},
        {{"kalvio-tool", "dump", ""}, tables},
        {{"kalvio-tool", "dump", "k"}, {"kunden.db"}},
        {{"kalvio-tool", "dump", "--"}, {"--codepage", "--format", "--help", "--null", "--password"}},
        {{"kalvio-tool", "dump", "--format", ""}, {"csv", "json", "tsv"}},
        {{"kalvio-tool", "dump", "--format", "j"}, {"json"}},
        {{"kalvio-tool", "dump", "--password", ""}, {}},
        {{"kalvio-tool", "dump", "--format", "csv", "a"}, {"artikel.db"}},
        {{"kalvio-tool", "dump", "--format", "csv", "A"}, {"Adressen.DBF"}},
        {{"kalvio-tool", "schema", "--codepage", "CP12"}, {"CP1250", "CP1251", "CP1252"}},
        {{"kalvio-tool", "tables", ""}, {"daten"}},
        {{"kalvio-tool", "tables", "--"}, {"--format", "--help", "--null", "--password"}},
        {{"kalvio-tool", "copy", ""}, {"Adressen.DBF", "alt.csv", "artikel.db", "daten", "kunden.db", "liste.txt"}},
        {{"kalvio-tool", "copy", "--schema", ""}, {"daten", "liste.sch"}},
        {{"kalvio-tool", "copy", "alt.csv", "--schema", "liste.sch", "a"}, {"alt.csv", "artikel.db"}},
        {{"kalvio-tool", "copy", "kunden.db", ""}, {"Adressen.DBF", "alt.csv", "artikel.db", "daten", "kunden.db", "liste.txt"}},
        {{"kalvio-tool", "copy", "--variant", "db"}, {"dbase3", "dbase4", "dbase7"}},
        {{"kalvio-tool", "copy", "--variant", "vfp", "kunden.db", "--password", "x", "a"}, {"alt.csv", "artikel.db"}},
        {{"kalvio-tool", "copy", "a.db", "b.db", ""}, {}},
        {{"kalvio-tool", "copy", "--r"}, {"--replace", "--round"}},
        {{"kalvio-tool", "export", ""}, {"daten"}},
        {{"kalvio-tool", "export", "daten", "--v"}, {"--verify"}},
        {{"kalvio-tool", "sql", ""}, {"daten"}},
        {{"kalvio-tool", "sql", "-f", ""}, {"BERICHT.SQL", "abfrage.sql", "daten"}},
        {{"kalvio-tool", "sql", ".", "--param", ""}, {}},
        {{"kalvio-tool", "sql", "-"}, {"--format", "--help", "--null", "--param", "--password", "-f"}},
        {{"kalvio-tool", "zeige", ""}, {}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& w : c.words)
            line += w + " ";
        // Each case carries its command line, so a failure names the words it was completing.
        SCOPED_TRACE(line);
        EXPECT_EQ(complete(c.words), c.reply);
    }
}

// The completion offers each command's options as the program's own help names them.
TEST_F(Completion, OptionsAreThoseOfTheHelp)
{
    // For each command, the options of its usage line must equal what the completion offers after
    // a lone "-".
    for (const char* cmd : {"tables", "schema", "dump", "copy", "sql", "export"}) {
        SCOPED_TRACE(cmd);
        std::string usage = run({"help", cmd}).out;
        // Only the first line of the help is the usage line. Without a newline, find gives npos
        // and the whole text is kept.
        usage = usage.substr(0, usage.find('\n'));
        // The usage line is not searched for --help: it is expected for every command regardless.
        std::vector<std::string> options = {"--help"};
        // Each " [-" opens an option. Skipping two characters lands on its first dash, and the
        // name runs to the next space or ']'. For example, " [--password P]" gives "--password"
        // and " [--round]" gives "--round".
        for (size_t at = 0; (at = usage.find(" [-", at)) != std::string::npos;) {
            at += 2;
            options.push_back(usage.substr(at, usage.find_first_of(" ]", at) - at));
        }
        std::sort(options.begin(), options.end());
        // Duplicates are removed, so an option named twice in the usage line is expected once, as
        // the reply lists it.
        options.erase(std::unique(options.begin(), options.end()), options.end());
        // The word "-" matches both single-dash options such as -f and the double-dash ones.
        EXPECT_EQ(complete({"kalvio-tool", cmd, "-"}), options) << usage;
    }
}

} // namespace
