// The three modes of the window (tab strip), running statements on the SQL pages, and the
// statement files, driven as a user does over a temporary folder of corpus tables.
#include "app/Darfenst.h"
#include "app/statements.h"
#include "data/querydataset.h"
#include "engine/error.h"
#include "guitest.h"
#include "ui/messagebox.h"

#include <QFileDialog>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using kalvio::app::TForm1;
using kalvio::data::DataSetState;
using kalvio::data::NavButton;
using kalvio::test::CorpusFile;
using kalvio::test::ModalWatcher;

namespace {

const CorpusFile kFiles[] = {
    {"paradox/preston/COLL.DB", "COLL.DB"},
    {"paradox/paradoxdriver/db/GENERAL.DB", "GENERAL.DB"},
    {"paradox/paradoxdriver/db/GENERAL.PX", "GENERAL.PX"},
};

// Detail statement for Query2. Its parameter :Acronym takes the current master row's field of that
// name. With COLL as master it yields one row per master row; with GENERAL as master the bind
// fails with "Feld 'Acronym' nicht gefunden". The trailing newline is dropped as an empty last
// line.
const char* const kDetail = "SELECT Depository FROM COLL\nWHERE Acronym = :Acronym\n";

// Counts how often a widget is hidden and shown.
class VisibilityCounter : public QObject {
public:
    // Appends "hide" or "show" in the order the widget receives them, so a test can compare the
    // list to learn how often the grid changed state.
    QStringList events;
    // Construct it after the setup the test does not want counted; only events from then on are
    // recorded.
    explicit VisibilityCounter(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Hide)
            events << QStringLiteral("hide");
        else if (e->type() == QEvent::Show)
            events << QStringLiteral("show");
        // Returning false lets the widget handle every event as usual, so counting never changes
        // what is hidden or shown.
        return false;
    }
};

// A file that cannot be opened yields the marker "<fehlt>" rather than an empty array. A missing
// file therefore never matches an expected empty content, as in the "leer" round-trip row.
QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<fehlt>");
    return f.readAll();
}

// True only when the file opened and every byte was written. Truncate makes shorter content
// replace a longer old file. Empty bytes count as written, since write returns 0 and size is 0.
bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

// Each test runs on its own temporary folder and its own window, built by start() in init() and
// torn down in cleanup().
class ModesTest : public QObject {
    Q_OBJECT

private:
    // Held by pointer so start() can put a fresh folder in place for every test.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TForm1> form_;
    QString folder() const { return dir_->path(); }
    Ui::TForm1& ui() { return form_->ui(); }

    // The old form goes first, so it lets go of tables in the old folder before that folder is
    // replaced. The current directory is set before the form is built, so the new form starts in
    // the test folder.
    void start() {
        form_.reset();
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        const QString notCopied = kalvio::test::copyCorpusFiles(kFiles, folder());
        QVERIFY2(notCopied.isEmpty(), qPrintable(notCopied));
        QDir::setCurrent(folder());
        form_ = std::make_unique<TForm1>();
        form_->showAsDescribed();
        // An active, exposed window is needed for the simulated mouse clicks to land and for the
        // focus checks in focusMovesWithTheNotebook.
        QApplication::setActiveWindow(form_.get());
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }

    // A real mouse press on the tab's centre goes through the tab strip's click path.
    // aSelectionMovedOtherwiseGoesThroughTheHandler covers setCurrentIndex separately.
    void clickTab(int i) {
        QTest::mouseClick(ui().TabSet1, Qt::LeftButton, {}, ui().TabSet1->tabRect(i).center());
    }

