// Kalvio's command line. Help, version and wrong calls: the built program as a child process,
// without any display (they must not need a window). A folder or a table file to start with:
// read in this process, then the window is built as the program builds it, and the folder
// lists, the current directory and the opened table are looked at.
#include "app/Darfenst.h"
#include "app/commandline.h"
#include "engine/tables/tables.h"
#include "guitest.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <unistd.h>

using kalvio::app::TForm1;

namespace {

struct Run {
    int exitCode = -1;
    QString out, err;
};

// Runs the built Kalvio with a platform that needs a display, and no display: a call that
// tried to show a window would fail. As user nobody when the tests run as root (who may enter
// any folder), so that a missing permission shows as it does for a user.
Run runKalvio(const QStringList& args) {
    QProcess p;
    QString program = QStringLiteral(KALVIO_PATH);
    QStringList arguments = args;
    if (::geteuid() == 0) {
        arguments = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", program} + args;
        program = QStringLiteral("setpriv");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    Run r;
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("<nicht regulär beendet>");
        return r;
    }
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

void makeTable(const QString& folder, const QString& name) {
    std::vector<kalvio::FieldDef> f(2);
    f[0].name = "Nr";
    f[0].type = kalvio::FieldType::Long;
    f[1].name = "Name";
    f[1].type = kalvio::FieldType::Alpha;
    f[1].size = 20;
    auto t = kalvio::createTable(folder.toStdString(), name.toStdString(), f);
    t->insertRecord({kalvio::Value(int64_t(1)), kalvio::Value("Anna")});
    t->insertRecord({kalvio::Value(int64_t(2)), kalvio::Value("Bernd")});
    t->flush();
}

} // namespace

class CliTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString startDir_;
    QString folder() const { return dir_.path(); }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        startDir_ = QDir::currentPath();
        // Open to all (the program runs as another user), but for "Gesperrt".
        QVERIFY(QFile::setPermissions(folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                    QFile::ReadOther | QFile::ExeOther));
        QVERIFY(QDir(folder()).mkpath(QStringLiteral("Gesperrt")));
        QVERIFY(QFile::setPermissions(folder() + QStringLiteral("/Gesperrt"), QFile::Permissions()));
        // The folder "Daten" with two tables and a file that is no table, and an empty "Leer".
        QVERIFY(QDir(folder()).mkpath(QStringLiteral("Daten mit Blank")));
        QVERIFY(QDir(folder()).mkpath(QStringLiteral("Leer")));
        makeTable(folder() + QStringLiteral("/Daten mit Blank"), QStringLiteral("KUNDEN.DB"));
        makeTable(folder() + QStringLiteral("/Daten mit Blank"), QStringLiteral("auftrag.dbf"));
        QFile notes(folder() + QStringLiteral("/Daten mit Blank/notiz.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("keine Tabelle\n");
    }
    void cleanup() { QDir::setCurrent(startDir_); }
    void cleanupTestCase() {
        QFile::setPermissions(folder() + QStringLiteral("/Gesperrt"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void answersWithoutWindow_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("out");  // lines stdout must hold (nothing else when empty)
        QTest::addColumn<QStringList>("err");  // lines stderr must hold (nothing else when empty)
        const QString version = QStringLiteral("Kalvio " KALVIO_VERSION);
        const QString usage = QStringLiteral("Aufruf: Kalvio [--help] [--version] [ORDNER | DATEI]");
        const QStringList help = {QStringLiteral("Aufruf: Kalvio [OPTION] [ORDNER | DATEI]"),
                                  QStringLiteral("  -h, --help     diese Hilfe zeigen und beenden"),
                                  QStringLiteral("      --version  die Versionsnummer zeigen und beenden"),
                                  QStringLiteral("  KALVIO_LOCK_TIMEOUT_MS  wie lange auf die Sperre einer Tabelle gewartet wird,")};
        const QString missing = folder() + QStringLiteral("/fehlt");
        QTest::newRow("--help") << QStringList{"--help"} << 0 << help << QStringList{};
        QTest::newRow("-h") << QStringList{"-h"} << 0 << help << QStringList{};
        QTest::newRow("--version") << QStringList{"--version"} << 0 << QStringList{version} << QStringList{};
        QTest::newRow("Qt-Optionen davor") << QStringList{"-platform", "offscreen", "-style=fusion", "--reverse", "--version"}
                                           << 0 << QStringList{version} << QStringList{};
        QTest::newRow("Hilfe nach Ordner") << QStringList{folder(), "--help"} << 0 << help << QStringList{};
        QTest::newRow("unbekannte Option") << QStringList{"--bunt"} << 2 << QStringList{}
                                           << QStringList{"Kalvio: unbekannte Option „--bunt“", usage};
        QTest::newRow("unbekannte kurze Option") << QStringList{"-v"} << 2 << QStringList{}
                                                 << QStringList{"Kalvio: unbekannte Option „-v“", usage};
        QTest::newRow("Option nach --") << QStringList{"--", "--help"} << 2 << QStringList{}
                                        << QStringList{"Kalvio: „--help“: Ordner oder Datei nicht gefunden"};
        QTest::newRow("Ordner fehlt") << QStringList{missing} << 2 << QStringList{}
                                      << QStringList{"Kalvio: „" + missing + "“: Ordner oder Datei nicht gefunden"};
        QTest::newRow("Datei fehlt") << QStringList{folder() + "/Leer/X.DB"} << 2 << QStringList{}
                                     << QStringList{"Kalvio: „" + folder() + "/Leer/X.DB“: Ordner oder Datei nicht gefunden"};
        QTest::newRow("Ordner gesperrt") << QStringList{folder() + "/Gesperrt"} << 2 << QStringList{}
                                         << QStringList{"Kalvio: Ordner „" + folder() + "/Gesperrt“: Dateizugriff verweigert"};
        QTest::newRow("zwei Ordner") << QStringList{folder(), folder() + "/Leer"} << 2 << QStringList{}
                                     << QStringList{"Kalvio: nur ein Ordner oder eine Datei, nicht auch „" + folder() +
                                                        "/Leer“",
                                                    usage};
    }
    void answersWithoutWindow() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QStringList, out);
        QFETCH(QStringList, err);
        const Run r = runKalvio(args);
        QCOMPARE(r.exitCode, exitCode);
        const QStringList outLines = r.out.split(QLatin1Char('\n'));
        const QStringList errLines = r.err.split(QLatin1Char('\n'));
        for (const QString& line : out)
            QVERIFY2(outLines.contains(line), qPrintable(QStringLiteral("stdout ohne „%1“:\n%2").arg(line, r.out)));
        for (const QString& line : err)
            QVERIFY2(errLines.contains(line), qPrintable(QStringLiteral("stderr ohne „%1“:\n%2").arg(line, r.err)));
        if (out.isEmpty())
            QCOMPARE(r.out, QString());
        if (err.isEmpty())
            QCOMPARE(r.err, QString());
    }

    void startsInFolderOrFile_data() {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<QString>("cwd");        // the process's current directory before
        QTest::addColumn<QString>("folder");     // the chosen folder afterwards
        QTest::addColumn<QString>("table");      // the opened table; empty: none
        QTest::addColumn<QString>("edit");       // the file name field
        const QString daten = folder() + QStringLiteral("/Daten mit Blank");
        QTest::newRow("Ordner") << daten << folder() + "/Leer" << daten << QString() << "*.DB;*.DBF";
        QTest::newRow("Ordner relativ") << "Daten mit Blank/" << folder() << daten << QString() << "*.DB;*.DBF";
        QTest::newRow("Ordner mit ..") << "Leer/../Leer" << folder() << folder() + "/Leer" << QString() << "*.DB;*.DBF";
        QTest::newRow("Tabelle") << daten + "/KUNDEN.DB" << folder() << daten << "KUNDEN.DB" << "KUNDEN.DB";
        QTest::newRow("dBASE relativ") << "Daten mit Blank/auftrag.dbf" << folder() << daten << "auftrag.dbf"
                                       << "auftrag.dbf";
        QTest::newRow("Tabelle von nebenan") << "../Daten mit Blank/KUNDEN.DB" << folder() + "/Leer" << daten
                                             << "KUNDEN.DB" << "KUNDEN.DB";
    }
    void startsInFolderOrFile() {
        QFETCH(QString, arg);
        QFETCH(QString, cwd);
        QFETCH(QString, folder);
        QFETCH(QString, table);
        QFETCH(QString, edit);
        QVERIFY(QDir::setCurrent(cwd));
        const QByteArray argument = arg.toLocal8Bit();
        const char* argv[] = {"Kalvio", argument.constData()};
        const kalvio::app::CommandLine cl = kalvio::app::readCommandLine(2, argv);
        QVERIFY(!cl.exitCode);
        QCOMPARE(QDir::currentPath(), folder);

        kalvio::test::ModalWatcher watcher;  // any message box is an error here
        TForm1 form;
        form.showAsDescribed();
        QCOMPARE(form.chosenFolder(), folder);
        QCOMPARE(form.ui().FileListBox1->directory(), folder);
        QCOMPARE(form.ui().FileListBox1->fileNames(), QStringList({"auftrag.dbf", "KUNDEN.DB"}).mid(folder.endsWith("Leer") ? 2 : 0));
        if (!cl.file.isEmpty())
            kalvio::app::openStartFile(form, cl.file);
        QCOMPARE(cl.file, table);
        QCOMPARE(form.ui().Edit1->text(), edit);
        QCOMPARE(form.Table1()->active(), !table.isEmpty());
        if (!table.isEmpty()) {
            QCOMPARE(QString::fromStdString(form.Table1()->tableName()), table);
            QCOMPARE(QString::fromStdString(form.Table1()->databaseName()), folder);
            QCOMPARE(form.Table1()->recordCount(), uint64_t(2));
            QVERIFY(form.ui().DBGrid1->isVisible());
            // As after a click: the file is the selected entry of the list.
            QCOMPARE(form.ui().FileListBox1->currentItem()->text(), table);
            QVERIFY(form.ui().FileListBox1->currentItem()->isSelected());
        }
        QCOMPARE(watcher.seen.size(), 0);
    }

    void fileNotInTheListIsTyped() {
        // A file the list does not show (no table extension) is written into the file name
        // field, as if typed: the window tries it and says why it cannot be opened.
        const QByteArray argument = (folder() + QStringLiteral("/Daten mit Blank/notiz.txt")).toLocal8Bit();
        const char* argv[] = {"Kalvio", argument.constData()};
        const kalvio::app::CommandLine cl = kalvio::app::readCommandLine(2, argv);
        QVERIFY(!cl.exitCode);
        QCOMPARE(cl.file, QStringLiteral("notiz.txt"));
        kalvio::test::ModalWatcher watcher;
        TForm1 form;
        form.showAsDescribed();
        kalvio::app::openStartFile(form, cl.file);
        QCOMPARE(form.ui().Edit1->text(), QStringLiteral("notiz.txt"));
        QCOMPARE(form.ui().FileListBox1->currentItem(), nullptr);
        QTRY_COMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].text, QStringLiteral("Öffnen von notiz.txtnicht möglich"));
        QVERIFY(!form.Table1()->active());
    }
};

QTEST_MAIN(CliTest)
#include "cli_test.moc"
