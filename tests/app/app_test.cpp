// The main window as a user meets it: start-up state, choosing folders and tables, the grid,
// the navigator, FindKey and closing. Tables are copied from the corpus into a temporary folder.
#include "app/Darfenst.h"
#include "data/messages.h"
#include "data/querydataset.h"
#include "data/tabledataset.h"
#include "support/memory_table.h"
#include "engine/error.h"
#include "engine/io/lock.h"
#include "engine/tables/tables.h"
#include "engine/convert.h"
#include "fixtures/fixture_tables.h"
#include "guitest.h"
#include "ui/filecontrols.h"
#include "ui/messagebox.h"
#include "ui/pictures.h"
#include "ui/systemerror.h"

#include <QAccessible>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <memory>
#include <unistd.h>

using kalvio::app::TForm1;
using kalvio::data::DataSetState;
using kalvio::data::NavButton;
using kalvio::FieldDef;
using kalvio::FieldType;
using kalvio::test::CorpusFile;
using kalvio::test::ModalWatcher;

namespace {

const CorpusFile kFiles[] = {
    {"paradox/Rparadox/extdata/TypSammlung.DB", "TypSammlung.DB"},
    {"paradox/Rparadox/extdata/TypSammlung.MB", "TypSammlung.MB"},
    {"paradox/paradoxdriver/db/GENERAL.DB", "GENERAL.DB"},
    {"paradox/paradoxdriver/db/GENERAL.PX", "GENERAL.PX"},
    {"paradox/preston/COLL.DB", "COLL.DB"},
    {"paradox/preston/not-a.DB", "not-a.DB"},
    {"paradox/paradoxdriver/encrypt/encrypted.db", "encrypted.db"},
    {"dbase/dbffile/dbase_03_fixed.dbf", "dbase_03_fixed.dbf"},
};

} // namespace

class AppTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TForm1> form_;
    QString folder() const { return dir_->path(); }

    // A fresh folder of tables, the current directory moved there, and a new window shown.
    void start() {
        form_.reset();
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        if (QByteArray(QTest::currentTestFunction()).startsWith("ownTables")) {
            startOnOwnTables();
            return;
        }
        if (!kalvio::testcorpus::present())
            QSKIP(kalvio::testcorpus::absent().c_str());
        const QString notCopied = kalvio::test::copyCorpusFiles(kFiles, folder());
        QVERIFY2(notCopied.isEmpty(), qPrintable(notCopied));
        QDir(folder()).mkdir(QStringLiteral("sub"));
        QDir(folder()).mkdir(QStringLiteral("Alpha"));
        QDir(folder()).mkdir(QStringLiteral(".versteckt"));
        QFile hidden(dir_->filePath(QStringLiteral(".hidden.DB")));
        QVERIFY(hidden.open(QIODevice::WriteOnly));
        hidden.close();
        QFile other(dir_->filePath(QStringLiteral("readme.txt")));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        showWindow();
    }

    // The tests named ownTables...: a folder with only the tables the independent writers made
    // (fixtures/fixture_tables.h), OBST.DB by pxlib and LAGER.DBF by python3-dbf.
    void startOnOwnTables() {
        const std::filesystem::path dir = folder().toStdString();
        QCOMPARE(QString::fromStdString(kalvio::fixtures::writeParadoxWithPxlib(dir, "OBST")), QString());
        QCOMPARE(QString::fromStdString(kalvio::fixtures::writeDbaseWithPythonDbf(dir, "LAGER")), QString());
        showWindow();
    }

    // The rows of the ownTables... tests: each of those tables.
    static void ownTables() {
        QTest::addColumn<QString>("file");
        QTest::newRow("Paradox by pxlib") << "OBST.DB";
        QTest::newRow("dBASE by python3-dbf") << "LAGER.DBF";
    }

    void showWindow() {
        QDir::setCurrent(folder());
        form_ = std::make_unique<TForm1>();
        form_->showAsDescribed();
        QApplication::setActiveWindow(form_.get());
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }

    Ui::TForm1& ui() { return form_->ui(); }

    bool clickFile(const QString& name) {
        auto* list = ui().FileListBox1;
        const auto items = list->findItems(name, Qt::MatchExactly);
        if (items.size() != 1)
            return false;
        list->scrollToItem(items.first());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(items.first()).center());
        return true;
    }

    bool enterFolder(const QString& path) {
        auto* list = ui().DirectoryListBox1;
        int row = list->rowOf(path);
        if (row < 0)
            return false;
        list->scrollToItem(list->item(row));
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
        return true;
    }

    QString cell(int row, int col) {
        auto* g = ui().DBGrid1;
        return g->model()->index(row, col).data().toString();
    }

    void clickCell(int row, int col) {
        auto* g = ui().DBGrid1;
        QModelIndex idx = g->model()->index(row, col);
        g->scrollTo(idx);
        const bool wasCurrent = g->currentIndex() == idx && (idx.flags() & Qt::ItemIsEditable);
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(idx).center());
        if (wasCurrent)  // a click on the current cell opens its editor once no double click follows
            QTRY_VERIFY(g->gridDelegate()->openEditor() && g->gridDelegate()->openEditor()->hasFocus());
    }

    // The widget that has the keyboard focus (after a modal box the window may not be active
    // again on the offscreen platform: then the widget that the window last focused).
    QWidget* focused() {
        QWidget* w = QApplication::focusWidget();
        if (!w && form_)
            w = form_->focusWidget();
        return w ? w : form_.get();
    }

    void typeText(const QString& text) {
        for (QChar c : text)
            QTest::keyClick(focused(), c.toLatin1());
    }

    void key(Qt::Key k, Qt::KeyboardModifiers m = {}) {
        QTest::keyClick(focused(), k, m);
    }

    int columnOf(const QString& name) {
        auto* m = ui().DBGrid1->model();
        for (int c = 0; c < m->columnCount(); ++c)
            if (m->headerData(c, Qt::Horizontal).toString() == name)
                return c;
        return -1;
    }

