#include "app/Darfenst.h"

#include "app/runstatus.h"
#include "app/statements.h"
#include "data/querydataset.h"
#include "engine/tables/registry.h"
#include "ui/messagebox.h"
#include "ui/pictures.h"

#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMouseEvent>
#include <QScreen>

namespace kalvio::app {

using ui::deliver;

namespace {

// The window as screen readers meet it: a frame (QAccessible::Window) named by its title, where
// a plain widget would be a filler that nobody announces.
QAccessibleInterface* accessibleForm(const QString& className, QObject* object) {
    if (object && object->isWidgetType() && className == QLatin1String(TForm1::staticMetaObject.className()))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    static const bool accessible = (QAccessible::installFactory(accessibleForm), true);
    (void)accessible;
    ui_.setupUi(this);
    // The file list shows the tables of the formats the registry puts in it ("*.DB;*.DBF"),
    // before the folder list fills it.
    const QString mask = QString::fromStdString(fileListMask());
    ui_.FileListBox1->setMask(mask);
    ui_.Edit1->setText(mask);
    buildComponents(this, components_);
    table1_ = dynamic_cast<data::TableDataSet*>(components_.dataSet(QStringLiteral("Table1")));
    dataSource1_ = components_.dataSource(QStringLiteral("DataSource1"));
    dataSource2_ = components_.dataSource(QStringLiteral("DataSource2"));
    query1_ = dynamic_cast<data::QueryDataSet*>(components_.dataSet(QStringLiteral("Query1")));
    query2_ = dynamic_cast<data::QueryDataSet*>(components_.dataSet(QStringLiteral("Query2")));
    setWindowIcon(ui::applicationIcon());
    attachHandlers();
}

TForm1::~TForm1() {
    destroying_ = true;
    if (dataSource1_)
        dataSource1_->onStateChange = nullptr;
    for (data::QueryDataSet* q : {query1_, query2_})
        if (q)
            q->onOutcome = nullptr;
    // The views let go of their data sources before the components go.
    ui_.DBGrid1->setDataSource(nullptr);
    ui_.DBGrid2->setDataSource(nullptr);
    ui_.DBNavigator1->setDataSource(nullptr);
    ui_.DBNavigator2->setDataSource(nullptr);
    discardEdits();
    for (auto& [name, ds] : components_.dataSets) {
        try {
            ds->close();
        } catch (...) {
        }
    }
    components_.clear();
}

void TForm1::attachHandlers() {
    connect(ui_.Edit1, &QLineEdit::textChanged, this, [this] { deliver([&] { Edit1Change(); }); });
    connect(ui_.BitBtn1, &QPushButton::clicked, this, [this] { deliver([&] { BitBtn1Click(); }); });
    if (dataSource1_)
        dataSource1_->onStateChange = [this](data::DataSource& s) { DataSource1StateChange(s); };
    // The line under each statement editor follows its query's runs, the master's re-runs of the
    // detail statement among them, and the rows the grid reads.
    if (query1_)
        query1_->onOutcome = [this] { showStatus(*ui_.Label1, query1_->outcome()); };
    if (query2_)
        query2_->onOutcome = [this] { showStatus(*ui_.Label2, query2_->outcome()); };
    // The tab strip: a left press on another tab runs TabSet1Change before the selection moves.
    mode_ = ui_.TabSet1->currentIndex();
    ui_.TabSet1->installEventFilter(this);
    // A selection moved some other way (a screen reader's press action) goes through the
    // handler too; when the handler fails the strip returns to the tab it had.
    connect(ui_.TabSet1, &QTabBar::currentChanged, this, [this](int index) {
        if (index < 0 || index == mode_)
            return;
        const int old = mode_;
        {
            QSignalBlocker block(ui_.TabSet1);
            ui_.TabSet1->setCurrentIndex(old);
        }
        selectTab(index);
    });
    struct Click {
        QAbstractButton* button;
        void (TForm1::*handler)();
    };
    const Click clicks[] = {
        {ui_.SpeedButton3, &TForm1::SpeedButton3Click},   {ui_.SpeedButton9, &TForm1::SpeedButton9Click},
        {ui_.SpeedButton4, &TForm1::SpeedButton4Click},   {ui_.SpeedButton1, &TForm1::SpeedButton1Click},
        {ui_.SpeedButton2, &TForm1::SpeedButton2Click},   {ui_.SpeedButton10, &TForm1::SpeedButton10Click},
        {ui_.SpeedButton11, &TForm1::SpeedButton11Click}, {ui_.SpeedButton12, &TForm1::SpeedButton12Click},
    };
    for (const Click& c : clicks) {
        auto handler = c.handler;
        connect(c.button, &QAbstractButton::clicked, this, [this, handler] { deliver([&] { (this->*handler)(); }); });
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_.TabSet1 &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton)
            return true;  // only the left button selects a tab
        const int tab = ui_.TabSet1->tabAt(me->position().toPoint());
        if (tab < 0)
            return false;
        if (tab != ui_.TabSet1->currentIndex())
            selectTab(tab);
        return true;  // pressing the selected tab does nothing
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::selectTab(int newTab) {
    bool allowChange = true;
    try {
        TabSet1Change(ui_.TabSet1, newTab, allowChange);
    } catch (...) {
        // The strip keeps its tab; the failure is shown and the program carries on. The failure
        // may have cut short the telling of DataSource1's new state: its views read it afresh.
        ui_.DBNavigator1->updateButtons();
        ui_.DBGrid1->sync();
        ui::reportException(std::current_exception());
        return;
    }
    if (!allowChange)
        return;
    mode_ = newTab;
    ui_.TabSet1->setCurrentIndex(newTab);
}

void TForm1::showAsDescribed() {
    const int left = property("Left").toInt();
    const int top = property("Top").toInt();
    move(left, top);
    if (property("WindowState").toString() == QLatin1String("wsMaximized"))
        showMaximized();
    else
        show();
}

QString TForm1::chosenFolder() const {
    return ui_.DirectoryListBox1->directory();
}

void TForm1::Edit1Change() {
    table1_->close();
    const QString text = ui_.Edit1->text();
    if (text == ui_.FileListBox1->mask())
        return;
    try {
        table1_->setDatabaseName(chosenFolder().toStdString());
        table1_->setTableName(text.toStdString());
        table1_->open();
        ui_.BitBtn1->setEnabled(true);
    } catch (...) {
        // The text is the one the window has always shown (without a blank before "nicht");
        // the engine's reason goes with it, for the mouse, a screen reader and the log.
        ui::showMessage(QStringLiteral("Öffnen von ") + text + QStringLiteral("nicht möglich"),
                        ui::messageOf(std::current_exception()));
        ui_.BitBtn1->setEnabled(false);
        return;
    }
    // A table that opened with damage (records its header counts are missing) is read-only
    // and shows what is there; the user is told once.
    std::string damage;
    try {
        if (kalvio::Table* t = table1_->table())
            damage = t->damage();
    } catch (const std::exception& e) {
        damage = e.what();
    }
    if (!damage.empty())
        ui::showMessage(QString::fromStdString(damage));
}

void TForm1::BitBtn1Click() {
    table1_->findKey({ui_.Edit2->text().toStdString()});
}

void TForm1::DataSource1StateChange(data::DataSource& sender) {
    if (destroying_)
        return;
    ui_.DBGrid1->setVisible(sender.state() != data::DataSetState::Inactive);
}

void TForm1::TabSet1Change(QObject* sender, int newTab, bool& allowChange) {
    (void)sender;
    (void)allowChange;
    // Binding always counts as a change, also to the data set the source has: the grid is
    // hidden and shown again, and an open detail query runs again against an open master.
    if (newTab == 0)
        dataSource1_->setDataSet(table1_);
    if (newTab == 1)
        dataSource1_->setDataSet(query1_);
    if (newTab >= 2) {
        ui_.DBNavigator2->show();
        ui_.DBGrid2->show();
    } else {
        ui_.DBGrid2->hide();
        ui_.DBNavigator2->hide();
    }
    // Focus on the notebook moves to the first control of the new page; elsewhere it stays.
    QWidget* focus = focusWidget();
    const bool onNotebook = focus && ui_.Notebook1->isAncestorOf(focus);
    ui_.Notebook1->setCurrentIndex(newTab);
    if (onNotebook) {
        QWidget* first[] = {ui_.Edit1, ui_.Memo1, ui_.Memo3};
        if (newTab >= 0 && newTab < 3)
            first[newTab]->setFocus(Qt::OtherFocusReason);
    }
}

void TForm1::runStatement(data::QueryDataSet& query, const QPlainTextEdit& editor) {
    query.close();
    query.setDatabaseName(chosenFolder().toStdString());
    query.setSql(statementLines(editorText(editor)));
    // No failure of the run reaches a message box: statements without rows have done their work,
    // and the query simply stays closed. The status line under the editor tells what happened.
    try {
        query.open();
    } catch (...) {
    }
}

void TForm1::SpeedButton3Click() {
    runStatement(*query1_, *ui_.Memo1);
}

void TForm1::SpeedButton9Click() {
    runStatement(*query2_, *ui_.Memo3);
}

QString TForm1::executeDialog(const QString& name) {
    QFileDialog* d = components_.dialog(this, name);
    if (!d)
        return {};
    d->setOption(QFileDialog::DontUseNativeDialog, true);
    // The dialog offers the file it last gave, in that file's folder; before that it starts in
    // the current directory, which the file list keeps on the chosen folder.
    const QString last = dialogFileName_.value(name);
    if (last.isEmpty()) {
        d->setDirectory(QDir::currentPath());
        d->selectFile(QString());
    } else {
        d->setDirectory(QFileInfo(last).absolutePath());
        d->selectFile(QFileInfo(last).fileName());
    }
    if (d->exec() != QDialog::Accepted)
        return {};
    const QStringList files = d->selectedFiles();
    if (files.isEmpty())
        return {};
    dialogFileName_.insert(name, files.first());
    return files.first();
}

void TForm1::loadStatement(QPlainTextEdit& editor) {
    const QString file = executeDialog(QStringLiteral("OpenDialog1"));
    if (file.isEmpty())
        return;
    const QString text = readStatementFile(file);  // a failure keeps the editor's text
    editor.setPlainText(text);
}

void TForm1::saveStatement(const QPlainTextEdit& editor) {
    const QString file = executeDialog(QStringLiteral("SaveDialog1"));
    if (file.isEmpty())
        return;
    writeStatementFile(file, editorText(editor));
}

void TForm1::SpeedButton4Click() {
    ui_.Memo1->clear();
}

void TForm1::SpeedButton1Click() {
    loadStatement(*ui_.Memo1);
}

void TForm1::SpeedButton2Click() {
    saveStatement(*ui_.Memo1);
}

void TForm1::SpeedButton10Click() {
    ui_.Memo3->clear();
}

void TForm1::SpeedButton11Click() {
    loadStatement(*ui_.Memo3);
}

void TForm1::SpeedButton12Click() {
    saveStatement(*ui_.Memo3);
}

void TForm1::closeEvent(QCloseEvent* e) {
    // Closing ends the program at once and saves nothing: a record being edited or inserted is
    // not yet data, and the user may close precisely to abandon it.
    discardEdits();
    destroying_ = true;
    e->accept();
}

void TForm1::discardEdits() {
    for (auto& [name, ds] : components_.dataSets)
        if (data::isEditing(ds->state()))
            ds->cancel();  // the grids close their cell editors with it
}

} // namespace kalvio::app
