#include "app/commandline.h"

#include "app/Darfenst.h"
#include "ui/systemerror.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <exception>

namespace kalvio::app {

namespace {

const char* const kUsage = "Aufruf: Kalvio [--help] [--version] [ORDNER | DATEI]\n";

const char* const kHelp =
    "Aufruf: Kalvio [OPTION] [ORDNER | DATEI]\n"
    "Zeigt und bearbeitet Paradox-Tabellen (.DB) und dBASE-Tabellen (.DBF) in einem Fenster\n"
    "und führt SQL-Anweisungen über die Tabellen eines Ordners aus.\n"
    "\n"
    "  ORDNER         im Ordner ORDNER beginnen (sonst im aktuellen Verzeichnis)\n"
    "  DATEI          im Ordner der Datei beginnen und sie als Tabelle öffnen\n"
    "\n"
    "Optionen:\n"
    "  -h, --help     diese Hilfe zeigen und beenden\n"
    "      --version  die Versionsnummer zeigen und beenden\n"
    "\n"
    "Die Optionen von Qt (etwa -platform, -style) gelten ebenfalls.\n"
    "\n"
    "Umgebung:\n"
    "  KALVIO_LOCK_TIMEOUT_MS  wie lange auf die Sperre einer Tabelle gewartet wird,\n"
    "                          die ein anderes Programm hält (Millisekunden, sonst 5000)\n"
    "\n"
    "Rückgabewert: 0 nach dem Schließen des Fensters, 2 bei falschem Aufruf.\n"
    "Mehr in der Handbuchseite: man Kalvio\n";

// The toolkit's options: those that take the next argument as their value, then flags.
const char* const kToolkitValued[] = {"-platform", "-platformpluginpath", "-platformtheme", "-plugin",
                                      "-qwindowgeometry", "-geometry", "-qwindowicon", "-icon",
                                      "-qwindowtitle", "-title", "-display", "-name", "-session",
                                      "-style", "-stylesheet", "-qmljsdebugger"};
const char* const kToolkitFlags[] = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync", "-visual"};

bool isToolkitOption(const QString& arg, bool& takesValue) {
    QString option = arg.startsWith(QLatin1String("--")) ? arg.mid(1) : arg;
    const bool joined = option.contains(QLatin1Char('='));
    option = option.section(QLatin1Char('='), 0, 0);
    for (const char* o : kToolkitValued)
        if (option == QLatin1String(o)) {
            takesValue = !joined;
            return true;
        }
    for (const char* o : kToolkitFlags)
        if (option == QLatin1String(o)) {
            takesValue = false;
            return true;
        }
    return false;
}

CommandLine fail(const QString& message, bool withUsage) {
    std::fputs(("Kalvio: " + message + "\n").toUtf8().constData(), stderr);
    if (withUsage)
        std::fputs(kUsage, stderr);
    return {2, {}};
}

CommandLine answer(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
    return {0, {}};
}

} // namespace

CommandLine readCommandLine(int argc, const char* const* argv) {
    QString path;
    bool havePath = false, optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        bool takesValue = false;
        if (!optionsEnded && arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            if (arg == QLatin1String("--")) {
                optionsEnded = true;
            } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
                return answer(kHelp);
            } else if (arg == QLatin1String("--version")) {
                return answer("Kalvio " KALVIO_VERSION "\n");
            } else if (isToolkitOption(arg, takesValue)) {
                i += takesValue ? 1 : 0;
            } else {
                return fail(QStringLiteral("unbekannte Option „%1“").arg(arg), true);
            }
            continue;
        }
        if (havePath)
            return fail(QStringLiteral("nur ein Ordner oder eine Datei, nicht auch „%1“").arg(arg), true);
        path = arg;
        havePath = true;
    }
    if (!havePath)
        return {};

    const QFileInfo info(path);
    if (!info.exists())
        return fail(QStringLiteral("„%1“: Ordner oder Datei nicht gefunden").arg(path), false);
    CommandLine out;
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    if (!info.isDir())
        out.file = info.fileName();
    try {
        ui::checkFolderEnterable(folder);
    } catch (const std::exception& e) {
        return fail(QStringLiteral("Ordner „%1“: %2").arg(folder, QString::fromUtf8(e.what())), false);
    }
    if (!QDir::setCurrent(folder))
        return fail(QStringLiteral("Ordner „%1“ kann nicht betreten werden").arg(folder), false);
    return out;
}

void openStartFile(TForm1& form, const QString& file) {
    QListWidget& list = *form.ui().FileListBox1;
    for (int row = 0; row < list.count(); ++row)
        if (list.item(row)->text() == file) {
            list.scrollToItem(list.item(row));
            list.setCurrentRow(row);
            return;
        }
    form.ui().Edit1->setText(file);
}

} // namespace kalvio::app