private slots:
    void init() { start(); }
    void cleanup() {
        if (form_ && form_->Table1()) {
            try {
                form_->Table1()->cancel();
            } catch (...) {
            }
        }
        form_.reset();
        QDir::setCurrent(QDir::tempPath());
        dir_.reset();
    }

    // ------------------------------------------------------------ start-up

    void startUpState() {
        QCOMPARE(form_->windowTitle(), QStringLiteral("Zenkor-Database Kalvio V1.0"));
        QVERIFY(form_->isMaximized());
        QCOMPARE(ui().Edit1->text(), QStringLiteral("*.DB;*.DBF"));
        QVERIFY(ui().Edit2->text().isEmpty());
        QVERIFY(!ui().BitBtn1->isEnabled());
        QVERIFY(ui().DBGrid1->isHidden());
        QVERIFY(ui().DBNavigator1->isVisible());
        for (int i = 0; i < kalvio::data::kNavButtonCount; ++i)
            QVERIFY(!ui().DBNavigator1->button(NavButton(i))->isEnabled());
        QVERIFY(ui().DBGrid2->isHidden());
        QVERIFY(ui().DBNavigator2->isHidden());
        QCOMPARE(ui().Notebook1->currentIndex(), 0);
        QCOMPARE(ui().TabSet1->currentIndex(), 0);
        QCOMPARE(ui().TabSet1->tabs(), QStringList({"Tabelle", "Einfache SQL", "Master/Detail SQL"}));
        QVERIFY(ui().Memo1->toPlainText().isEmpty());
        QVERIFY(ui().Memo3->toPlainText().isEmpty());
        QCOMPARE(ui().Panel2->caption(), QStringLiteral("keine Tabelle ausgewählt"));
        QCOMPARE(form_->Table1()->state(), DataSetState::Inactive);
        QCOMPARE(form_->DataSource1()->dataSet(), static_cast<kalvio::data::DataSet*>(form_->Table1()));
        // The lists show the current folder; the file list its table files, nothing selected.
        QCOMPARE(ui().DirectoryListBox1->directory(), QFileInfo(folder()).canonicalFilePath());
        QCOMPARE(QDir::currentPath(), ui().DirectoryListBox1->directory());
        QCOMPARE(ui().FileListBox1->fileNames(),
                 QStringList({"COLL.DB", "dbase_03_fixed.dbf", "encrypted.db", "GENERAL.DB", "not-a.DB", "TypSammlung.DB"}));
        QVERIFY(ui().FileListBox1->selectedItems().isEmpty());
        // Folder list: the path from the root, then the subfolders without the hidden one.
        auto* dl = ui().DirectoryListBox1;
        QCOMPARE(dl->pathOf(0), QStringLiteral("/"));
        const int self = dl->rowOf(dl->directory());
        QVERIFY(self > 0);
        QCOMPARE(dl->count() - self - 1, 2);
        QCOMPARE(dl->item(self + 1)->data(Qt::AccessibleTextRole).toString(), QStringLiteral("Alpha"));
        QCOMPARE(dl->item(self + 2)->data(Qt::AccessibleTextRole).toString(), QStringLiteral("sub"));
        QVERIFY(ui().DriveComboBox1->currentText().startsWith(QLatin1Char('/')));
    }

    void layoutRules() {
        form_->showNormal();  // the restored bounds are the designed ones
        QTRY_COMPARE(form_->size(), QSize(693, 520));
        QCOMPARE(form_->pos(), QPoint(606, 95));
        QTRY_COMPARE(ui().Panel1->width(), 231);
        QCOMPARE(ui().Panel1->height(), form_->height());
        QCOMPARE(ui().Panel2->x(), 231);
        QCOMPARE(ui().Panel2->width(), 693 - 231);
        form_->resize(1200, 900);
        QTRY_COMPARE(ui().Panel2->width(), 1200 - 231);
        QCOMPARE(ui().Panel1->width(), 231);
        QCOMPARE(ui().DriveComboBox1->geometry(), QRect(8, 8, 213, 22));
        // Navigator on top, tab strip at the bottom, the grid between them when shown.
        QCOMPARE(ui().DBNavigator1->geometry().top(), ui().Panel2->contentsRect().top());
        QCOMPARE(ui().DBNavigator1->height(), 33);
        QCOMPARE(ui().TabSet1->height(), 21);
        QCOMPARE(ui().TabSet1->geometry().bottom(), ui().Panel2->contentsRect().bottom());
        QVERIFY(clickFile(QStringLiteral("COLL.DB")));
        QTRY_VERIFY(ui().DBGrid1->isVisible());
        QCOMPARE(ui().DBGrid1->geometry().top(), ui().DBNavigator1->geometry().bottom() + 1);
        QCOMPARE(ui().DBGrid1->geometry().bottom() + 1, ui().TabSet1->geometry().top());
    }

    void accessibleNames() {
        const QStringList names = {"Erster Datensatz", "Vorheriger Datensatz", "Nächster Datensatz", "Letzter Datensatz",
                                   "Datensatz einfügen", "Datensatz löschen", "Datensatz bearbeiten", "Speichern",
                                   "Abbrechen", "Aktualisieren"};
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(ui().DBNavigator1->button(NavButton(i))->accessibleName(), names[i]);
            QCOMPARE(ui().DBNavigator2->button(NavButton(i))->accessibleName(), names[i]);
            QVERIFY(ui().DBNavigator1->button(NavButton(i))->toolTip().isEmpty());
        }
        QCOMPARE(ui().SpeedButton3->accessibleName(), QStringLiteral("Ausführen"));
        QCOMPARE(ui().SpeedButton4->accessibleName(), QStringLiteral("Neu"));
        QCOMPARE(ui().SpeedButton1->accessibleName(), QStringLiteral("Laden"));
        QCOMPARE(ui().SpeedButton2->accessibleName(), QStringLiteral("Speichern"));
        QCOMPARE(ui().SpeedButton9->accessibleName(), QStringLiteral("Ausführen"));
        QCOMPARE(ui().SpeedButton10->accessibleName(), QStringLiteral("Neu"));
        QCOMPARE(ui().SpeedButton11->accessibleName(), QStringLiteral("Laden"));
        QCOMPARE(ui().SpeedButton12->accessibleName(), QStringLiteral("Speichern"));
        QCOMPARE(ui().DBGrid1->accessibleName(), QStringLiteral("Tabelle"));
        QCOMPARE(ui().DBGrid2->accessibleName(), QStringLiteral("Detailtabelle"));
        for (QWidget* w : std::initializer_list<QWidget*>{ui().DriveComboBox1, ui().DirectoryListBox1, ui().FileListBox1,
                                                          ui().Edit1, ui().Edit2, ui().Memo1, ui().Memo3, ui().BitBtn1})
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
        for (QWidget* w : form_->findChildren<QWidget*>())
            QVERIFY2(w->toolTip().isEmpty(), qPrintable(w->objectName()));
        // The screen reader reads the grid's cells.
        QVERIFY(clickFile(QStringLiteral("COLL.DB")));
        QTRY_VERIFY(ui().DBGrid1->isVisible());
        QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(ui().DBGrid1);
        QVERIFY(grid);
        QAccessibleTableInterface* table = grid->tableInterface();
        QVERIFY(table);
        QAccessibleInterface* c = table->cellAt(0, 0);
        QVERIFY(c);
        QCOMPARE(c->text(QAccessible::Name), QStringLiteral("ADCO"));
    }

    // ------------------------------------------------------------ tables of independent writers

    void ownTablesOpenInTheGrid_data() { ownTables(); }
    void ownTablesOpenInTheGrid() {
        QFETCH(QString, file);
        QVERIFY(clickFile(file));
        QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
        auto* m = ui().DBGrid1->model();
        const auto& rows = kalvio::fixtures::rows();
        QCOMPARE(m->rowCount(), int(rows.size()));
        QCOMPARE(m->columnCount(), 6);
        const auto fields = kalvio::openTable(folder().toStdString(), file.toStdString())->fields();
        for (int r = 0; r < m->rowCount(); ++r)
            for (int c = 0; c < 5; ++c) {
                const std::string text = rows[r][c] == "\\N" ? std::string() : rows[r][c];
                const std::string shown = kalvio::displayText(fields[c], kalvio::valueFromText(fields[c], text));
                QCOMPARE(cell(r, c), QString::fromStdString(shown));
            }
        QCOMPARE(cell(1, 5), QStringLiteral("(MEMO)"));  // a memo with text
    }

    // An edit in the grid, then FindKey: the file as pxlib or dbfread reads it afterwards.
    void ownTablesEditReachesTheFile_data() { ownTables(); }
    void ownTablesEditReachesTheFile() {
        QFETCH(QString, file);
        QVERIFY(clickFile(file));
        clickCell(2, 1);
        typeText(QStringLiteral("42"));
        key(Qt::Key_Down);
        QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
        auto expected = kalvio::fixtures::rowLines();
        expected[2] = "Kürbis\t42\t\\N\t\\N\t\\N\tHerbst";
        const std::filesystem::path dir = folder().toStdString();
        const auto read = file.endsWith(QLatin1String(".DB"))
                              ? kalvio::fixtures::readWithPxlib(dir / "OBST.DB", dir / "OBST.MB")
                              : kalvio::fixtures::readWithDbfread(dir / "LAGER.DBF");
        auto qt = [](const std::vector<std::string>& lines) {
            QStringList l;
            for (const auto& line : lines)
                l << QString::fromStdString(line);
            return l;
        };
        QCOMPARE(qt(read), qt(expected));
        if (file.endsWith(QLatin1String(".DB"))) {
            QTest::keyClicks(ui().Edit2, QStringLiteral("Zwetschge"));
            QTest::mouseClick(ui().BitBtn1, Qt::LeftButton);
            QCOMPARE(ui().DBGrid1->currentIndex().row(), 3);
        }
    }

    // ------------------------------------------------------------ opening tables

    void clickingAFileOpensIt() {
        QVERIFY(clickFile(QStringLiteral("TypSammlung.DB")));
        QCOMPARE(ui().Edit1->text(), QStringLiteral("TypSammlung.DB"));
        QVERIFY(ui().BitBtn1->isEnabled());
        QVERIFY(ui().DBGrid1->isVisible());
        QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
        QCOMPARE(form_->Table1()->databaseName(), ui().DirectoryListBox1->directory().toStdString());
        auto* m = ui().DBGrid1->model();
        QCOMPARE(m->columnCount(), 14);
        QCOMPARE(m->rowCount(), 5);
        QCOMPARE(m->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Alpha"));
        QCOMPARE(m->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Währung"));
        QCOMPARE(m->headerData(11, Qt::Horizontal).toString(), QStringLiteral("Zähler"));
        QCOMPARE(cell(0, 0), QStringLiteral("AAA Irgendein Text"));
        QCOMPARE(cell(2, 0), QStringLiteral("Fünfter Datensatz"));
        // The memo of the third row holds data, the others none; empty binary fields.
        const int memo = columnOf(QStringLiteral("Memo"));
        QCOMPARE(cell(2, memo), QStringLiteral("(MEMO)"));
        QCOMPARE(cell(0, memo), QStringLiteral("(Memo)"));
        QVERIFY(!(m->flags(m->index(0, memo)) & Qt::ItemIsEditable));
        QCOMPARE(cell(1, columnOf(QStringLiteral("Integer kurz"))), QString());  // NULL shows empty
        // The navigator: at the beginning, so first and prior are disabled.
        QVERIFY(!ui().DBNavigator1->button(NavButton::First)->isEnabled());
        QVERIFY(ui().DBNavigator1->button(NavButton::Next)->isEnabled());
        QVERIFY(ui().DBNavigator1->button(NavButton::Insert)->isEnabled());
        QVERIFY(!ui().DBNavigator1->button(NavButton::Post)->isEnabled());
    }

    void anotherFileClosesTheFirst() {
        QVERIFY(clickFile(QStringLiteral("GENERAL.DB")));
        QVERIFY(ui().DBGrid1->isVisible());
        QVERIFY(clickFile(QStringLiteral("COLL.DB")));
        QCOMPARE(form_->Table1()->tableName(), std::string("COLL.DB"));
        QCOMPARE(ui().DBGrid1->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Acronym"));
        QCOMPARE(cell(0, 0), QStringLiteral("ADCO"));
        QCOMPARE(ui().DBGrid1->model()->rowCount(), 358);
        // Arrow keys in the file list open each table in turn.
        ui().FileListBox1->setFocus();
        key(Qt::Key_Down);
        QCOMPARE(ui().Edit1->text(), QStringLiteral("dbase_03_fixed.dbf"));
        QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
        QVERIFY(ui().DBGrid1->isVisible());
    }

    void failedOpenShowsTheMessage_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("not a table") << "not-a.DB";
    }
    void failedOpenShowsTheMessage() {
        QFETCH(QString, file);
        QVERIFY(clickFile(QStringLiteral("GENERAL.DB")));
        QVERIFY(ui().BitBtn1->isEnabled());
        ModalWatcher watcher;
        QVERIFY(clickFile(file));
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].text, QStringLiteral("Öffnen von ") + file + QStringLiteral("nicht möglich"));
        QCOMPARE(watcher.seen[0].title, kalvio::ui::applicationTitle());
        QCOMPARE(watcher.seen[0].objectName, QStringLiteral("MessageBox"));
        QVERIFY(!ui().BitBtn1->isEnabled());
        QVERIFY(ui().DBGrid1->isHidden());
        QCOMPARE(form_->Table1()->state(), DataSetState::Inactive);
    }

    void typingANameTriesEachPartialName() {
        ModalWatcher watcher;
        ui().Edit1->setFocus(Qt::TabFocusReason);
        QCOMPARE(ui().Edit1->selectedText(), ui().Edit1->text());  // keyboard focus selects all
        typeText(QStringLiteral("COL"));
        QCOMPARE(watcher.seen.size(), 3);  // "C", "CO", "COL" each fail
        QCOMPARE(watcher.seen[2].text, QStringLiteral("Öffnen von COLnicht möglich"));
        typeText(QStringLiteral("L"));  // "COLL" opens COLL.DB (no extension means .DB)
        QCOMPARE(watcher.seen.size(), 3);
        QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
        QVERIFY(ui().BitBtn1->isEnabled());
    }

    void maskInSmallLettersIsNotTheMask() {
        ModalWatcher watcher;
        ui().Edit1->setText(QStringLiteral("*.db;*.dbf"));
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].text, QStringLiteral("Öffnen von *.db;*.dbfnicht möglich"));
    }

    // ------------------------------------------------------------ damaged and locked tables

    // A table made here: `rows` records "Zeile i" (Paradox: ten to a 2K block).
    void makeTable(const QString& name, int rows) {
        std::vector<FieldDef> fields(2);
        fields[0].name = "Name";
        fields[0].type = FieldType::Alpha;
        fields[0].size = 200;
        fields[1].name = "Nr";
        fields[1].type = FieldType::Long;
        auto t = kalvio::createTable(folder().toStdString(), name.toStdString(), fields);
        for (int i = 0; i < rows; ++i)
            t->insertRecord({kalvio::Value("Zeile " + std::to_string(i)), kalvio::Value(int64_t(i))});
    }

    static QByteArray bytesOf(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static bool writeBytes(const QString& file, const QByteArray& b) {
        QFile f(file);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(b) == b.size();
    }
    static void put16(QByteArray& b, int at, int v) {
        b[at] = char(v & 0xFF);
        b[at + 1] = char((v >> 8) & 0xFF);
    }

    void damagedTableStaysClosed_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("cause");
        QTest::newRow("cut to 3000 bytes") << "cut" << "die Datei ist kürzer, als ihr Kopf angibt (3000 statt 12288 Bytes)";
        QTest::newRow("a block header points outside the file")
            << "chain" << "die Blockkette führt zu Block 500, der hinter dem Dateiende läge";
        QTest::newRow("a record count larger than the data")
            << "count" << "der Kopf nennt 46 Datensätze, die Blockkette enthält nur 45";
        QTest::newRow("corpus table cut to 3000 bytes")
            << "corpus" << "die Datei ist kürzer, als ihr Kopf angibt (3000 statt 67584 Bytes)";
    }
    // A damaged Paradox table gives the window's message at open and stays closed: no grid of
    // blank rows. The engine's reason goes with the message.
    void damagedTableStaysClosed() {
        QFETCH(QString, damage);
        QFETCH(QString, cause);
        makeTable(QStringLiteral("gut.DB"), 45);
        const QString file = dir_->filePath(QStringLiteral("kaputt.DB"));
        QByteArray b = bytesOf(dir_->filePath(QStringLiteral("gut.DB")));
        QCOMPARE(b.size(), 12288);
        if (damage == QLatin1String("cut")) {
            b.truncate(3000);
        } else if (damage == QLatin1String("chain")) {
            put16(b, 2048, 500);
        } else if (damage == QLatin1String("count")) {
            put16(b, 6, 46);
        } else {
            b = bytesOf(QStringLiteral(KALVIO_CORPUS_DIR "/paradox/paradoxdriver/geog/tblAC.DB"));
            QCOMPARE(b.size(), 67584);
            b.truncate(3000);
        }
        QVERIFY(writeBytes(file, b));
        ui().FileListBox1->fill();
        QVERIFY(clickFile(QStringLiteral("gut.DB")));
        QVERIFY(ui().DBGrid1->isVisible());
        QCOMPARE(ui().DBGrid1->model()->rowCount(), 45);
        ModalWatcher watcher;
        QVERIFY(clickFile(QStringLiteral("kaputt.DB")));
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].objectName, QStringLiteral("MessageBox"));
        QCOMPARE(watcher.seen[0].text, QStringLiteral("Öffnen von kaputt.DBnicht möglich"));
        QCOMPARE(watcher.seen[0].cause, QStringLiteral("Tabelle kaputt.DB ist beschädigt: ") + cause);
        QVERIFY(ui().DBGrid1->isHidden());
        QCOMPARE(form_->Table1()->state(), DataSetState::Inactive);
        QVERIFY(!ui().BitBtn1->isEnabled());
        // Typing the name meets the same.
        ui().Edit1->setText(QStringLiteral("kaputt"));
        QCOMPARE(watcher.seen.size(), 2);
        QCOMPARE(watcher.seen[1].text, QStringLiteral("Öffnen von kaputtnicht möglich"));
        QVERIFY(watcher.seen[1].cause.endsWith(cause));
        QVERIFY(ui().DBGrid1->isHidden());
    }

    // A dBASE file that ends before the records its header counts opens read-only with what is
    // there: the user is told, and no blank rows follow the last one.
    void cutDbaseTableShowsWhatIsThere() {
        makeTable(QStringLiteral("kurz.dbf"), 20);
        const QString file = dir_->filePath(QStringLiteral("kurz.dbf"));
        QByteArray b = bytesOf(file);
        const int headerLength = uchar(b[8]) | (uchar(b[9]) << 8);
        const int recordLength = uchar(b[10]) | (uchar(b[11]) << 8);
        b.truncate(headerLength + 12 * recordLength + recordLength / 2);
        QVERIFY(writeBytes(file, b));
        ui().FileListBox1->fill();
        ModalWatcher watcher;
        QVERIFY(clickFile(QStringLiteral("kurz.dbf")));
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].objectName, QStringLiteral("MessageBox"));
        QCOMPARE(watcher.seen[0].text,
                 QStringLiteral("Tabelle kurz.dbf ist beschädigt: der Kopf nennt 20 Datensätze, die Datei enthält nur 12; "
                                "nur diese sind zu sehen, und die Tabelle ist nur zum Lesen geöffnet"));
        QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
        QVERIFY(ui().DBGrid1->isVisible());
        QVERIFY(ui().BitBtn1->isEnabled());
        QCOMPARE(ui().DBGrid1->model()->rowCount(), 12);
        for (int r = 0; r < 12; ++r)
            QCOMPARE(cell(r, 0), QStringLiteral("Zeile %1").arg(r));
        // Ctrl+End goes to the last record that is there.
        ui().DBGrid1->setFocus();
        key(Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(ui().DBGrid1->currentIndex().row(), 11);
        QCOMPARE(watcher.seen.size(), 1);
        QVERIFY(!ui().DBNavigator1->button(NavButton::Insert)->isEnabled());
    }

    // Another program writes the table (holds its exclusive lock) longer than an open waits:
    // the message names the cause; once it is done, the table opens.
    void lockedTableNamesTheCause() {
        makeTable(QStringLiteral("gesperrt.dbf"), 5);
        ui().FileListBox1->fill();
        const QByteArray path = QFile::encodeName(dir_->filePath(QStringLiteral("gesperrt.dbf")));
        int toParent[2], toChild[2];
        QVERIFY(::pipe(toParent) == 0 && ::pipe(toChild) == 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The other program: the writer's lock on the table, until told to go.
            int fd = ::open(path.constData(), O_RDWR);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = off_t(kalvio::io::kTableLockByte);
            fl.l_len = 1;
            char c = (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0) ? 'L' : 'F';
            (void)!::write(toParent[1], &c, 1);
            (void)!::read(toChild[0], &c, 1);
            ::_exit(0);
        }
        char c = 0;
        QCOMPARE(::read(toParent[0], &c, 1), ssize_t(1));
        QCOMPARE(c, 'L');
        kalvio::io::TableLock::setTimeout(300);
        ModalWatcher watcher;
        QVERIFY(clickFile(QStringLiteral("gesperrt.dbf")));
        kalvio::io::TableLock::setTimeout(5000);
        (void)!::write(toChild[1], "x", 1);
        int status = 0;
        ::waitpid(child, &status, 0);
        for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
            ::close(fd);
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].text, QStringLiteral("Öffnen von gesperrt.dbfnicht möglich"));
        QCOMPARE(watcher.seen[0].cause, QStringLiteral("Tabelle gesperrt.dbf wird von einem anderen Programm benutzt"));
        QVERIFY(ui().DBGrid1->isHidden());
        // The writer is gone: the next try opens it.
        ui().Edit1->setText(QStringLiteral("gesperrt"));
        ui().Edit1->setText(QStringLiteral("gesperrt.dbf"));
        QCOMPARE(watcher.seen.size(), 2);   // "gesperrt" alone names a .DB
        QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
        QCOMPARE(ui().DBGrid1->model()->rowCount(), 5);
    }

    // The grid reads the rows of a page from one state of the table: one read scope around a
    // paint, not a lock of its own for every row.
    void aPageOfTheGridIsReadInOneLook() {
        struct CountingTable : kalvio::testing::MemoryTable {
            using MemoryTable::MemoryTable;
            int depth = 0;
            size_t readsAlone = 0, scopes = 0;
            void beginRead(bool) override { ++depth; ++scopes; }
            void endRead(bool) override { --depth; }
            void readRecord(uint64_t pos, kalvio::Record& out, bool withBlobs) override {
                readsAlone += depth == 0;
                MemoryTable::readRecord(pos, out, withBlobs);
            }
        };
        auto table = std::make_shared<CountingTable>(
            std::vector<FieldDef>{{.name = "Nr", .type = FieldType::Long}, {.name = "Name", .type = FieldType::Alpha, .size = 20}}, 1);
        for (int i = 1; i <= 200; ++i)
            table->add({kalvio::Value(int64_t(i)), kalvio::Value("Name " + std::to_string(i))});
        kalvio::data::TableDataSet ds;
        ds.setTableOpener([table](const std::string&, const std::string&, const kalvio::OpenOptions&) {
            return std::make_unique<kalvio::testing::SharedTable>(table);
        });
        ds.setTableName("t.db");
        kalvio::data::DataSource source;
        source.setDataSet(&ds);
        kalvio::ui::DBGrid grid;
        grid.setDataSource(&source);
        grid.resize(500, 400);
        ds.open();
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        for (int page = 0; page < 3; ++page) {
            const size_t readsBefore = table->reads, scopesBefore = table->scopes;
            ds.moveBy(40);   // rows the data set has not read yet
            grid.viewport()->repaint();
            QVERIFY2(table->reads > readsBefore, "the page read no rows");
            QVERIFY(table->scopes > scopesBefore);
            QCOMPARE(table->depth, 0);
        }
        QCOMPARE(table->readsAlone, size_t(0));
    }

    // A table that cannot be written safely opens read-only, as a user who may not write there
    // meets it (root may write everywhere, so the window's file access runs as user nobody):
    // in a folder where no file can be made (no journal for a crash), and as a read-only file.
    // The grid shows the records, nothing offers editing, nothing is written, and a statement
    // that tries says why in words about the folder or the file.
    void tablesThatCannotBeWrittenOpenReadOnly_data() {
        QTest::addColumn<bool>("folderWritable");
        QTest::addColumn<QString>("reason");  // %1: the folder
        QTest::newRow("folder without write permission") << false << "Ordner %1 ist schreibgeschützt (keine Berechtigung)";
        QTest::newRow("read-only file") << true << "Datei GENERAL.DB ist schreibgeschützt";
    }
    void tablesThatCannotBeWrittenOpenReadOnly() {
        QFETCH(bool, folderWritable);
        QFETCH(QString, reason);
        if (reason.contains(QLatin1String("%1")))
            reason = reason.arg(folder());
        const QStringList original = fileLines(QStringLiteral("GENERAL.DB"));
        const QStringList entries = QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const QFile::Permissions all = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther | QFile::ExeOwner |
                                       QFile::ExeGroup | QFile::ExeOther;
        const QFile::Permissions writeAll = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
        const QFile::Permissions read = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
        for (const char* f : {"GENERAL.DB", "GENERAL.PX"})
            QVERIFY(QFile::setPermissions(dir_->filePath(QLatin1String(f)), folderWritable ? read : read | writeAll));
        QVERIFY(QFile::setPermissions(folder(), folderWritable ? all | writeAll : all));
        ModalWatcher watcher;
        bool canModify = true, gridShown = false;
        QString tableReason, status;
        QStringList enabled;
        DataSetState afterTyping = DataSetState::Inactive;
        {
            kalvio::test::FilesAsNobody nobody(folder());
            QVERIFY(clickFile(QStringLiteral("GENERAL.DB")));
            gridShown = ui().DBGrid1->isVisible();
            canModify = form_->Table1()->canModify();
            if (form_->Table1()->table())
                tableReason = QString::fromStdString(form_->Table1()->table()->readOnlyReason());
            for (NavButton b : {NavButton::Insert, NavButton::Delete, NavButton::Edit, NavButton::Post,
                                NavButton::Cancel, NavButton::Refresh})
                if (ui().DBNavigator1->button(b)->isEnabled())
                    enabled << ui().DBNavigator1->button(b)->objectName();
            clickCell(1, columnOf(QStringLiteral("NAME")));
            typeText(QStringLiteral("Falsch"));
            afterTyping = form_->Table1()->state();
            key(Qt::Key_Down);
            ui().Memo1->setPlainText(QStringLiteral("UPDATE \"GENERAL.DB\" SET NAME = 'Falsch'"));
            QTest::mouseClick(ui().SpeedButton3, Qt::LeftButton);
            status = ui().Label1->accessibleDescription();
        }
        QVERIFY(QFile::setPermissions(folder(), all | QFile::WriteOwner));
        QCOMPARE(watcher.seen.size(), 0);
        QVERIFY(gridShown);
        QVERIFY(!canModify);
        QCOMPARE(tableReason, reason);
        QCOMPARE(enabled, QStringList());
        QCOMPARE(afterTyping, DataSetState::Browse);
        QVERIFY2(status.contains(reason), qPrintable(status));
        QVERIFY2(!status.contains(QLatin1String("journal")), qPrintable(status));
        QCOMPARE(QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);
        QCOMPARE(fileLines(QStringLiteral("GENERAL.DB")), original);
    }

    void anotherFolderClosesTheTable() {
        QVERIFY(clickFile(QStringLiteral("COLL.DB")));
        QVERIFY(ui().DBGrid1->isVisible());
        const QString sub = ui().DirectoryListBox1->directory() + QStringLiteral("/sub");
        QVERIFY(enterFolder(sub));
        QCOMPARE(ui().DirectoryListBox1->directory(), sub);
        QCOMPARE(QDir::currentPath(), sub);
        QCOMPARE(ui().Edit1->text(), QStringLiteral("*.DB;*.DBF"));
        QCOMPARE(form_->Table1()->state(), DataSetState::Inactive);
        QVERIFY(ui().DBGrid1->isHidden());
        QVERIFY(ui().FileListBox1->fileNames().isEmpty());
        QVERIFY(ui().BitBtn1->isEnabled());  // untouched by the close
        ModalWatcher watcher;
        QTest::mouseClick(ui().BitBtn1, Qt::LeftButton);
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].objectName, QStringLiteral("ErrorDisplay"));
        QCOMPARE(watcher.seen[0].text, QStringLiteral("Operation bei geschlossener Datenmenge nicht ausführbar."));
        // Back up by Enter on the parent's entry.
        auto* dl = ui().DirectoryListBox1;
        dl->setFocus();
        dl->setCurrentRow(dl->rowOf(QFileInfo(sub).path()));
        key(Qt::Key_Return);
        QCOMPARE(dl->directory(), QFileInfo(sub).path());
        QCOMPARE(ui().FileListBox1->fileNames().size(), 6);
    }

    // The file list is in the order of the German alphabet without regard to case: umlauts
    // with their vowels, not after Z.
    void fileListInGermanAlphabeticalOrder() {
        const QString sub = folder() + QStringLiteral("/sub");
        const QStringList names = {"Zander.DB", "Übersicht_Größe.db", "uhr.DB", "Umsatz.dbf",
                                   "Apfel.DB", "Ärger.DB", "Mühle.dbf", "Muster.DB"};
        for (const QString& n : names) {
            QFile f(sub + QLatin1Char('/') + n);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(enterFolder(sub));
        QCOMPARE(ui().FileListBox1->fileNames(),
                 QStringList({"Apfel.DB", "Ärger.DB", "Mühle.dbf", "Muster.DB", "Übersicht_Größe.db", "uhr.DB",
                              "Umsatz.dbf", "Zander.DB"}));
    }

    void folderThatVanished() {
        const QString before = ui().DirectoryListBox1->directory();
        const QString gone = before + QStringLiteral("/sub");
        QVERIFY(QDir(gone).removeRecursively());
        QVERIFY(clickFile(QStringLiteral("COLL.DB")));
        ModalWatcher watcher;
        QVERIFY(enterFolder(gone));
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].objectName, QStringLiteral("ErrorDisplay"));
        QCOMPARE(watcher.seen[0].text, QStringLiteral("Datei nicht gefunden."));
        // Everything stays as it was: the lists, Edit1, the open table, the current directory.
        QCOMPARE(ui().DirectoryListBox1->directory(), before);
        QCOMPARE(QDir::currentPath(), before);
        QCOMPARE(ui().Edit1->text(), QStringLiteral("COLL.DB"));
        QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
    }

    void folderThatCannotBeEntered() {
        const QString locked = ui().DirectoryListBox1->directory() + QStringLiteral("/sub");
        QFile::setPermissions(locked, QFileDevice::Permissions());
        ModalWatcher watcher;
        {
            // Root enters every folder; the window's file access runs as user nobody instead.
            kalvio::test::FilesAsNobody nobody(folder());
            QVERIFY(enterFolder(locked));
        }
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].text, QStringLiteral("Dateizugriff verweigert."));
        QVERIFY(ui().DirectoryListBox1->directory() != locked);
    }

    void systemErrorTexts_data() {
        QTest::addColumn<int>("posix");
        QTest::addColumn<QString>("text");
        QTest::newRow("ENOENT") << int(ENOENT) << "Datei nicht gefunden";
        QTest::newRow("ENAMETOOLONG") << int(ENAMETOOLONG) << "Ungültiger Dateiname";
        QTest::newRow("EMFILE") << int(EMFILE) << "Zu viele Dateien geöffnet";
        QTest::newRow("EACCES") << int(EACCES) << "Dateizugriff verweigert";
        QTest::newRow("EIO") << int(EIO) << QStringLiteral("I/O-Fehler %1").arg(EIO);
        QTest::newRow("ENOMEDIUM") << int(ENOMEDIUM) << QStringLiteral("I/O-Fehler %1").arg(ENOMEDIUM);
    }
    void systemErrorTexts() {
        QFETCH(int, posix);
        QFETCH(QString, text);
        QCOMPARE(kalvio::ui::fileErrorTextForErrno(posix), text);
    }

    // ------------------------------------------------------------ FindKey

    void findKey_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");   // NAME of the current record afterwards
        QTest::addColumn<QString>("error");  // what the error display shows, if anything
        QTest::newRow("found") << "2" << "Katty" << QString();
        QTest::newRow("found last") << "333333333" << "Elizabet" << QString();
        QTest::newRow("no match stays") << "7" << "Mari" << QString();
        QTest::newRow("letters for a whole number")
            << "abc" << "Mari" << QStringLiteral("'abc' ist kein gültiger Integerwert für Feld 'ID'");
    }
    void findKey() {
        QFETCH(QString, key);
        QFETCH(QString, name);
        QFETCH(QString, error);
        QVERIFY(clickFile(QStringLiteral("GENERAL.DB")));
        ModalWatcher watcher;
        QTest::keyClicks(ui().Edit2, key);
        QTest::mouseClick(ui().BitBtn1, Qt::LeftButton);
        if (error.isEmpty()) {
            QCOMPARE(watcher.seen.size(), 0);
        } else {
            QCOMPARE(watcher.seen.size(), 1);
            QCOMPARE(watcher.seen[0].text, error);
        }
        QCOMPARE(QString::fromStdString(form_->Table1()->fieldByName("NAME").text()), name);
        const int row = ui().DBGrid1->currentIndex().row();
        QCOMPARE(cell(row, columnOf(QStringLiteral("NAME"))), name);
    }

    void findKeyPostsAPendingEdit() {
        QVERIFY(clickFile(QStringLiteral("GENERAL.DB")));
        clickCell(0, columnOf(QStringLiteral("NAME")));
        typeText(QStringLiteral("Anna"));
        QCOMPARE(form_->Table1()->state(), DataSetState::Edit);
        QTest::keyClicks(ui().Edit2, QStringLiteral("2"));
        QTest::mouseClick(ui().BitBtn1, Qt::LeftButton);
        QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
        QCOMPARE(QString::fromStdString(form_->Table1()->fieldByName("NAME").text()), QStringLiteral("Katty"));
        const QStringList dump = kalvio::test::toolDump(folder() + QStringLiteral("/GENERAL.DB"));
        QVERIFY(dump.size() >= 2);
        QVERIFY2(dump[1].contains(QStringLiteral("\tAnna\t")), qPrintable(dump[1]));
    }

    // ------------------------------------------------------------ editing in the grid

    void editingACellAndLeavingTheRowWritesTheFile() {
        QVERIFY(clickFile(QStringLiteral("COLL.DB")));
        clickCell(1, 0);
        typeText(QStringLiteral("QQQ"));
        QCOMPARE(form_->Table1()->state(), DataSetState::Edit);
        key(Qt::Key_Down);
        QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
        QCOMPARE(ui().DBGrid1->currentIndex().row(), 2);
        QCOMPARE(cell(1, 0), QStringLiteral("QQQ"));
        const QStringList dump = kalvio::test::toolDump(folder() + QStringLiteral("/COLL.DB"));
        QCOMPARE(dump.size(), 359);
        QVERIFY2(dump[2].startsWith(QStringLiteral("QQQ\t")), qPrintable(dump[2]));
        QVERIFY2(dump[1].startsWith(QStringLiteral("ADCO\t")), qPrintable(dump[1]));
    }

    void keysThatStartEditing_data() {
        QTest::addColumn<int>("keyCode");
        QTest::addColumn<QString>("text");
        QTest::newRow("F2") << int(Qt::Key_F2) << "ADCO";
        QTest::newRow("Enter") << int(Qt::Key_Return) << "ADCO";
        QTest::newRow("letter") << int(Qt::Key_Z) << "Z";
        QTest::newRow("Backspace") << int(Qt::Key_Backspace) << "";
    }
    void keysThatStartEditing() {
        QFETCH(int, keyCode);
        QFETCH(QString, text);
        QVERIFY(clickFile(QStringLiteral("COLL.DB")));
        ui().DBGrid1->setFocus();
        QCOMPARE(ui().DBGrid1->currentIndex(), ui().DBGrid1->model()->index(0, 0));
        if (keyCode == Qt::Key_Z)
            QTest::keyClick(focused(), 'Z');
        else
            key(Qt::Key(keyCode));
        auto* editor = qobject_cast<QLineEdit*>(ui().DBGrid1->gridDelegate()->openEditor());
        QVERIFY(editor);
        QCOMPARE(form_->Table1()->state(), DataSetState::Edit);
        QCOMPARE(editor->text(), text);
        // The indicator shows the I-beam while editing.
        QVERIFY(!ui().DBGrid1->model()->headerData(0, Qt::Vertical, Qt::DecorationRole).isNull());
        key(Qt::Key_Escape);
        key(Qt::Key_Escape);
        QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
    }

    void aRefusedPostKeepsTheRow() {
        // A duplicate key: leaving the row tries to post, the error display says why, and the
        // grid stays on the row being edited with the user's text.
        QVERIFY(clickFile(QStringLiteral("GENERAL.DB")));
        clickCell(0, columnOf(QStringLiteral("ID")));
        typeText(QStringLiteral("2"));
        ModalWatcher watcher;
        clickCell(2, columnOf(QStringLiteral("ID")));
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].objectName, QStringLiteral("ErrorDisplay"));
        QCOMPARE(watcher.seen[0].text, QStringLiteral("Schlüsselverletzung."));
        QCOMPARE(form_->Table1()->state(), DataSetState::Edit);
        QCOMPARE(ui().DBGrid1->currentIndex().row(), 0);
        QCOMPARE(cell(0, columnOf(QStringLiteral("ID"))), QStringLiteral("2"));
        key(Qt::Key_Escape);
        QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
        const QStringList dump = kalvio::test::toolDump(folder() + QStringLiteral("/GENERAL.DB"));
        QCOMPARE(dump.size(), 4);
        QVERIFY2(dump[1].startsWith(QStringLiteral("1\tMari")), qPrintable(dump[1]));
    }

    // Another writer changes the record that the grid shows while the user types over it:
    // kalvio-tool, or a second data set on the same file. Leaving the row tries the post, the
    // error display says why, and the grid stays on the row with the user's text. Then either
    // "Abbrechen" and "Aktualisieren", or "Aktualisieren" alone, shows the other's value.
    void aRecordChangedMeanwhileIsNotOverwritten_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("statement");  // for kalvio-tool; empty: a second data set
        QTest::addColumn<bool>("cancelFirst");
        QTest::newRow("Paradox, kalvio-tool") << "GENERAL.DB" << "NAME"
                                              << "UPDATE \"GENERAL.DB\" SET NAME = 'Anderswo' WHERE ID = 2" << true;
        QTest::newRow("Paradox, data set") << "GENERAL.DB" << "NAME" << "" << false;
        QTest::newRow("dBASE, kalvio-tool")
            << "dbase_03_fixed.dbf" << "Type"
            << "UPDATE \"dbase_03_fixed.dbf\" SET Type = 'Anderswo' WHERE Point_ID = '0507122'" << false;
        QTest::newRow("dBASE, data set") << "dbase_03_fixed.dbf" << "Type" << "" << true;
    }
    void aRecordChangedMeanwhileIsNotOverwritten() {
        QFETCH(QString, file);
        QFETCH(QString, column);
        QFETCH(QString, statement);
        QFETCH(bool, cancelFirst);
        QVERIFY(clickFile(file));
        const int col = columnOf(column);
        QVERIFY(col >= 0);
        const QString before = cell(1, col);  // the row as the grid shows it
        QVERIFY(!before.isEmpty());
        if (!statement.isEmpty()) {
            QProcess tool;
            tool.start(QStringLiteral(KALVIO_TOOL_PATH), {QStringLiteral("sql"), folder(), statement});
            QVERIFY(tool.waitForFinished(60000));
            QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
        } else {
            kalvio::data::TableDataSet other;
            other.setDatabaseName(folder().toStdString());
            other.setTableName(file.toStdString());
            other.open();
            other.moveTo(1);
            other.edit();
            other.fieldByName(column.toStdString()).setText("Anderswo");
            other.post();
        }
        clickCell(1, col);
        typeText(QStringLiteral("QQQ"));
        QCOMPARE(form_->Table1()->state(), DataSetState::Edit);
        ModalWatcher watcher;
        key(Qt::Key_Down);
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].objectName, QStringLiteral("ErrorDisplay"));
        QCOMPARE(watcher.seen[0].text, QString::fromUtf8(kalvio::msg::kRecordChanged));
        QCOMPARE(form_->Table1()->state(), DataSetState::Edit);
        QCOMPARE(ui().DBGrid1->currentIndex().row(), 1);
        QCOMPARE(cell(1, col), QStringLiteral("QQQ"));
        QCOMPARE(QString::fromStdString(form_->Table1()->fieldByName(column.toStdString()).text()), QStringLiteral("QQQ"));
        // The file keeps the other's value.
        const QStringList dump = kalvio::test::toolDump(folder() + QLatin1Char('/') + file);
        QVERIFY(dump.size() > 2);
        QVERIFY2(dump[2].contains(QStringLiteral("\tAnderswo\t")), qPrintable(dump[2]));

        auto* nav = ui().DBNavigator1;
        if (cancelFirst) {
            QTest::mouseClick(nav->button(NavButton::Cancel), Qt::LeftButton);
            QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
        }
        QTest::mouseClick(nav->button(NavButton::Refresh), Qt::LeftButton);
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
        QCOMPARE(cell(1, col), QStringLiteral("Anderswo"));
        // Typed again over the fresh record, it is written.
        QCOMPARE(ui().DBGrid1->currentIndex(), ui().DBGrid1->model()->index(1, col));
        ui().DBGrid1->setFocus();
        typeText(QStringLiteral("QQQ"));
        QCOMPARE(form_->Table1()->state(), DataSetState::Edit);
        key(Qt::Key_Down);
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
        const QStringList after = kalvio::test::toolDump(folder() + QLatin1Char('/') + file);
        QVERIFY(after.size() > 2);
        QVERIFY2(after[2].contains(QStringLiteral("\tQQQ\t")) || after[2].startsWith(QStringLiteral("QQQ\t")),
                 qPrintable(after[2]));
    }

    // What the file holds, line by line: the names, then one line per record.
    QStringList fileLines(const QString& file) { return kalvio::test::toolDump(folder() + QLatin1Char('/') + file); }

    // The grid's current cell, its highlight, its row indicator and the data set's record are
    // one and the same; an open editor sits on that cell.
    void checkOneRecordShown(int row, int col) {
        auto* g = ui().DBGrid1;
        QCOMPARE(g->currentIndex(), g->model()->index(row, col));
        QCOMPARE(g->selectionModel()->selectedIndexes(), QModelIndexList{g->model()->index(row, col)});
        QCOMPARE(form_->Table1()->position(), int64_t(row));
        for (int r = 0; r < g->model()->rowCount(); ++r)
            QCOMPARE(!g->model()->headerData(r, Qt::Vertical, Qt::DecorationRole).isNull(), r == row);
        if (g->gridDelegate()->openEditor())
            QCOMPARE(QModelIndex(g->gridDelegate()->editorIndex()), g->model()->index(row, col));
    }

    // Every way of cancelling closes the cell editor and drops its text: the navigator's
    // "Abbrechen", Esc, the data set's own cancel, and "Aktualisieren" after a post that another
    // program's change refused. The next move writes nothing.
    void cancellingDropsWhatTheEditorHolds_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Abbrechen") << "navigator";
        QTest::newRow("Esc") << "escape";
        QTest::newRow("the data set's cancel") << "dataset";
        QTest::newRow("Aktualisieren after a refused post") << "conflict";
    }
    void cancellingDropsWhatTheEditorHolds() {
        QFETCH(QString, how);
        QVERIFY(clickFile(QStringLiteral("GENERAL.DB")));
        const QStringList original = fileLines(QStringLiteral("GENERAL.DB"));
        QCOMPARE(original.size(), 4);
        QStringList expected = original;
        const int name = columnOf(QStringLiteral("NAME"));
        auto* g = ui().DBGrid1;
        auto* nav = ui().DBNavigator1;
        ModalWatcher watcher;
        if (how == QLatin1String("conflict")) {
            // Another program renames Katty, which the grid shows; typing over the old name
            // cannot be posted.
            QCOMPARE(cell(1, name), QStringLiteral("Katty"));
            QProcess tool;
            tool.start(QStringLiteral(KALVIO_TOOL_PATH),
                       {QStringLiteral("sql"), folder(), QStringLiteral("UPDATE \"GENERAL.DB\" SET NAME = 'Anderswo' WHERE ID = 2")});
            QVERIFY(tool.waitForFinished(60000));
            QCOMPARE(tool.exitCode(), 0);
            expected[2] = QStringLiteral("2\tAnderswo\t150");
            clickCell(1, name);
            typeText(QStringLiteral("QQQ"));
            key(Qt::Key_Down);
            QCOMPARE(watcher.seen.size(), 1);
            QCOMPARE(fileLines(QStringLiteral("GENERAL.DB")), expected);
            checkOneRecordShown(1, name);
            // Typed again, then "Aktualisieren": the other program's value shows.
            QVERIFY(!g->gridDelegate()->openEditor());
            typeText(QStringLiteral("Falsch"));
            QVERIFY(g->gridDelegate()->openEditor());
            QTest::mouseClick(nav->button(NavButton::Refresh), Qt::LeftButton);
            QCOMPARE(watcher.seen.size(), 1);
            QCOMPARE(cell(1, name), QStringLiteral("Anderswo"));
        } else {
            clickCell(1, name);
            typeText(QStringLiteral("Falsch"));
            QCOMPARE(form_->Table1()->state(), DataSetState::Edit);
            QVERIFY(g->gridDelegate()->openEditor());
            if (how == QLatin1String("navigator")) {
                QTest::mouseClick(nav->button(NavButton::Cancel), Qt::LeftButton);
            } else if (how == QLatin1String("escape")) {
                key(Qt::Key_Escape);  // the typed text goes
                QVERIFY(!g->gridDelegate()->openEditor());
                key(Qt::Key_Escape);  // then the record's edit
            } else {
                form_->Table1()->cancel();
            }
            QCOMPARE(cell(1, name), QStringLiteral("Katty"));
        }
        QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
        QVERIFY(!g->gridDelegate()->openEditor());
        QCOMPARE(fileLines(QStringLiteral("GENERAL.DB")), expected);
        // Moving on, by key and by mouse, writes nothing.
        g->setFocus();
        key(Qt::Key_Down);
        clickCell(0, name);
        QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
        QCOMPARE(watcher.seen.size(), how == QLatin1String("conflict") ? 1 : 0);
        QCOMPARE(fileLines(QStringLiteral("GENERAL.DB")), expected);
    }

    // A value the field refuses ("abc" for a currency) stays in the editor on its cell: the
    // key or click that would leave the cell is refused with the message, whatever it is, and
    // the grid, the data set and the editor stay on the same record. Esc then drops the text
    // (typing goes to the same cell again), or the text is corrected in place.
    void aRefusedValueKeepsTheEditorOnItsCell_data() {
        QTest::addColumn<QString>("leave");
        QTest::addColumn<bool>("escapeThen");
        const char* ways[] = {"Tab", "Shift+Tab", "Enter", "Down", "Up", "click on another row", "click on the same row"};
        for (const char* way : ways) {
            QTest::addRow("%s, then Esc", way) << QString::fromLatin1(way) << true;
            QTest::addRow("%s, then corrected", way) << QString::fromLatin1(way) << false;
        }
    }
    void aRefusedValueKeepsTheEditorOnItsCell() {
        QFETCH(QString, leave);
        QFETCH(bool, escapeThen);
        QVERIFY(clickFile(QStringLiteral("GENERAL.DB")));
        const QStringList original = fileLines(QStringLiteral("GENERAL.DB"));
        auto* g = ui().DBGrid1;
        const int moneys = columnOf(QStringLiteral("MONEYS"));
        QCOMPARE(moneys, g->model()->columnCount() - 1);  // the last column: Tab would wrap
        clickCell(1, moneys);
        typeText(QStringLiteral("abc"));
        ModalWatcher watcher;
        if (leave == QLatin1String("Tab"))
            key(Qt::Key_Tab);
        else if (leave == QLatin1String("Shift+Tab"))
            key(Qt::Key_Backtab, Qt::ShiftModifier);
        else if (leave == QLatin1String("Enter"))
            key(Qt::Key_Return);
        else if (leave == QLatin1String("Down"))
            key(Qt::Key_Down);
        else if (leave == QLatin1String("Up"))
            key(Qt::Key_Up);
        else
            QTest::mouseClick(g->viewport(), Qt::LeftButton, {},
                              g->visualRect(g->model()->index(leave.endsWith(QLatin1String("same row")) ? 1 : 2, 0)).center());
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].objectName, QStringLiteral("ErrorDisplay"));
        QVERIFY2(watcher.seen[0].text.startsWith(QStringLiteral("'abc' ist kein gültiger")), qPrintable(watcher.seen[0].text));
        QCOMPARE(form_->Table1()->state(), DataSetState::Edit);
        checkOneRecordShown(1, moneys);
        auto* editor = qobject_cast<QLineEdit*>(g->gridDelegate()->openEditor());
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("abc"));
        QTRY_COMPARE(focused(), static_cast<QWidget*>(editor));
        QCOMPARE(fileLines(QStringLiteral("GENERAL.DB")), original);
        if (escapeThen) {
            key(Qt::Key_Escape);
            QVERIFY(!g->gridDelegate()->openEditor());
            checkOneRecordShown(1, moneys);
            typeText(QStringLiteral("444"));
        } else {
            key(Qt::Key_A, Qt::ControlModifier);
            typeText(QStringLiteral("444"));
        }
        editor = qobject_cast<QLineEdit*>(g->gridDelegate()->openEditor());
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("444"));
        checkOneRecordShown(1, moneys);
        key(Qt::Key_Down);
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
        checkOneRecordShown(2, moneys);
        QStringList expected = original;
        expected[2] = QStringLiteral("2\tKatty\t444");
        QCOMPARE(fileLines(QStringLiteral("GENERAL.DB")), expected);
    }

    // A post the table refuses (a key that is taken) keeps the row: the current cell, the
    // highlight and the indicator stay on the edited record, however the user tried to leave.
    void aRefusedPostKeepsCellHighlightAndIndicator_data() {
        QTest::addColumn<QString>("leave");
        QTest::newRow("Down") << "Down";
        QTest::newRow("Up") << "Up";
        QTest::newRow("Page Down") << "PageDown";
        QTest::newRow("click on another row") << "click";
        QTest::newRow("Tab out of the last column") << "Tab";
    }
    void aRefusedPostKeepsCellHighlightAndIndicator() {
        QFETCH(QString, leave);
        QVERIFY(clickFile(QStringLiteral("GENERAL.DB")));
        const QStringList original = fileLines(QStringLiteral("GENERAL.DB"));
        auto* g = ui().DBGrid1;
        const int id = columnOf(QStringLiteral("ID"));
        const int moneys = columnOf(QStringLiteral("MONEYS"));
        clickCell(1, id);
        typeText(QStringLiteral("1"));  // the key of the first record
        int col = id;
        if (leave == QLatin1String("Tab")) {
            key(Qt::Key_Tab);
            key(Qt::Key_Tab);
            QCOMPARE(g->currentIndex(), g->model()->index(1, moneys));
            col = moneys;
        }
        ModalWatcher watcher;
        if (leave == QLatin1String("click"))
            QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(g->model()->index(2, moneys)).center());
        else if (leave == QLatin1String("Down"))
            key(Qt::Key_Down);
        else if (leave == QLatin1String("Up"))
            key(Qt::Key_Up);
        else if (leave == QLatin1String("PageDown"))
            key(Qt::Key_PageDown);
        else
            key(Qt::Key_Tab);
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].text, QStringLiteral("Schlüsselverletzung."));
        QCOMPARE(form_->Table1()->state(), DataSetState::Edit);
        checkOneRecordShown(1, col);
        QCOMPARE(cell(1, id), QStringLiteral("1"));
        // Typing goes on in the edited record.
        g->setFocus();
        if (col != id)
            key(Qt::Key_Home);
        typeText(QStringLiteral("7"));
        key(Qt::Key_Return);
        QCOMPARE(cell(1, id), QStringLiteral("7"));
        checkOneRecordShown(1, id);
        key(Qt::Key_Escape);
        key(Qt::Key_Escape);
        QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
        QCOMPARE(fileLines(QStringLiteral("GENERAL.DB")), original);
    }

    void escapeUndoesTheCellThenTheRecord() {
        QVERIFY(clickFile(QStringLiteral("COLL.DB")));
        clickCell(0, 0);
        typeText(QStringLiteral("XY"));
        key(Qt::Key_Escape);  // the cell's change goes
        QCOMPARE(cell(0, 0), QStringLiteral("ADCO"));
        QCOMPARE(form_->Table1()->state(), DataSetState::Edit);
        key(Qt::Key_Escape);  // then the record's edit
        QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
        QCOMPARE(kalvio::test::toolDump(folder() + QStringLiteral("/COLL.DB"))[1].left(5), QStringLiteral("ADCO\t"));
    }

    // A click on a cell and keys typed straight after it, without waiting for anything: every
    // key reaches the cell, whether the click went to the current cell (which starts editing
    // it), to another cell, or to the current cell of a new row.
    void typingRightAfterAClickReachesTheCell_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("text");
        QTest::newRow("current cell") << "current" << "Zora";
        QTest::newRow("another cell") << "other" << "Zora";
        QTest::newRow("new row") << "new" << "Cora";
    }
    void typingRightAfterAClickReachesTheCell() {
        QFETCH(QString, where);
        QFETCH(QString, text);
        QVERIFY(clickFile(QStringLiteral("COLL.DB")));
        auto* g = ui().DBGrid1;
        int row = 0;
        if (where == QLatin1String("other")) {
            row = 2;
        } else if (where == QLatin1String("new")) {
            QTest::mouseClick(ui().DBNavigator1->button(NavButton::Last), Qt::LeftButton);
            g->setFocus();
            key(Qt::Key_Down);
            QCOMPARE(form_->Table1()->state(), DataSetState::Insert);
            row = g->currentIndex().row();
        }
        if (where != QLatin1String("other"))
            QCOMPARE(g->currentIndex(), g->model()->index(row, 0));
        const QModelIndex idx = g->model()->index(row, 0);
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(idx).center());
        typeText(text);
        QTest::mouseClick(ui().DBNavigator1->button(NavButton::Post), Qt::LeftButton);
        QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
        const QStringList dump = kalvio::test::toolDump(folder() + QStringLiteral("/COLL.DB"));
        QCOMPARE(dump.filter(QRegularExpression(QLatin1Char('^') + text + QLatin1Char('\t'))).size(), 1);
        QCOMPARE(dump.size(), where == QLatin1String("new") ? 360 : 359);
    }

    // Esc on a cell whose text was changed undoes that change and keeps the record's edit;
    // only Esc on an unchanged cell cancels the record.
    void escapeWithAChangedCell_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("typed over") << "type";
        QTest::newRow("F2, then typed") << "f2";
        QTest::newRow("click on the current cell, then typed") << "click";
        QTest::newRow("typed after another cell was changed") << "second";
        QTest::newRow("typed, then Enter") << "enter";
    }
    void escapeWithAChangedCell() {
        QFETCH(QString, how);
        QVERIFY(clickFile(QStringLiteral("COLL.DB")));
        auto* g = ui().DBGrid1;
        g->setFocus();
        QString expectedFirst = QStringLiteral("ADCO");
        if (how == QLatin1String("f2")) {
            key(Qt::Key_F2);
            key(Qt::Key_Backspace);  // the whole text is selected: it goes
            typeText(QStringLiteral("XY"));
        } else if (how == QLatin1String("enter")) {
            typeText(QStringLiteral("XY"));
            key(Qt::Key_Return);  // writes the cell into the record and closes its editor
            QTRY_VERIFY(!g->gridDelegate()->openEditor());
            QCOMPARE(cell(0, 0), QStringLiteral("XY"));
        } else if (how == QLatin1String("click")) {
            QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(g->model()->index(0, 0)).center());
            typeText(QStringLiteral("XY"));
        } else if (how == QLatin1String("second")) {
            typeText(QStringLiteral("QQ"));
            key(Qt::Key_Tab);  // writes the first cell into the record
            expectedFirst = QStringLiteral("QQ");
            typeText(QStringLiteral("XY"));
        } else {
            typeText(QStringLiteral("XY"));
        }
        QCOMPARE(form_->Table1()->state(), DataSetState::Edit);
        const int col = g->currentIndex().column();
        const QString before = how == QLatin1String("second") ? form_->Table1()->field(size_t(col)).text().c_str()
                                                              : QStringLiteral("ADCO");
        key(Qt::Key_Escape);  // the cell's change goes, the record stays in edit
        QCOMPARE(form_->Table1()->state(), DataSetState::Edit);
        QCOMPARE(cell(0, col), before);
        QCOMPARE(cell(0, 0), expectedFirst);
        key(Qt::Key_Escape);  // the cell is unchanged now: the record's edit goes
        QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
        QCOMPARE(cell(0, 0), QStringLiteral("ADCO"));
        QCOMPARE(kalvio::test::toolDump(folder() + QStringLiteral("/COLL.DB"))[1].left(5), QStringLiteral("ADCO\t"));
    }

    // Home and End move to the first and the last column, also while a cell is being edited.
    void homeAndEndMoveToTheFirstAndLastColumn_data() {
        QTest::addColumn<bool>("editing");
        QTest::newRow("browsing") << false;
        QTest::newRow("editing a cell") << true;
    }
    void homeAndEndMoveToTheFirstAndLastColumn() {
        QFETCH(bool, editing);
        QVERIFY(clickFile(QStringLiteral("GENERAL.DB")));
        auto* g = ui().DBGrid1;
        const int last = g->model()->columnCount() - 1;
        QVERIFY(last > 1);
        g->setFocus();
        key(Qt::Key_Right);
        QCOMPARE(g->currentIndex().column(), 1);
        if (editing)
            key(Qt::Key_F2);
        key(Qt::Key_End);
        QCOMPARE(g->currentIndex(), g->model()->index(0, last));
        if (editing)
            key(Qt::Key_F2);
        key(Qt::Key_Home);
        QCOMPARE(g->currentIndex(), g->model()->index(0, 0));
        QCOMPARE(form_->Table1()->position(), int64_t(0));
    }

    // A column is as wide as its field's values or its title, whichever is wider, up to a
    // limit: a short title over a field of five digits shows the digits whole, a long title over
    // a one-letter field shows the title whole, and a very wide field leaves room for the others.
    void columnsFitTheirValuesAndTitles() {
        auto field = [](const char* name, FieldType type, int size = 0, int decimals = 0) {
            FieldDef f;
            f.name = name;
            f.type = type;
            f.size = size;
            f.decimals = decimals;
            return f;
        };
        {
            auto t = kalvio::createTable(folder().toStdString(), "BREITE.DB",
                                         {field("FIPS", FieldType::Alpha, 5), field("Kennzeichen_lang", FieldType::Alpha, 1),
                                          field("N", FieldType::Long), field("K", FieldType::Short),
                                          field("B", FieldType::BCD, 12, 2), field("D", FieldType::Date),
                                          field("Z", FieldType::Timestamp), field("LANG", FieldType::Alpha, 255),
                                          field("ENDE", FieldType::Alpha, 3)});
            t->insertRecord({std::string("45001"), std::string("J"), int64_t(-2147483647), int64_t(-32767),
                             kalvio::Decimal{"-9999999999.99"}, kalvio::Date{739251},
                             kalvio::Timestamp{int64_t(739251) * 86400000 + 86399000}, std::string(255, '8'),
                             std::string("000")});
            t->flush();
        }
        ui().Edit1->setText(QStringLiteral("BREITE.DB"));
        QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
        auto* g = ui().DBGrid1;
        const QFontMetrics fm(g->font());
        const QFontMetrics hfm(g->horizontalHeader()->font());
        QStyle* st = g->style();
        const int textMargin = st->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, g) + 1;
        const int headerMargin = st->pixelMetric(QStyle::PM_HeaderMargin, nullptr, g->horizontalHeader());
        for (int c = 0; c < g->model()->columnCount(); ++c) {
            const QString title = g->model()->headerData(c, Qt::Horizontal).toString();
            const QString text = cell(0, c);
            QVERIFY(!text.isEmpty());
            QVERIFY2(hfm.horizontalAdvance(title) + 2 * headerMargin <= g->columnWidth(c), qPrintable(title));
            if (title == QLatin1String("LANG")) {
                // Capped far below its 255 characters, yet still wide.
                QVERIFY(g->columnWidth(c) < fm.horizontalAdvance(QString(60, QLatin1Char('8'))));
                QVERIFY(g->columnWidth(c) >= fm.horizontalAdvance(QString(20, QLatin1Char('8'))));
                continue;
            }
            // The text as the cell draws it: inside the item's text rectangle and its margins.
            QStyleOptionViewItem opt;
            opt.initFrom(g->viewport());
            opt.rect = g->visualRect(g->model()->index(0, c));
            opt.features = QStyleOptionViewItem::HasDisplay;
            opt.text = text;
            opt.font = g->font();
            const QRect r = st->subElementRect(QStyle::SE_ItemViewItemText, &opt, g);
            QVERIFY2(fm.horizontalAdvance(text) <= r.width() - 2 * textMargin,
                     qPrintable(title + QStringLiteral(": ") + text));
        }
    }

    void insertAndDeleteThroughTheNavigator() {
        QVERIFY(clickFile(QStringLiteral("COLL.DB")));
        auto* nav = ui().DBNavigator1;
        QTest::mouseClick(nav->button(NavButton::Last), Qt::LeftButton);
        QVERIFY(!nav->button(NavButton::Next)->isEnabled());
        QTest::mouseClick(nav->button(NavButton::Insert), Qt::LeftButton);
        QCOMPARE(form_->Table1()->state(), DataSetState::Insert);
        QCOMPARE(ui().DBGrid1->model()->rowCount(), 359);
        QVERIFY(nav->button(NavButton::Post)->isEnabled());
        const int row = ui().DBGrid1->currentIndex().row();
        clickCell(row, 0);
        typeText(QStringLiteral("NEU1"));
        QTest::mouseClick(nav->button(NavButton::Post), Qt::LeftButton);
        QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
        QStringList dump = kalvio::test::toolDump(folder() + QStringLiteral("/COLL.DB"));
        QCOMPARE(dump.size(), 360);
        QVERIFY(dump.filter(QRegularExpression(QStringLiteral("^NEU1\t"))).size() == 1);

        // Delete the new record: "Abbrechen" keeps it, "OK" deletes it.
        ModalWatcher watcher;
        watcher.answer = [](QWidget* w) {
            ModalWatcher::press(w, QDialogButtonBox::Cancel);
            return true;
        };
        QTest::mouseClick(nav->button(NavButton::Delete), Qt::LeftButton);
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].title, QStringLiteral("Bestätigen"));
        QCOMPARE(watcher.seen[0].text, QStringLiteral("Datensatz löschen?"));
        QCOMPARE(form_->Table1()->recordCount(), uint64_t(359));
        watcher.answer = nullptr;
        QTest::mouseClick(nav->button(NavButton::Delete), Qt::LeftButton);
        QCOMPARE(watcher.seen.size(), 2);
        QCOMPARE(form_->Table1()->recordCount(), uint64_t(358));
        dump = kalvio::test::toolDump(folder() + QStringLiteral("/COLL.DB"));
        QCOMPARE(dump.size(), 359);
        QVERIFY(dump.filter(QRegularExpression(QStringLiteral("^NEU1\t"))).isEmpty());
    }

    void deleteButtonTextsAreGerman() {
        QVERIFY(clickFile(QStringLiteral("COLL.DB")));
        ModalWatcher watcher;
        QStringList texts;
        watcher.answer = [&](QWidget* w) {
            for (auto* b : w->findChildren<QAbstractButton*>())
                if (!b->text().isEmpty())
                    texts << b->text().remove(QLatin1Char('&'));
            ModalWatcher::press(w, QDialogButtonBox::Cancel);
            return true;
        };
        ui().DBGrid1->setFocus();
        key(Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(watcher.seen.size(), 1);
        texts.sort();
        QCOMPARE(texts, QStringList({"Abbrechen", "OK"}));
        QCOMPARE(form_->Table1()->recordCount(), uint64_t(358));
    }

    void gridKeysInsertAndAppend() {
        QVERIFY(clickFile(QStringLiteral("COLL.DB")));
        clickCell(0, 0);
        key(Qt::Key_Insert);
        QCOMPARE(form_->Table1()->state(), DataSetState::Insert);
        QCOMPARE(ui().DBGrid1->model()->headerData(0, Qt::Vertical, Qt::DecorationRole).isNull(), false);
        key(Qt::Key_Escape);
        QCOMPARE(form_->Table1()->state(), DataSetState::Browse);
        QCOMPARE(ui().DBGrid1->model()->rowCount(), 358);
        // Down on the last row appends a record.
        QTest::mouseClick(ui().DBNavigator1->button(NavButton::Last), Qt::LeftButton);
        ui().DBGrid1->setFocus();
        key(Qt::Key_Down);
        QCOMPARE(form_->Table1()->state(), DataSetState::Insert);
        QCOMPARE(ui().DBGrid1->model()->rowCount(), 359);
        QCOMPARE(ui().DBGrid1->currentIndex().row(), 358);
        key(Qt::Key_Escape);
        QCOMPARE(ui().DBGrid1->model()->rowCount(), 358);
    }

    void queryResultsAreReadOnlyAndReadOnDemand() {
        auto* q = dynamic_cast<kalvio::data::QueryDataSet*>(form_->components().dataSet(QStringLiteral("Query1")));
        QVERIFY(q);
        q->setDatabaseName(folder().toStdString());
        q->setSqlText("SELECT * FROM COLL");
        try {
            q->open();
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        form_->DataSource1()->setDataSet(q);  // what choosing "Einfache SQL" does
        QVERIFY(ui().DBGrid1->isVisible());
        auto* m = ui().DBGrid1->model();
        QCOMPARE(m->rowCount(), 256);  // the first rows only
        QVERIFY(m->canFetchMore({}));
        QCOMPARE(cell(0, 0), QStringLiteral("ADCO"));
        ui().DBGrid1->scrollToBottom();
        QTRY_COMPARE(m->rowCount(), 358);
        QVERIFY(!m->canFetchMore({}));
        // Nothing can be changed, and no message says so.
        ModalWatcher watcher;
        clickCell(0, 0);
        typeText(QStringLiteral("X"));
        key(Qt::Key_Insert);
        key(Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(q->state(), DataSetState::Browse);
        QCOMPARE(cell(0, 0), QStringLiteral("ADCO"));
        QCOMPARE(watcher.seen.size(), 0);
        for (NavButton b : {NavButton::Insert, NavButton::Delete, NavButton::Edit, NavButton::Post, NavButton::Cancel, NavButton::Refresh})
            QVERIFY(!ui().DBNavigator1->button(b)->isEnabled());
        QVERIFY(ui().DBNavigator1->button(NavButton::Last)->isEnabled());
        QTest::mouseClick(ui().DBNavigator1->button(NavButton::Last), Qt::LeftButton);
        QCOMPARE(ui().DBGrid1->currentIndex().row(), 357);
        form_->DataSource1()->setDataSet(form_->Table1());
        QVERIFY(ui().DBGrid1->isHidden());
    }

    // ------------------------------------------------------------ closing

    // Closing the window ends the program and saves nothing: a record being edited or inserted
    // is dropped, with what a cell editor holds, and the file stays as it was.
    void closingDiscardsARecordNotYetPosted_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("text in an open cell editor") << "editor";
        QTest::newRow("a cell written, editor closed") << "written";
        QTest::newRow("a value the field refuses") << "refused";
        QTest::newRow("an inserted record with a value") << "insert";
        QTest::newRow("an empty inserted record") << "empty insert";
    }
    void closingDiscardsARecordNotYetPosted() {
        QFETCH(QString, what);
        QVERIFY(clickFile(QStringLiteral("GENERAL.DB")));
        const QStringList original = fileLines(QStringLiteral("GENERAL.DB"));
        QCOMPARE(original.size(), 4);
        const int name = columnOf(QStringLiteral("NAME"));
        if (what.endsWith(QLatin1String("insert"))) {
            QTest::mouseClick(ui().DBNavigator1->button(NavButton::Insert), Qt::LeftButton);
            QCOMPARE(form_->Table1()->state(), DataSetState::Insert);
            if (what == QLatin1String("insert")) {
                clickCell(ui().DBGrid1->currentIndex().row(), name);
                typeText(QStringLiteral("Verworfen"));
            }
        } else {
            clickCell(1, what == QLatin1String("refused") ? columnOf(QStringLiteral("MONEYS")) : name);
            typeText(what == QLatin1String("refused") ? QStringLiteral("abc") : QStringLiteral("Verworfen"));
            if (what == QLatin1String("written")) {
                key(Qt::Key_Tab);
                QCOMPARE(cell(1, name), QStringLiteral("Verworfen"));
            }
            QCOMPARE(form_->Table1()->state(), DataSetState::Edit);
        }
        ModalWatcher watcher;
        QVERIFY(form_->close());
        QCOMPARE(watcher.seen.size(), 0);
        QVERIFY(!form_->isVisible());
        form_.reset();
        QCOMPARE(fileLines(QStringLiteral("GENERAL.DB")), original);
    }

    // ------------------------------------------------------------ password

    // A wrong password brings the dialog back; the right one opens the table.
    void passwordDialog() {
        ModalWatcher watcher;
        QStringList titles, labels;
        const QStringList typed{QStringLiteral("falsch"), QStringLiteral("123")};
        watcher.answer = [&](QWidget* w) {
            if (w->objectName() != QLatin1String("PasswordDialog"))
                return false;
            titles << w->windowTitle();
            labels << w->findChild<QLabel*>()->text();
            w->findChild<QLineEdit*>(QStringLiteral("password"))->setText(typed.value(int(titles.size()) - 1));
            ModalWatcher::press(w, QDialogButtonBox::Ok);
            return true;
        };
        QVERIFY(clickFile(QStringLiteral("encrypted.db")));
        QCOMPARE(titles, (QStringList{QStringLiteral("Paßwort eingeben"), QStringLiteral("Paßwort eingeben")}));
        QVERIFY(!labels.value(0).startsWith(QStringLiteral("Ungültiges Paßwort")));
        QVERIFY(labels.value(1).startsWith(QStringLiteral("Ungültiges Paßwort")));
        QVERIFY(form_->Table1()->state() != DataSetState::Inactive);
        QCOMPARE(cell(0, 1), QStringLiteral("Value 1"));
    }

    // ------------------------------------------------------------ message boxes

    void applicationTitle_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("capitals with extension") << "C:/PROGRAMME/KALVIO.EXE" << "Kalvio";
        QTest::newRow("plain") << "/usr/bin/Kalvio" << "Kalvio";
        QTest::newRow("first dot") << "/x/kAL.v.exe" << "kal";
        QTest::newRow("one letter") << "/x/K" << "K";
    }
    void applicationTitle() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(kalvio::ui::applicationTitleFor(path), title);
    }

    void closingPeriod_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Fehler" << "Fehler.";
        QTest::newRow("digit") << "Fehler 5" << "Fehler 5.";
        QTest::newRow("colon") << "Fehler:" << "Fehler:.";
        QTest::newRow("question") << "Was?" << "Was?.";
        QTest::newRow("period") << "Ende." << "Ende.";
        QTest::newRow("paren") << "(x)" << "(x)";
        QTest::newRow("bang") << "Halt!" << "Halt!";
        QTest::newRow("blank") << "x " << "x ";
        QTest::newRow("umlaut") << "Größ" << "Größ.";
    }
    void closingPeriod() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(kalvio::ui::withClosingPeriod(text), shown);
    }

    void messageBoxWrapsAtHalfTheScreen() {
        ModalWatcher watcher;
        int width = 0;
        bool hasIcon = true;
        watcher.answer = [&](QWidget* w) {
            width = w->findChild<QLabel*>(QStringLiteral("text"))->width();
            hasIcon = w->findChild<QLabel*>(QStringLiteral("icon")) != nullptr;
            return false;
        };
        kalvio::ui::showMessage(QString(400, QLatin1Char('x')).replace(QRegularExpression(QStringLiteral("x{9}")), QStringLiteral("wort wort ")));
        QCOMPARE(watcher.seen.size(), 1);
        QVERIFY(width > 0);
        QVERIFY(width <= QGuiApplication::primaryScreen()->availableGeometry().width() / 2);
        QVERIFY(!hasIcon);
        watcher.answer = [&](QWidget* w) {
            hasIcon = w->findChild<QLabel*>(QStringLiteral("icon")) != nullptr;
            return false;
        };
        kalvio::ui::showError(QStringLiteral("Fehler"));
        QVERIFY(hasIcon);
        QCOMPARE(watcher.seen[1].text, QStringLiteral("Fehler."));
    }

    void uncaughtFailuresReachTheErrorDisplay() {
        // A failure thrown out of an event handler is shown and the program carries on.
        struct Thrower : QWidget {
            bool event(QEvent* e) override {
                if (e->type() == QEvent::User)
                    throw kalvio::Error("Absichtlicher Fehler");
                return QWidget::event(e);
            }
        } thrower;
        ModalWatcher watcher;
        QEvent ev(QEvent::User);
        QApplication::sendEvent(&thrower, &ev);
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].text, QStringLiteral("Absichtlicher Fehler."));
    }

    void pictures() {
        using kalvio::ui::ButtonPicture;
        for (ButtonPicture p : {ButtonPicture::Run, ButtonPicture::New, ButtonPicture::Load, ButtonPicture::Save}) {
            QImage img = kalvio::ui::buttonBitmap(p);
            QCOMPARE(img.size(), QSize(32, 16));
            QSet<QRgb> colours;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 32; ++x)
                    colours.insert(img.pixel(x, y));
            QVERIFY(colours.size() <= 16);
            const QColor key = img.pixelColor(0, 15);
            QCOMPARE(key, p == ButtonPicture::Run ? QColor(128, 0, 128) : QColor(128, 128, 0));
            QVERIFY(colours.size() >= 2);
        }
        QCOMPARE(kalvio::ui::applicationIconImage(32).size(), QSize(32, 32));
        QCOMPARE(kalvio::ui::applicationIconImage(16).size(), QSize(16, 16));
        QVERIFY(!ui().SpeedButton3->icon().isNull());
        QVERIFY(ui().SpeedButton3->text().isEmpty());
    }
};

int main(int argc, char** argv) {
    kalvio::ui::Application app(argc, argv);
    kalvio::ui::Application::installGermanTranslations();
    AppTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "app_test.moc"
