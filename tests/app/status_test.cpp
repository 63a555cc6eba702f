// The status line under each statement editor: what the last run did (rows, changed records,
// the error), as a user meets it after clicking "Ausführen", over tables made here.
#include "app/Darfenst.h"
#include "app/runstatus.h"
#include "data/querydataset.h"
#include "data/tabledataset.h"
#include "engine/tables/tables.h"
#include "guitest.h"

#include <QAccessible>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <memory>

using kalvio::FieldDef;
using kalvio::FieldType;
using kalvio::Value;
using kalvio::app::TForm1;
using kalvio::data::NavButton;
using kalvio::data::QueryOutcome;
using kalvio::test::ModalWatcher;
using Kind = kalvio::data::QueryOutcome::Kind;

Q_DECLARE_METATYPE(QueryOutcome)

namespace {

// SQLite's own words for a statement it cannot prepare, from a connection of its own with a
// table KUNDEN like the test's.
QString sqliteError(const char* statement) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE KUNDEN(ID INTEGER, NAME TEXT)", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, statement, -1, &st, nullptr);
    const QString m = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return m;
}

QueryOutcome outcome(Kind kind, uint64_t rows, bool allRead, int64_t changed, const char* verb, const char* error) {
    return {kind, rows, allRead, changed, verb, error};
}

} // namespace

class StatusTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TForm1> form_;
    qint64 defektSize_ = 0;  // DEFEKT.DB as written, before it is cut
    Ui::TForm1& ui() { return form_->ui(); }

    // A table made here from (name, type) fields and rows of values.
    void makeTable(const char* name, std::vector<FieldDef> fields, const std::vector<kalvio::Record>& rows) {
        auto t = kalvio::createTable(dir_->path().toStdString(), name, fields);
        for (const auto& r : rows)
            t->insertRecord(r);
        t->flush();
    }

    QString path(const QString& name) const { return dir_->filePath(name); }

    void clickTab(int i) { QTest::mouseClick(ui().TabSet1, Qt::LeftButton, {}, ui().TabSet1->tabRect(i).center()); }

    // Types the statement into the editor of page 1 ("Einfache SQL") or 2 ("Master/Detail SQL")
    // and clicks its run button.
    void run(int page, const QString& statement) {
        QPlainTextEdit* memo = page == 1 ? ui().Memo1 : ui().Memo3;
        memo->clear();
        memo->setFocus();
        const QStringList lines = statement.split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(memo, Qt::Key_Return);
            QTest::keyClicks(memo, lines[i]);
        }
        QCOMPARE(memo->toPlainText(), statement);
        QTest::mouseClick(page == 1 ? ui().SpeedButton3 : ui().SpeedButton9, Qt::LeftButton);
    }

    static bool looksLikeFailure(const QLabel& l) {
        return l.palette().color(QPalette::WindowText) == QColor(0xb0, 0x00, 0x00);
    }

    // The label shows `text` on one line within its width, the whole text as its description;
    // like every control of the window it has no tool tip.
    static void checkLabel(const QLabel& l, const QString& text, bool failure) {
        QVERIFY(l.toolTip().isEmpty());
        // Shown whole where it fits the label's box, else its start and "…"; never beyond the box.
        QString flat = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (l.text() != flat) {
            QVERIFY2(l.text().endsWith(QChar(0x2026)), qPrintable(l.text()));
            QVERIFY(flat.startsWith(l.text().chopped(1)));
        }
        const QRect box = l.contentsRect();
        const QRect used = l.fontMetrics().boundingRect(box, Qt::TextWordWrap, l.text());
        QVERIFY(used.height() <= box.height() && used.width() <= box.width());
        QVERIFY(!l.text().contains(QLatin1Char('\n')));
        QCOMPARE(looksLikeFailure(l), failure);
        QVERIFY(!l.accessibleName().isEmpty());
        QCOMPARE(l.accessibleDescription(), text);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(const_cast<QLabel*>(&l));
        QVERIFY(a);
        QCOMPARE(a->text(QAccessible::Name), l.accessibleName());
        QCOMPARE(a->text(QAccessible::Description), text);
        QVERIFY(l.isVisible());
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        makeTable("KUNDEN.DB", {FieldDef{"ID", FieldType::Long, 0, 0, true}, FieldDef{"NAME", FieldType::Alpha, 20}},
                  {{Value(int64_t(1)), Value("Mari")}, {Value(int64_t(2)), Value("Katty")}, {Value(int64_t(3)), Value("Elke")},
                   {Value(int64_t(4)), Value("Uwe")}});
        std::vector<kalvio::Record> orders;
        for (auto [kunde, betrag] : std::vector<std::pair<int, double>>{{1, 10}, {2, 20}, {1, 11}, {3, 30}, {1, 12}})
            orders.push_back({Value(int64_t(kunde)), Value(betrag)});
        makeTable("AUFTRAG.DBF", {FieldDef{"KUNDE", FieldType::Long}, FieldDef{"BETRAG", FieldType::Number}}, orders);
        std::vector<kalvio::Record> many;
        for (int i = 0; i < 700; ++i)
            many.push_back({Value(int64_t(i))});
        makeTable("GROSS.DB", {FieldDef{"NR", FieldType::Long}}, many);
        // A table whose file ends long before its header says: SQL cannot read it.
        makeTable("DEFEKT.DB", {FieldDef{"NR", FieldType::Long}, FieldDef{"TEXT", FieldType::Alpha, 200}},
                  std::vector<kalvio::Record>(40, {Value(int64_t(7)), Value("Zeile")}));
        defektSize_ = QFileInfo(path(QStringLiteral("DEFEKT.DB"))).size();
        QVERIFY(defektSize_ > 3000);
        QVERIFY(QFile::resize(path(QStringLiteral("DEFEKT.DB")), 3000));
        QDir::setCurrent(dir_->path());
        form_ = std::make_unique<TForm1>();
        form_->showAsDescribed();
        QApplication::setActiveWindow(form_.get());
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }
    void cleanup() {
        form_.reset();
        QDir::setCurrent(QDir::tempPath());
        dir_.reset();
    }

    // ------------------------------------------------------------ the wording

    void wording_data() {
        QTest::addColumn<QueryOutcome>("outcome");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("failure");
        QTest::newRow("not run") << QueryOutcome{} << "" << false;
        QTest::newRow("rows") << outcome(Kind::Rows, 12, true, 0, "", "") << "12 Zeilen" << false;
        QTest::newRow("one row") << outcome(Kind::Rows, 1, true, 0, "", "") << "1 Zeile" << false;
        QTest::newRow("no rows") << outcome(Kind::Rows, 0, true, 0, "", "") << "0 Zeilen" << false;
        QTest::newRow("thousands") << outcome(Kind::Rows, 12345, true, 0, "", "") << "12.345 Zeilen" << false;
        QTest::newRow("not all read") << outcome(Kind::Rows, 256, false, 0, "", "") << "mindestens 256 Zeilen" << false;
        QTest::newRow("one read so far") << outcome(Kind::Rows, 1, false, 0, "", "") << "mindestens 1 Zeile" << false;
        QTest::newRow("update") << outcome(Kind::Changed, 0, false, 3, "UPDATE", "") << "3 Datensätze geändert" << false;
        QTest::newRow("update one") << outcome(Kind::Changed, 0, false, 1, "UPDATE", "") << "1 Datensatz geändert" << false;
        QTest::newRow("update none") << outcome(Kind::Changed, 0, false, 0, "UPDATE", "") << "0 Datensätze geändert" << false;
        QTest::newRow("insert") << outcome(Kind::Changed, 0, false, 1, "INSERT", "") << "1 Datensatz eingefügt" << false;
        QTest::newRow("delete") << outcome(Kind::Changed, 0, false, 2, "DELETE", "") << "2 Datensätze gelöscht" << false;
        QTest::newRow("replace") << outcome(Kind::Changed, 0, false, 2, "REPLACE", "") << "2 Datensätze geändert" << false;
        QTest::newRow("create") << outcome(Kind::Changed, 0, false, 0, "CREATE", "") << "Tabelle erstellt" << false;
        QTest::newRow("drop") << outcome(Kind::Changed, 0, false, 0, "DROP", "") << "Tabelle gelöscht" << false;
        // SQLite's faults name their kind and place first; "in der SQL-Anweisung" goes without
        // saying under the statement's editor.
        QTest::newRow("SQLite's error")
            << outcome(Kind::Failed, 0, false, 0, "", "Syntaxfehler in der SQL-Anweisung an Zeichen 1: near \"SELEC\": syntax error")
            << "Syntaxfehler an Zeichen 1: near \"SELEC\": syntax error" << true;
        QTest::newRow("SQLite's error on a later line")
            << outcome(Kind::Failed, 0, false, 0, "", "Unbekannte Spalte in der SQL-Anweisung an Zeichen 1 in Zeile 2: no such column: ORT")
            << "Unbekannte Spalte an Zeichen 1 in Zeile 2: no such column: ORT" << true;
        QTest::newRow("SQLite's error of no known kind")
            << outcome(Kind::Failed, 0, false, 0, "", "Fehler in der SQL-Anweisung an Zeichen 5: something new")
            << "Fehler an Zeichen 5: something new" << true;
        QTest::newRow("SQLite's error without a place")
            << outcome(Kind::Failed, 0, false, 0, "", "Unvollständige SQL-Anweisung: incomplete input")
            << "Unvollständige SQL-Anweisung: incomplete input" << true;
        QTest::newRow("SQLite's error after rows") << outcome(Kind::Rows, 12, false, 0, "", "Zahlenüberlauf: integer overflow")
                                                   << "12 Zeilen gelesen, dann Zahlenüberlauf: integer overflow" << true;
        QTest::newRow("engine's error that says so") << outcome(Kind::Failed, 0, false, 0, "", "Fehler beim Lesen von X.DB")
                                                     << "Fehler beim Lesen von X.DB" << true;
        QTest::newRow("engine's error") << outcome(Kind::Failed, 0, false, 0, "", "Tabelle FEHLT nicht gefunden")
                                        << "Fehler: Tabelle FEHLT nicht gefunden" << true;
        QTest::newRow("failure after rows") << outcome(Kind::Rows, 300, false, 0, "", "Satz 301 ist beschädigt")
                                            << "300 Zeilen gelesen, dann Fehler: Satz 301 ist beschädigt" << true;
    }
    void wording() {
        QFETCH(QueryOutcome, outcome);
        QFETCH(QString, text);
        QFETCH(bool, failure);
        QCOMPARE(kalvio::app::statusText(outcome), text);
        QCOMPARE(kalvio::app::isFailure(outcome), failure);
    }

    // ------------------------------------------------------------ the single statement

    void singleStatement_data() {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("gridShown");
        QTest::addColumn<bool>("failure");
        const QString syntax = QStringLiteral("Syntaxfehler an Zeichen 1: ") + sqliteError("SELEC * FROM KUNDEN");
        const QString column = QStringLiteral("Unbekannte Spalte an Zeichen 3 in Zeile 2: ") + sqliteError("SELECT NAME,\n  ORT FROM KUNDEN");
        QTest::newRow("select") << "SELECT * FROM KUNDEN" << "4 Zeilen" << true << false;
        QTest::newRow("select one") << "SELECT NAME FROM KUNDEN WHERE ID = 2" << "1 Zeile" << true << false;
        QTest::newRow("select none") << "SELECT * FROM KUNDEN WHERE ID = 99" << "0 Zeilen" << true << false;
        QTest::newRow("update") << "UPDATE AUFTRAG SET BETRAG = BETRAG + 1 WHERE KUNDE = 1" << "3 Datensätze geändert" << false
                                << false;
        QTest::newRow("delete after a comment") << "-- weg damit\nDELETE FROM AUFTRAG WHERE KUNDE = 2"
                                                << "1 Datensatz gelöscht" << false << false;
        QTest::newRow("insert") << "insert into KUNDEN values (5, 'Ida')" << "1 Datensatz eingefügt" << false << false;
        QTest::newRow("create table") << "CREATE TABLE \"NEU.DB\" (A INTEGER)" << "Tabelle erstellt" << false << false;
        QTest::newRow("drop table") << "DROP TABLE GROSS" << "Tabelle gelöscht" << false << false;
        QTest::newRow("syntax error") << "SELEC * FROM KUNDEN" << syntax << false << true;
        QTest::newRow("unknown column on line 2") << "SELECT NAME,\n  ORT FROM KUNDEN" << column << false << true;
        QTest::newRow("missing table") << "SELECT * FROM FEHLT" << "Fehler: Tabelle FEHLT nicht gefunden: weder FEHLT.DB noch FEHLT.DBF noch FEHLT.TXT im Ordner %DIR%"
                                   << false << true;
        QTest::newRow("parameter") << "SELECT * FROM KUNDEN WHERE ID = :ID" << "Fehler: Typ für Feld 'ID' ist unbekannt" << false
                                   << true;
        QTest::newRow("empty editor") << "" << "Fehler: Keine SQL-Anweisung verfügbar" << false << true;
    }
    void singleStatement() {
        QFETCH(QString, statement);
        QFETCH(QString, status);
        QFETCH(bool, gridShown);
        QFETCH(bool, failure);
        status.replace(QLatin1String("%DIR%"), dir_->path());
        ModalWatcher watcher;
        clickTab(1);
        QVERIFY(ui().Label1->isVisible());
        QVERIFY(ui().Label1->text().isEmpty());  // nothing run yet
        run(1, statement);
        checkLabel(*ui().Label1, status, failure);
        // The kind of SQLite's fault and its place stay on the line, and SQLite's words begin there.
        if (const int words = status.indexOf(QLatin1String(": ")); words > 0 && status.contains(QLatin1String(" an Zeichen ")))
            QVERIFY2(ui().Label1->text().startsWith(status.left(words + 8)), qPrintable(ui().Label1->text()));
        QCOMPARE(ui().DBGrid1->isVisible(), gridShown);
        QCOMPARE(form_->Query1()->active(), gridShown);
        QVERIFY(watcher.seen.isEmpty());  // running never shows a box
        QVERIFY(ui().Label2->text().isEmpty());  // the detail page's line is its own
    }

    // The changed records are the ones the table holds afterwards, as kalvio-tool reads it.
    void updateCountMatchesTable() {
        clickTab(1);
        run(1, QStringLiteral("UPDATE AUFTRAG SET BETRAG = 99 WHERE BETRAG > 10.5"));
        checkLabel(*ui().Label1, QStringLiteral("4 Datensätze geändert"), false);
        const QStringList dump = kalvio::test::toolDump(path(QStringLiteral("AUFTRAG.DBF")));
        QCOMPARE(dump.size(), 6);
        QCOMPARE(dump.filter(QRegularExpression(QStringLiteral("\\t99(\\.0+)?$"))).size(), 4);
        // Run again: the same records change again, and the line says so afresh.
        run(1, QStringLiteral("UPDATE AUFTRAG SET BETRAG = 98 WHERE BETRAG = 99"));
        checkLabel(*ui().Label1, QStringLiteral("4 Datensätze geändert"), false);
    }

    // A table that SQL cannot read: the engine's German reason, not SQLite's, and no box.
    void unreadableTable() {
        ModalWatcher watcher;
        clickTab(1);
        run(1, QStringLiteral("SELECT * FROM KUNDEN"));
        QVERIFY(ui().DBGrid1->isVisible());
        run(1, QStringLiteral("SELECT * FROM DEFEKT"));
        checkLabel(*ui().Label1,
                   QStringLiteral("Fehler: Tabelle DEFEKT.DB ist beschädigt: die Datei ist kürzer, als ihr Kopf angibt "
                                  "(3000 statt %1 Bytes)")
                       .arg(defektSize_),
                   true);
        QVERIFY(ui().DBGrid1->isHidden());  // the good result before is gone
        QVERIFY(watcher.seen.isEmpty());
    }

    // Each run replaces the line: an error gives way to the next result and back.
    void nextRunReplacesStatus() {
        clickTab(1);
        run(1, QStringLiteral("SELECT * FROM FEHLT"));
        QVERIFY(looksLikeFailure(*ui().Label1));
        run(1, QStringLiteral("SELECT * FROM KUNDEN WHERE ID > 1"));
        checkLabel(*ui().Label1, QStringLiteral("3 Zeilen"), false);
        QVERIFY(ui().DBGrid1->isVisible());
        // Clearing the editor leaves the line: it tells of the run, which still shows.
        QTest::mouseClick(ui().SpeedButton4, Qt::LeftButton);
        checkLabel(*ui().Label1, QStringLiteral("3 Zeilen"), false);
        // The line is cleared as the next run starts, before it says what that run did.
        QStringList seen;
        auto* q = form_->Query1();
        auto shown = q->onOutcome;
        q->onOutcome = [&] {
            shown();
            seen << ui().Label1->text();
        };
        run(1, QStringLiteral("SELECT * FROM KUNDEN WHERE ID = 1"));
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.first(), QString());
        QCOMPARE(seen.last(), QStringLiteral("1 Zeile"));
    }

    // A long message is cut to the label's box, and the description holds all of it.
    void longErrorIsElided() {
        clickTab(1);
        run(1, QStringLiteral("SELECT EINE_SPALTE_MIT_EINEM_SEHR_LANGEN_NAMEN_DIE_ES_NICHT_GIBT FROM KUNDEN"));
        const QString full = ui().Label1->accessibleDescription();
        QVERIFY2(full.contains(QLatin1String("EINE_SPALTE_MIT_EINEM_SEHR_LANGEN_NAMEN_DIE_ES_NICHT_GIBT")), qPrintable(full));
        QVERIFY(ui().Label1->text().endsWith(QChar(0x2026)));
        // What is wrong and where stays on the line.
        QVERIFY2(ui().Label1->text().startsWith(QLatin1String("Unbekannte Spalte an Zeichen 8: ")), qPrintable(ui().Label1->text()));
        checkLabel(*ui().Label1, full, true);
    }

    // A long result is read as the grid needs it: the count grows with it and is exact once
    // the end is reached.
    void rowsReadAsTheGridNeedsThem() {
        clickTab(1);
        run(1, QStringLiteral("SELECT NR FROM GROSS"));
        const QString first = ui().Label1->text();
        QVERIFY2(first.startsWith(QLatin1String("mindestens ")), qPrintable(first));
        const int shownRows = ui().DBGrid1->model()->rowCount();
        QVERIFY(shownRows > 0 && shownRows < 700);
        QCOMPARE(first, QStringLiteral("mindestens %1 Zeilen").arg(form_->Query1()->outcome().rows));
        QVERIFY(form_->Query1()->outcome().rows >= uint64_t(shownRows));
        ui().DBNavigator1->click(NavButton::Last);
        checkLabel(*ui().Label1, QStringLiteral("700 Zeilen"), false);
    }

    // ------------------------------------------------------------ the detail statement

    // The detail line follows the re-runs as the master moves, and says why a run failed.
    void detailStatement() {
        ModalWatcher watcher;
        auto* list = ui().FileListBox1;
        const auto items = list->findItems(QStringLiteral("KUNDEN.DB"), Qt::MatchExactly);
        QCOMPARE(items.size(), 1);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(items.first()).center());
        QVERIFY(form_->Table1()->active());
        clickTab(2);
        run(2, QStringLiteral("SELECT BETRAG FROM AUFTRAG WHERE KUNDE = :ID"));
        checkLabel(*ui().Label2, QStringLiteral("3 Zeilen"), false);
        QVERIFY(ui().Label1->text().isEmpty());
        const QString expected[] = {QStringLiteral("1 Zeile"), QStringLiteral("1 Zeile"), QStringLiteral("0 Zeilen")};
        for (const QString& e : expected) {
            ui().DBNavigator1->click(NavButton::Next);
            checkLabel(*ui().Label2, e, false);
            QCOMPARE(ui().DBGrid2->model()->rowCount(), e.front().digitValue());
        }
        ui().DBNavigator1->click(NavButton::First);
        checkLabel(*ui().Label2, QStringLiteral("3 Zeilen"), false);

        run(2, QStringLiteral("SELECT BETRAG FROM AUFTRAG WHERE KUNDE = :KUNDENNR"));
        checkLabel(*ui().Label2, QStringLiteral("Fehler: Table1: Feld 'KUNDENNR' nicht gefunden"), true);
        QVERIFY(!form_->Query2()->active());
        ui().DBNavigator1->click(NavButton::Next);  // a closed detail query does not follow
        checkLabel(*ui().Label2, QStringLiteral("Fehler: Table1: Feld 'KUNDENNR' nicht gefunden"), true);
        QVERIFY(watcher.seen.isEmpty());
    }

    // A master whose statement changed records and so stayed closed: the detail run fails and
    // says why, and the master's statement is not carried out a second time on the way.
    void detailOverAClosedMaster_data() {
        QTest::addColumn<QString>("master");
        QTest::addColumn<QString>("masterStatus");
        QTest::newRow("insert") << "INSERT INTO AUFTRAG VALUES (4, 40)" << "1 Datensatz eingefügt";
        QTest::newRow("update") << "UPDATE AUFTRAG SET BETRAG = BETRAG * 2 WHERE KUNDE = 3" << "1 Datensatz geändert";
        QTest::newRow("create table") << "CREATE TABLE \"NEU.DB\" (ID INTEGER)" << "Tabelle erstellt";
        QTest::newRow("drop table") << "DROP TABLE GROSS" << "Tabelle gelöscht";
    }
    void detailOverAClosedMaster() {
        QFETCH(QString, master);
        QFETCH(QString, masterStatus);
        ModalWatcher watcher;
        clickTab(1);
        run(1, master);
        checkLabel(*ui().Label1, masterStatus, false);
        const QStringList orders = kalvio::test::toolDump(path(QStringLiteral("AUFTRAG.DBF")));
        const QStringList files = QDir(dir_->path()).entryList(QDir::Files, QDir::Name);
        clickTab(2);
        run(2, QStringLiteral("SELECT BETRAG FROM AUFTRAG WHERE KUNDE = :ID"));
        checkLabel(*ui().Label2, QStringLiteral("Fehler: Query1: Feld 'ID' nicht gefunden"), true);
        QCOMPARE(kalvio::test::toolDump(path(QStringLiteral("AUFTRAG.DBF"))), orders);
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files, QDir::Name), files);
        QCOMPARE(ui().Label1->accessibleDescription(), masterStatus);  // the master's line still tells of its run
        QVERIFY(watcher.seen.isEmpty());
    }
};

QTEST_MAIN(StatusTest)
#include "status_test.moc"
