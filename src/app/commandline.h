#pragma once
// Kalvio's command line: --help, --version, and a folder to start in or a table file to open.
#include <QString>

#include <optional>

namespace kalvio::app {

class TForm1;

struct CommandLine {
    std::optional<int> exitCode;  // set: the program ends at once with it (help, version, error)
    QString file;                 // a file of the start folder to open; empty: none
};

// Reads the arguments, leaving the toolkit's own (-platform, -style, ...) to it. Help and
// version go to stdout (exit 0); an unknown option, a second argument or a path that is not
// there goes to stderr in German (exit 2). A folder given, or the folder of a file given,
// becomes the process's current directory, where the window's folder list starts.
CommandLine readCommandLine(int argc, const char* const* argv);

// Opens `file` as a click on it in the window's file list does (a name the list does not show
// is written into the file name field, as if typed).
void openStartFile(TForm1& form, const QString& file);

} // namespace kalvio::app