    // Returns false unless exactly one entry matches the name exactly. Scrolling first ensures the
    // item's rectangle is on screen, so the click hits it.
    bool clickFile(const QString& name) {
        auto* list = ui().FileListBox1;
        const auto items = list->findItems(name, Qt::MatchExactly);
        if (items.size() != 1)
            return false;
        list->scrollToItem(items.first());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(items.first()).center());
        return true;
    }

    void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

    // Types a statement into the editor of the page shown and runs it.
    void run(int page, const QString& statement) {
        // Page 1 uses Memo1 and run button SpeedButton3; any other page number uses Memo3 and
        // SpeedButton9.
        QPlainTextEdit* memo = page == 1 ? ui().Memo1 : ui().Memo3;
        memo->setPlainText(statement);
        click(page == 1 ? ui().SpeedButton3 : ui().SpeedButton9);
    }

    // Display text of a cell; for an index outside the model the data is invalid and the string is
    // empty.
    QString cell(QAbstractItemView* g, int row, int col) { return g->model()->index(row, col).data().toString(); }

    // The data set DataSource1 currently shows. Tests compare it with table() or query1() to learn
    // which mode's data set is bound.
    kalvio::data::DataSet* bound() { return form_->DataSource1()->dataSet(); }
    kalvio::data::DataSet* table() { return form_->Table1(); }
    kalvio::data::DataSet* query1() { return form_->Query1(); }

    // Answers the next file dialogs: chooses `file` (relative names in the test folder), or
    // cancels for an empty name; answers an overwrite question with Yes.
    void answerDialogs(ModalWatcher& w, const QString& file, QStringList* offered = nullptr) {
        // The lambda keeps file and offered by value; the list that offered points to must outlive
        // every dialog this answers. Returning true tells the watcher the box was handled, so it
        // does not press OK itself.
        w.answer = [this, file, offered](QWidget* box) {
            if (auto* d = qobject_cast<QFileDialog*>(box)) {
                if (offered)
                    *offered << d->selectedFiles().value(0);
                if (file.isEmpty()) {
                    d->reject();
                } else {
                    // A relative name is taken inside the test folder, e.g. "IN.SQL" becomes
                    // folder()/IN.SQL.
                    const QString path = QFileInfo(file).isAbsolute() ? file : folder() + QLatin1Char('/') + file;
                    d->setDirectory(QFileInfo(path).absolutePath());
                    // Typing the bare name into the dialog's own name field is what a user does,
                    // so a name without extension, such as "anfrage", is saved as anfrage.SQL.
                    // selectFile is used only when that field is not found.
                    if (auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                        edit->setText(QFileInfo(path).fileName());
                    else
                        d->selectFile(path);
                    // Accepted from the dialog's own loop, so that a question it asks then (an
                    // overwrite) is answered by the watcher too.
                    QTimer::singleShot(0, d, [d] { static_cast<QDialog*>(d)->accept(); });
                }
                // Both branches (rejected or accepted later) count as handled.
                return true;
            }
            if (auto* mb = qobject_cast<QMessageBox*>(box)) {
                // A box with a Yes button, here the overwrite question, is answered Yes. Other
                // boxes, such as the error display, return false and get OK from the watcher.
                if (QAbstractButton* yes = mb->button(QMessageBox::Yes)) {
                    yes->click();
                    return true;
                }
            }
            return false;
        };
    }
private slots:
    // The whole test case is skipped when the shared corpus is absent, with the reason the corpus
    // gives.
    void initTestCase() {
        if (!kalvio::testcorpus::present())
            QSKIP(kalvio::testcorpus::absent().c_str());
    }
    void init() { start(); }
    // Order: the form releases its tables, the process leaves the test folder, and only then is
    // the folder removed.
    void cleanup() {
        form_.reset();
        QDir::setCurrent(QDir::tempPath());
        dir_.reset();
    }

    // ------------------------------------------------------------ mode switching

    void tableModeAndSimpleSql() {
        QVERIFY(clickFile(QStringLiteral("COLL.DB")));
        QVERIFY(ui().DBGrid1->isVisible());
        // Moving to row 3 lets the round trip below show that switching modes keeps the table's
        // position and the grid's current row.
        table()->moveBy(3);
        QCOMPARE(table()->position(), 3);
        // Created after the table is open, so only the hide and show caused by the mode switches
        // are counted.
        VisibilityCounter grid(ui().DBGrid1);

        clickTab(1);
        QCOMPARE(ui().TabSet1->currentIndex(), 1);
        QCOMPARE(ui().Notebook1->currentIndex(), 1);
        // Tab 1 binds DataSource1 to Query1; the main grid stays hidden because Query1 has no
        // result yet.
        QCOMPARE(bound(), query1());
        QVERIFY(ui().DBGrid1->isHidden());  // no statement run yet: the caption shows
        QVERIFY(ui().DBGrid2->isHidden());
        QVERIFY(ui().DBNavigator2->isHidden());
        // Table1 stays in Browse: changing modes rebinds but neither opens nor closes the table.
        QCOMPARE(table()->state(), DataSetState::Browse);  // switching opens and closes nothing

        clickTab(0);
        QCOMPARE(bound(), table());
        QCOMPARE(ui().Notebook1->currentIndex(), 0);
        QVERIFY(ui().DBGrid1->isVisible());
        QCOMPARE(table()->position(), 3);
        QCOMPARE(ui().DBGrid1->currentIndex().row(), 3);
        // One hide and one show for the full round trip table, SQL page, table.
        QCOMPARE(grid.events, QStringList({"hide", "show"}));

        // With a result in "Einfache SQL" the grid stays and swaps its contents.
        clickTab(1);
        // Once Query1 holds a result, the grid stays visible on both tabs and only its contents
        // change.
        run(1, QStringLiteral("SELECT Depository, Acronym FROM COLL WHERE Acronym = 'AEI'"));
        QVERIFY(ui().DBGrid1->isVisible());
        clickTab(0);
        QVERIFY(ui().DBGrid1->isVisible());
        // The first header tells which data set is shown: Acronym is COLL's first column in table
        // mode; Depository is the query's first column on tab 1.
        QCOMPARE(ui().DBGrid1->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Acronym"));
        grid.events.clear();
        clickTab(1);
        QVERIFY(ui().DBGrid1->isVisible());
        QCOMPARE(ui().DBGrid1->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Depository"));
        QCOMPARE(ui().DBGrid1->model()->rowCount(), 1);
        // Both data sets were open, yet the grid still passes through a hide and a show.
        QCOMPARE(grid.events, QStringList({"hide", "show"}));  // open -> open: two state changes
    }

    // Clicking the tab already selected, keys and the right mouse button must neither change the
    // mode nor rebind the grid.
    void selectedTabAndKeysChangeNothing() {
        QVERIFY(clickFile(QStringLiteral("COLL.DB")));
        VisibilityCounter grid(ui().DBGrid1);
        clickTab(0);  // the tab already selected: no handler, no re-binding
        QVERIFY(grid.events.isEmpty());
        // With NoFocus the strip never holds keyboard focus, so the arrow, Tab and page keys sent
        // below cannot move the selection.
        QCOMPARE(ui().TabSet1->focusPolicy(), Qt::NoFocus);
        for (Qt::Key k : {Qt::Key_Right, Qt::Key_Left, Qt::Key_Tab, Qt::Key_PageDown}) {
            QTest::keyClick(ui().TabSet1, k);
            QTest::keyClick(ui().TabSet1, k, Qt::ControlModifier);
        }
        QCOMPARE(ui().TabSet1->currentIndex(), 0);
        QCOMPARE(ui().Notebook1->currentIndex(), 0);
        // The right button selects nothing.
        QTest::mouseClick(ui().TabSet1, Qt::RightButton, {}, ui().TabSet1->tabRect(2).center());
        QCOMPARE(ui().TabSet1->currentIndex(), 0);
        QVERIFY(grid.events.isEmpty());
    }

    // The master-detail tab is entered from each of the other two modes.
    void masterDetailKeepsTheMaster_data() {
        QTest::addColumn<int>("from");
        QTest::newRow("Tabelle") << 0;
        QTest::newRow("Einfache SQL") << 1;
    }
    void masterDetailKeepsTheMaster() {
        QFETCH(int, from);
        QVERIFY(clickFile(QStringLiteral("COLL.DB")));
        clickTab(1);
        run(1, QStringLiteral("SELECT * FROM GENERAL"));
        clickTab(from);
        // The master is whichever data set the previous mode had bound: Table1 from tab 0, Query1
        // (GENERAL) from tab 1.
        kalvio::data::DataSet* master = from == 0 ? table() : query1();
        clickTab(2);
        QCOMPARE(bound(), master);
        QCOMPARE(ui().Notebook1->currentIndex(), 2);
        QVERIFY(ui().DBGrid1->isVisible());
        // The first header tells the masters apart: Acronym for COLL, ID for the GENERAL query.
        QCOMPARE(ui().DBGrid1->model()->headerData(0, Qt::Horizontal).toString(),
                 from == 0 ? QStringLiteral("Acronym") : QStringLiteral("ID"));
        // The detail views show even while Query2 is closed.
        QVERIFY(ui().DBGrid2->isVisible());
        QVERIFY(ui().DBNavigator2->isVisible());
        // No detail statement has been run, so Query2 stays Inactive while its grid and navigator
        // are already shown.
        QCOMPARE(form_->Query2()->state(), DataSetState::Inactive);
        // Navigator directly above the tab strip or the detail grid; both above the strip.
        QVERIFY(ui().DBGrid2->geometry().bottom() < ui().TabSet1->geometry().top());
        QVERIFY(ui().DBNavigator2->geometry().bottom() < ui().TabSet1->geometry().top());
        QVERIFY(ui().DBGrid1->geometry().bottom() < std::min(ui().DBGrid2->y(), ui().DBNavigator2->y()));
        clickTab(from);
        // Leaving tab 2 hides the detail grid and navigator again.
        QVERIFY(ui().DBGrid2->isHidden());
        QVERIFY(ui().DBNavigator2->isHidden());
    }

    void detailFollowsTheMasterAndRebindingRunsItAgain() {
        QVERIFY(clickFile(QStringLiteral("COLL.DB")));
        clickTab(2);
        // Running opens Query2 with :Acronym filled from the current COLL row.
        run(2, QString::fromLatin1(kDetail));
        auto* q2 = form_->Query2();
        QCOMPARE(q2->state(), DataSetState::Browse);
        auto* g2 = ui().DBGrid2;
        // One detail row per master row, since kDetail selects by the master's Acronym.
        QCOMPARE(g2->model()->rowCount(), 1);
        QCOMPARE(cell(g2, 0, 0), QStringLiteral("Donev Collection, University of Plovdiv 'P. Hildenarski', Bulgaria"));
        // Next on the master's navigator moves COLL one row, and the detail runs again for the new
        // Acronym.
        click(ui().DBNavigator1->button(NavButton::Next));
        QCOMPARE(cell(g2, 0, 0), QStringLiteral("American Entomological Institute, Gainesville, Florida, USA"));
        // Back to the mode it came from: the same table re-bound, the detail query runs again.
        int changes = 0;
        // Counts DataSource2's state changes during the rebind to tab 0: 2 means the detail query
        // was closed and opened again.
        form_->DataSource2()->onStateChange = [&](kalvio::data::DataSource&) { ++changes; };
        VisibilityCounter grid(ui().DBGrid1);
        clickTab(0);
        QCOMPARE(grid.events, QStringList({"hide", "show"}));
        QCOMPARE(changes, 2);  // closed and opened again
        QCOMPARE(q2->state(), DataSetState::Browse);
        QCOMPARE(cell(g2, 0, 0), QStringLiteral("American Entomological Institute, Gainesville, Florida, USA"));
        // Cleared before return because the callback refers to the local counter, which is about
        // to go out of scope.
        form_->DataSource2()->onStateChange = nullptr;
    }

    // Switching from tab 2 to tab 1 makes Query1 (GENERAL) the master. The detail cannot bind
    // :Acronym, so an error box appears and the tab strip stays on tab 2.
    void aFailedRebindKeepsTheOldTab() {
        // Query1 holds GENERAL (no field "Acronym"); the detail statement runs on COLL.
        clickTab(1);
        run(1, QStringLiteral("SELECT * FROM GENERAL"));
        QCOMPARE(query1()->state(), DataSetState::Browse);
        clickTab(0);
        QVERIFY(clickFile(QStringLiteral("COLL.DB")));
        clickTab(2);
        run(2, QString::fromLatin1(kDetail));
        QCOMPARE(form_->Query2()->state(), DataSetState::Browse);
        // Created just before the failing click, so only that switch's box is recorded.
        ModalWatcher watcher;
        clickTab(1);
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].objectName, QStringLiteral("ErrorDisplay"));
        QCOMPARE(watcher.seen[0].text, QStringLiteral("Query1: Feld 'Acronym' nicht gefunden."));
        QCOMPARE(ui().TabSet1->currentIndex(), 2);
        QCOMPARE(ui().Notebook1->currentIndex(), 2);
        QVERIFY(ui().DBGrid2->isVisible());
        // Although tab 2 remains selected, DataSource1 is already bound to Query1, Query2 is
        // closed, and the main grid is hidden.
        QCOMPARE(bound(), query1());
        QCOMPARE(form_->Query2()->state(), DataSetState::Inactive);
        QVERIFY(ui().DBGrid1->isHidden());
        // The next mode change works again.
        clickTab(0);
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(ui().TabSet1->currentIndex(), 0);
        QVERIFY(ui().DBGrid1->isVisible());
    }

    // After a failed switch DataSource1 is bound to the chosen data set: its navigator shows
    // that data set's state, button by button.
    void aFailedRebindLeavesTheNavigatorShowingTheBoundDataSet() {
        clickTab(1);
        run(1, QStringLiteral("SELECT * FROM GENERAL"));
        QCOMPARE(query1()->state(), DataSetState::Browse);
        clickTab(0);
        QVERIFY(clickFile(QStringLiteral("COLL.DB")));
        clickTab(2);
        run(2, QString::fromLatin1(kDetail));
        ModalWatcher watcher;
        clickTab(1);
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(bound(), query1());
        auto* nav = ui().DBNavigator1;
        // Every navigator button, index by index up to kNavButtonCount, must be enabled exactly as
        // navButtonEnabled says for DataSource1 after the failed switch.
        for (int i = 0; i < kalvio::data::kNavButtonCount; ++i) {
            const auto b = NavButton(i);
            QCOMPARE(nav->button(b)->isEnabled(), kalvio::data::navButtonEnabled(*form_->DataSource1(), b));
        }
        // A query result at its first row: forward moves only.
        QVERIFY(nav->button(NavButton::Next)->isEnabled());
        QVERIFY(nav->button(NavButton::Last)->isEnabled());
        QVERIFY(!nav->button(NavButton::Prior)->isEnabled());
        QVERIFY(!nav->button(NavButton::Insert)->isEnabled());
        click(nav->button(NavButton::Next));
        // The enabled Next button really moves Query1, from row 0 to row 1.
        QCOMPARE(query1()->position(), int64_t(1));
    }

    void aSelectionMovedOtherwiseGoesThroughTheHandler() {
        // A screen reader's press action moves the selection without a mouse press.
        QVERIFY(clickFile(QStringLiteral("COLL.DB")));
        // setCurrentIndex skips the mouse press. The notebook, the binding and the detail widgets
        // still follow, as they do for a click.
        ui().TabSet1->setCurrentIndex(2);
        QCOMPARE(ui().Notebook1->currentIndex(), 2);
        QVERIFY(ui().DBGrid2->isVisible());
        ui().TabSet1->setCurrentIndex(1);
        QCOMPARE(bound(), query1());
        QCOMPARE(ui().Notebook1->currentIndex(), 1);
        QVERIFY(ui().DBGrid2->isHidden());
        QVERIFY(ui().DBGrid1->isHidden());
    }

    // Focus inside the notebook moves to the editor of the page shown: Memo1 on tab 1, Memo3 on
    // tab 2.
    void focusMovesWithTheNotebook() {
        ui().Edit1->setFocus();
        QCOMPARE(form_->focusWidget(), ui().Edit1);
        clickTab(1);
        QCOMPARE(form_->focusWidget(), ui().Memo1);
        clickTab(2);
        QCOMPARE(form_->focusWidget(), ui().Memo3);
        // Focus outside the notebook stays where it is.
        ui().DirectoryListBox1->setFocus();
        clickTab(0);
        QCOMPARE(form_->focusWidget(), ui().DirectoryListBox1);
        QCOMPARE(ui().Notebook1->currentIndex(), 0);
    }

    // ------------------------------------------------------------ running statements

    void runningFillsTheGridAndAFaultyStatementClosesIt() {
        clickTab(1);
        ModalWatcher watcher;
        // The statement's trailing newline gives an empty last line, which is left out, so the
        // statement still runs.
        run(1, QStringLiteral("SELECT *\nFROM COLL\n"));  // a last empty line is left out
        QCOMPARE(query1()->state(), DataSetState::Browse);
        QVERIFY(ui().DBGrid1->isVisible());
        QCOMPARE(cell(ui().DBGrid1, 0, 0), QStringLiteral("ADCO"));
        // Query1 uses the directory shown in DirectoryListBox1 as its database at the time of the
        // run.
        QCOMPARE(form_->Query1()->databaseName(), ui().DirectoryListBox1->directory().toStdString());
        // Editing the statement does not change the result until the next run.
        ui().Memo1->setPlainText(QStringLiteral("SELECT * FROM GENERAL"));
        QCOMPARE(cell(ui().DBGrid1, 0, 0), QStringLiteral("ADCO"));
        // A misspelt keyword, an unknown table, an empty text and an unbound parameter. Each
        // follows a good run, so the hidden grid and Inactive state can only come from the
        // failure.
        const QStringList faulty = {"SELEKT * FROM COLL", "SELECT * FROM FEHLT", "", "SELECT * FROM COLL WHERE Acronym = :a"};
        for (const QString& s : faulty) {
            run(1, QStringLiteral("SELECT * FROM COLL"));
            QVERIFY(ui().DBGrid1->isVisible());
            run(1, s);
            QVERIFY2(ui().DBGrid1->isHidden(), qPrintable(s));
            QCOMPARE(query1()->state(), DataSetState::Inactive);
        }
        // None of the four failures shows a box.
        QCOMPARE(watcher.seen.size(), 0);  // every failure is silent
    }

    void anotherFolderIsUsedAtTheNextRun() {
        clickTab(1);
        run(1, QStringLiteral("SELECT * FROM COLL"));
        QCOMPARE(query1()->state(), DataSetState::Browse);
        QVERIFY(QDir(folder()).mkdir(QStringLiteral("leer")));
        // Changing folders leaves the open result as it is; the new folder is used only when the
        // statement runs again.
        ui().DirectoryListBox1->setDirectory(folder() + QStringLiteral("/leer"));
        QCOMPARE(query1()->state(), DataSetState::Browse);  // the open result stays
        QCOMPARE(cell(ui().DBGrid1, 0, 0), QStringLiteral("ADCO"));
        // The run uses the new empty folder, which has no COLL, so Query1 closes; its database
        // name now ends in "leer".
        click(ui().SpeedButton3);  // the new folder has no table COLL
        QCOMPARE(query1()->state(), DataSetState::Inactive);
        QCOMPARE(QFileInfo(QString::fromStdString(form_->Query1()->databaseName())).fileName(), QStringLiteral("leer"));
    }

    // Cut at kMaxStatementLine. The first line is padded to exactly that length, so "Unsinn"
    // starts just beyond the limit and is dropped, and the statement runs. The second keeps one
    // character less, so the opening quote lies inside the limit and its rest is cut: an
    // unterminated string, and the run fails.
    void longLinesAreCut() {
        clickTab(1);
        // The part beyond 4096 characters is not part of the statement.
        QString line = QStringLiteral("SELECT * FROM COLL");
        line += QString(kalvio::app::kMaxStatementLine - line.size(), QLatin1Char(' '));
        run(1, line + QStringLiteral("Unsinn"));
        QCOMPARE(query1()->state(), DataSetState::Browse);
        run(1, line.left(kalvio::app::kMaxStatementLine - 1) + QStringLiteral("'Unsinn'"));
        QCOMPARE(query1()->state(), DataSetState::Inactive);
    }

    // One final line break is dropped, and every other one ends a line. Thus "a\n\n" gives "a" and
    // "", "\n" gives one empty line, and an empty text gives no lines.
    void statementLines_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("leer") << QString() << QStringList();
        QTest::newRow("eine") << QStringLiteral("a") << QStringList({"a"});
        QTest::newRow("Umbruch am Ende") << QStringLiteral("a\n") << QStringList({"a"});
        QTest::newRow("zwei leere am Ende") << QStringLiteral("a\n\n") << QStringList({"a", ""});
        QTest::newRow("leere Mitte") << QStringLiteral("a\n\nb") << QStringList({"a", "", "b"});
        QTest::newRow("nur Umbruch") << QStringLiteral("\n") << QStringList({""});
        QTest::newRow("Umlaute") << QStringLiteral("WHERE x = 'Größe'") << QStringList({"WHERE x = 'Größe'"});
    }
    void statementLines() {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        // Each line comes back as a std::string and is converted with fromStdString; the Umlaute
        // row checks that non-ASCII text survives the trip.
        const auto got = kalvio::app::statementLines(text);
        QStringList g;
        for (const auto& l : got)
            g << QString::fromStdString(l);
        QCOMPARE(g, lines);
    }

    void anUpdateChangesTheFileEachTimeAndShowsNothing() {
        clickTab(1);
        ModalWatcher watcher;
        const QString general = folder() + QStringLiteral("/GENERAL.DB");
        QVERIFY(kalvio::test::toolDump(general).value(1).startsWith(QStringLiteral("1\tMari\t100")));
        run(1, QStringLiteral("UPDATE GENERAL SET MONEYS = MONEYS + 1 WHERE ID = 1"));
        QCOMPARE(query1()->state(), DataSetState::Inactive);
        QVERIFY(ui().DBGrid1->isHidden());
        QCOMPARE(kalvio::test::toolDump(general).value(1), QStringLiteral("1\tMari\t101"));
        // SpeedButton3 runs the unchanged editor text again, adding 1 a second time.
        click(ui().SpeedButton3);
        QCOMPARE(kalvio::test::toolDump(general).value(1), QStringLiteral("1\tMari\t102"));
        QCOMPARE(watcher.seen.size(), 0);
        // The other rows are untouched.
        QCOMPARE(kalvio::test::toolDump(general).value(2), QStringLiteral("2\tKatty\t150"));
    }

    void detailFollowsAQueryMasterAndFailsSilentlyWithoutOne() {
        clickTab(2);
        ModalWatcher watcher;
        // The master (Table1) is closed: a statement with a parameter never opens.
        run(2, QString::fromLatin1(kDetail));
        QCOMPARE(form_->Query2()->state(), DataSetState::Inactive);
        // Never opened, the table names a stored alias the engine does not know, so even a
        // statement without parameters cannot learn the master's fields.
        run(2, QStringLiteral("SELECT * FROM GENERAL"));
        QCOMPARE(form_->Query2()->state(), DataSetState::Inactive);
        QCOMPARE(watcher.seen.size(), 0);
        // A query as master: every move in the main grid runs the detail again.
        clickTab(1);
        run(1, QStringLiteral("SELECT Acronym FROM COLL WHERE Acronym LIKE 'A%' ORDER BY Acronym"));
        clickTab(2);
        run(2, QString::fromLatin1(kDetail));
        QCOMPARE(form_->Query2()->state(), DataSetState::Browse);
        QCOMPARE(cell(ui().DBGrid2, 0, 0), QStringLiteral("Donev Collection, University of Plovdiv 'P. Hildenarski', Bulgaria"));
        // A click on row 1 of the master grid moves Query1 to the second 'A' acronym; the detail
        // follows with that row's Depository.
        QTest::mouseClick(ui().DBGrid1->viewport(), Qt::LeftButton, {},
                          ui().DBGrid1->visualRect(ui().DBGrid1->model()->index(1, 0)).center());
        QCOMPARE(cell(ui().DBGrid2, 0, 0), QStringLiteral("American Entomological Institute, Gainesville, Florida, USA"));
        QCOMPARE(watcher.seen.size(), 0);
    }

    // ------------------------------------------------------------ statement files

    void newClearsOnlyTheEditor() {
        clickTab(1);
        run(1, QStringLiteral("SELECT * FROM COLL"));
        click(ui().SpeedButton4);
        QVERIFY(ui().Memo1->toPlainText().isEmpty());
        QCOMPARE(query1()->state(), DataSetState::Browse);  // the query is not touched
        ui().Memo3->setPlainText(QStringLiteral("x"));
        clickTab(2);
        click(ui().SpeedButton10);
        QVERIFY(ui().Memo3->toPlainText().isEmpty());
    }

    // Loading treats CR LF, a lone CR and a lone LF each as one line break, and saving writes CR
    // LF. So "a\r\r\nb\n\rc" gives two breaks between each pair of letters. A null byte ends the
    // text, and a final break is kept or left off as it was. The non-ASCII bytes in the first row
    // must come back unchanged on save.
    void filesRoundTrip_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QByteArray>("saved");
        const QByteArray crlf("SELECT *\r\nFROM COLL\r\nWHERE Acronym = '\xc4\xd6\xdc\xdf\xa0\x80\x81'\r\n");
        QTest::newRow("CR LF") << crlf << QStringLiteral("SELECT *\nFROM COLL\nWHERE Acronym = 'ÄÖÜß\u00a0€\u0081'\n") << crlf;
        QTest::newRow("ohne Umbruch am Ende") << QByteArray("a\r\nb") << QStringLiteral("a\nb") << QByteArray("a\r\nb");
        QTest::newRow("LF") << QByteArray("a\nb\n") << QStringLiteral("a\nb\n") << QByteArray("a\r\nb\r\n");
        QTest::newRow("CR") << QByteArray("a\rb") << QStringLiteral("a\nb") << QByteArray("a\r\nb");
        QTest::newRow("gemischt") << QByteArray("a\r\r\nb\n\rc") << QStringLiteral("a\n\nb\n\nc") << QByteArray("a\r\n\r\nb\r\n\r\nc");
        QTest::newRow("Nullbyte") << QByteArray("a\r\nb\0c\r\n", 8) << QStringLiteral("a\nb") << QByteArray("a\r\nb");
        QTest::newRow("leer") << QByteArray() << QString() << QByteArray();
        QTest::newRow("Tabulator") << QByteArray("\ta\t\r\n") << QStringLiteral("\ta\t\n") << QByteArray("\ta\t\r\n");
    }
    void filesRoundTrip() {
        QFETCH(QByteArray, file);
        QFETCH(QString, shown);
        QFETCH(QByteArray, saved);
        // IN.SQL is loaded over existing text with SpeedButton1 and saved as OUT.SQL with
        // SpeedButton2; the two boxes seen are those two dialogs.
        QVERIFY(writeAll(folder() + QStringLiteral("/IN.SQL"), file));
        clickTab(1);
        ui().Memo1->setPlainText(QStringLiteral("alter Text"));
        ModalWatcher watcher;
        answerDialogs(watcher, QStringLiteral("IN.SQL"));
        click(ui().SpeedButton1);
        QCOMPARE(kalvio::app::editorText(*ui().Memo1), shown);  // replaced, not appended
        answerDialogs(watcher, QStringLiteral("OUT.SQL"));
        click(ui().SpeedButton2);
        QCOMPARE(readAll(folder() + QStringLiteral("/OUT.SQL")), saved);
        QCOMPARE(watcher.seen.size(), 2);
    }

    void dialogsAndNamesWithoutExtension() {
        clickTab(1);
        ModalWatcher watcher;
        QStringList offered;
        // Saved from one page under a name typed without extension ...
        ui().Memo1->setPlainText(QStringLiteral("SELECT * FROM COLL"));
        answerDialogs(watcher, QStringLiteral("anfrage"), &offered);
        click(ui().SpeedButton2);
        // The default suffix SQL is added to the name typed without extension; the single line is
        // written without a line break.
        QCOMPARE(readAll(folder() + QStringLiteral("/anfrage.SQL")), QByteArray("SELECT * FROM COLL"));
        auto* save = form_->findChild<QFileDialog*>(QStringLiteral("SaveDialog1"));
        QVERIFY(save);
        QCOMPARE(save->nameFilters(), QStringList({"SQL (*.SQL)"}));
        QCOMPARE(save->defaultSuffix(), QStringLiteral("SQL"));
        QVERIFY(save->testOption(QFileDialog::DontUseNativeDialog));
        QVERIFY(!save->testOption(QFileDialog::DontConfirmOverwrite));
        // ... loaded into the other one, again without extension.
        clickTab(2);
        answerDialogs(watcher, QStringLiteral("anfrage"), &offered);
        click(ui().SpeedButton11);
        QCOMPARE(ui().Memo3->toPlainText(), QStringLiteral("SELECT * FROM COLL"));
        auto* open = form_->findChild<QFileDialog*>(QStringLiteral("OpenDialog1"));
        QVERIFY(open);
        QCOMPARE(open->fileMode(), QFileDialog::ExistingFile);
        // Each dialog offers the file it last gave, from either page.
        ui().Memo3->setPlainText(QStringLiteral("SELECT * FROM GENERAL"));
        // anfrage.SQL already exists, so the save dialog asks about overwriting, and answerDialogs
        // answers Yes.
        answerDialogs(watcher, QStringLiteral("anfrage.SQL"), &offered);  // overwrite: asked, Yes
        click(ui().SpeedButton12);
        clickTab(1);
        click(ui().SpeedButton1);
        QCOMPARE(ui().Memo1->toPlainText(), QStringLiteral("SELECT * FROM GENERAL"));
        const QString chosen = QFileInfo(folder() + QStringLiteral("/anfrage.SQL")).absoluteFilePath();
        // Four dialogs were shown. The third (save from tab 2) offers anfrage.SQL, the file the
        // open dialog last gave; the fourth (open from tab 1) offers the file just saved, in the
        // test folder.
        QCOMPARE(offered.size(), 4);
        QCOMPARE(QFileInfo(offered[2]).fileName(), QStringLiteral("anfrage.SQL"));
        QCOMPARE(QFileInfo(offered[3]).fileName(), QStringLiteral("anfrage.SQL"));
        QCOMPARE(QFileInfo(offered[3]).absolutePath(), QFileInfo(chosen).absolutePath());
        // The overwrite question was asked once.
        int questions = 0;
        // Every box that is neither the save nor the open dialog counts; only the overwrite
        // question should remain.
        for (const auto& s : watcher.seen)
            questions += s.objectName != QLatin1String("SaveDialog1") && s.objectName != QLatin1String("OpenDialog1");
        QCOMPARE(questions, 1);
    }

    // Open and save are cancelled on both pages (four dialogs in all). Editors, the existing file
    // and the set of .SQL files all stay as they were.
    void cancelLeavesEverythingUntouched() {
        const QString file = folder() + QStringLiteral("/BLEIBT.SQL");
        QVERIFY(writeAll(file, "alt\r\n"));
        ModalWatcher watcher;
        answerDialogs(watcher, QString());
        for (int page : {1, 2}) {
            clickTab(page);
            QPlainTextEdit* memo = page == 1 ? ui().Memo1 : ui().Memo3;
            memo->setPlainText(QStringLiteral("Text bleibt"));
            click(page == 1 ? ui().SpeedButton1 : ui().SpeedButton11);
            click(page == 1 ? ui().SpeedButton2 : ui().SpeedButton12);
            QCOMPARE(memo->toPlainText(), QStringLiteral("Text bleibt"));
        }
        QCOMPARE(readAll(file), QByteArray("alt\r\n"));
        QCOMPARE(QDir(folder()).entryList({"*.SQL"}, QDir::Files), QStringList({"BLEIBT.SQL"}));
        QCOMPARE(watcher.seen.size(), 4);
    }

    // A link to /proc/self/mem cannot be read as a statement file, and a link into a missing
    // folder cannot be created. Each failure reaches ErrorDisplay with native separators and a
    // closing period.
    void fileErrorsReachTheErrorDisplay() {
        clickTab(1);
        // A file that cannot be read: the editor keeps its text.
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), folder() + QStringLiteral("/kaputt.SQL")));
        ui().Memo1->setPlainText(QStringLiteral("bleibt"));
        ModalWatcher watcher;
        answerDialogs(watcher, QStringLiteral("kaputt.SQL"));
        click(ui().SpeedButton1);
        QCOMPARE(ui().Memo1->toPlainText(), QStringLiteral("bleibt"));
        // A file that cannot be created (its link points into a folder that does not exist).
        QVERIFY(QFile::link(folder() + QStringLiteral("/fehlt/x.SQL"), folder() + QStringLiteral("/ziel.SQL")));
        answerDialogs(watcher, QStringLiteral("ziel.SQL"));
        click(ui().SpeedButton2);
        QStringList errors;
        for (const auto& s : watcher.seen)
            if (s.objectName == QLatin1String("ErrorDisplay"))
                errors << s.text;
        const QString dir = QDir::toNativeSeparators(folder());
        QCOMPARE(errors, QStringList({QStringLiteral("Datei %1/kaputt.SQL kann nicht geöffnet werden.").arg(dir),
                                      QStringLiteral("Datei %1/ziel.SQL kann nicht erstellt werden.").arg(dir)}));
    }

    // The file functions are called directly, without dialogs or the window.
    void fileFunctions() {
        using namespace kalvio::app;
        // Missing files, and a text the code page cannot hold: clear messages, nothing written.
        const QString missing = folder() + QStringLiteral("/fehlt.SQL");
        // The throw is checked first; the call is then repeated to inspect the message, which
        // carries no closing period.
        QVERIFY_THROWS_EXCEPTION(kalvio::Error, readStatementFile(missing));
        try {
            readStatementFile(missing);
        } catch (const kalvio::Error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Datei %1 kann nicht geöffnet werden").arg(QDir::toNativeSeparators(missing)));
        }
        const QString keep = folder() + QStringLiteral("/alt.SQL");
        QVERIFY(writeAll(keep, "alt"));
        // A character the file's code page cannot hold makes the write throw before anything is
        // written, so the old content "alt" stays.
        QVERIFY_THROWS_EXCEPTION(kalvio::Error, writeStatementFile(keep, QStringLiteral("Ω")));
        QCOMPARE(readAll(keep), QByteArray("alt"));
    }
};

// The program's own Application class is used, with German translations installed before any test
// runs, as the tests compare German texts.
int main(int argc, char** argv) {
    kalvio::ui::Application app(argc, argv);
    kalvio::ui::Application::installGermanTranslations();
    ModesTest test;
    // argc and argv go to qExec, so QTest's usual command-line options, such as choosing single
    // tests, still work.
    return QTest::qExec(&test, argc, argv);
}

#include "modes_test.moc"
