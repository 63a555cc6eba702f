// The manual page docs/man/kalvio-tool.1: groff and man render it without a warning, and it
// describes every command and option the program's own help names.
#include "support/files.h"
#include "support/tool_runner.h"

#include <gtest/gtest.h>

using kalvio::testfiles::readFile;
using kalvio::testtool::quote;

namespace {

class ManPage : public kalvio::testtool::ToolTest {
protected:
    const std::string page = std::string(KALVIO_SOURCE_DIR) + "/docs/man/kalvio-tool.1";

    // Runs a shell command; returns its status and puts standard error into `err`.
    int shell(const std::string& cmd, std::string& err)
    {
        int rc = std::system((cmd + " >/dev/null 2>" + quote((dir / "err").string())).c_str());
        err = readFile(dir / "err");
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
};

TEST_F(ManPage, RendersWithoutWarnings)
{
    std::string err;
    ASSERT_EQ(shell("command -v groff && command -v man", err), 0) << "groff and man (groff-base, man-db) are needed";
    const char* commands[] = {
        "groff -k -man -Tutf8 -ww -z ",
        "MANWIDTH=80 man --warnings -l ",
    };
    for (const char* c : commands) {
        SCOPED_TRACE(c);
        EXPECT_EQ(shell(std::string("LC_ALL=C.UTF-8 ") + c + quote(page), err), 0) << err;
        EXPECT_EQ(err, "");
    }
}

// Whether `word` begins a line in bold (.B, .BI or .BR), as the page names commands and options.
bool described(const std::string& text, const std::string& word)
{
    for (const char* macro : {"\n.B ", "\n.BI ", "\n.BR "})
        if (text.find(macro + word + " ") != std::string::npos || text.find(macro + word + "\n") != std::string::npos)
            return true;
    return false;
}

TEST_F(ManPage, NamesEveryCommandAndOption)
{
    std::string text = readFile(page);
    for (const char* cmd : {"tables", "schema", "dump", "copy", "sql", "export", "help"}) {
        SCOPED_TRACE(cmd);
        EXPECT_TRUE(described(text, cmd));
        std::string usage = run({"help", cmd}).out;
        usage = usage.substr(0, usage.find('\n'));
        for (size_t at = 0; (at = usage.find(" [-", at)) != std::string::npos;) {
            at += 2;
            std::string option = usage.substr(at, usage.find_first_of(" ]", at) - at);
            std::string escaped;
            for (char ch : option)
                escaped += ch == '-' ? std::string("\\-") : std::string(1, ch);
            EXPECT_TRUE(described(text, escaped)) << option;
        }
    }
    for (const char* word : {"KALVIO_LOCK_TIMEOUT_MS", "PGPASSWORD", ".pgpass", "postgresql://", "?table=", "?query="})
        EXPECT_NE(text.find(word), std::string::npos) << word;
}

} // namespace
