#pragma once
// The main window Form1 of class TForm1: built from its description (Darfenst.ui) and the
// components listed there; the code adds the event handlers, each named after its component
// and event.
#include "app/formbuilder.h"
#include "ui_Darfenst.h"

#include <QWidget>

class QPlainTextEdit;

namespace kalvio::data {
class QueryDataSet;
}

namespace kalvio::app {

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Shows the window as the description asks (maximized, restored bounds as designed).
    void showAsDescribed();

    Ui::TForm1& ui() { return ui_; }
    FormComponents& components() { return components_; }
    data::TableDataSet* Table1() const { return table1_; }
    data::DataSource* DataSource1() const { return dataSource1_; }
    data::DataSource* DataSource2() const { return dataSource2_; }
    data::QueryDataSet* Query1() const { return query1_; }
    data::QueryDataSet* Query2() const { return query2_; }
    // The chosen folder: the folder list's path.
    QString chosenFolder() const;

    // Handlers.
    void Edit1Change();
    void BitBtn1Click();
    void DataSource1StateChange(data::DataSource& sender);
    // Called before the tab strip's selection moves to `newTab`; a failure keeps the old tab.
    void TabSet1Change(QObject* sender, int newTab, bool& allowChange);
    void SpeedButton3Click();   // run Memo1's statement as Query1
    void SpeedButton9Click();   // run Memo3's statement as Query2
    void SpeedButton4Click();   // new (Memo1)
    void SpeedButton1Click();   // load (Memo1)
    void SpeedButton2Click();   // save (Memo1)
    void SpeedButton10Click();  // new (Memo3)
    void SpeedButton11Click();  // load (Memo3)
    void SpeedButton12Click();  // save (Memo3)

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attachHandlers();
    // Drops every record being edited or inserted, and what the cell editors hold.
    void discardEdits();
    // A left press on a tab other than the selected one: the handler, then the selection.
    void selectTab(int newTab);
    // Shows the dialog starting at the file it last gave; returns the chosen file or "".
    QString executeDialog(const QString& name);
    void runStatement(data::QueryDataSet& query, const QPlainTextEdit& editor);
    void loadStatement(QPlainTextEdit& editor);
    void saveStatement(const QPlainTextEdit& editor);

    Ui::TForm1 ui_;
    FormComponents components_;
    data::TableDataSet* table1_ = nullptr;
    data::DataSource* dataSource1_ = nullptr;
    data::DataSource* dataSource2_ = nullptr;
    data::QueryDataSet* query1_ = nullptr;
    data::QueryDataSet* query2_ = nullptr;
    int mode_ = 0;  // the tab the handler last completed
    QHash<QString, QString> dialogFileName_;  // per dialog: the full path last chosen
    bool destroying_ = false;
};

} // namespace kalvio::app
