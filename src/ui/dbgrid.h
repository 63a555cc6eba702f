#pragma once
// The data grid: a table view over a data source, reading rows from the data set only as they
// are painted, so a table of a million records shows at once and the scroll bar reaches every
// record. One column per field, titled with its name; a row indicator at the left (arrow when
// browsing, I-beam when editing, asterisk when inserting). Typing, Backspace, F2, Enter or a click
// on the current cell start editing a cell; Esc undoes the cell's change or, on an unchanged cell,
// cancels the record; Home and End go to the first and last column; leaving the row posts it;
// Insert inserts; Ctrl+Del deletes after "Datensatz löschen?"; down on the last row appends.
#include "data/datasource.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>

#include <optional>

namespace kalvio::ui {

class DBGrid;

class GridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit GridModel(DBGrid* grid);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    friend class DBGrid;
    DBGrid* grid_;
    bool active_ = false;
    int rows_ = 1;
    int cols_ = 1;
    int indicatorRow_ = -1;
};

class GridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit GridDelegate(DBGrid* grid);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    bool eventFilter(QObject* editor, QEvent* event) override;
    // The open cell editor, if any, and its cell.
    QWidget* openEditor() const { return editor_; }
    QPersistentModelIndex editorIndex() const { return editorIndex_; }
    // The grid closed the editor: it is no longer open, whatever is left of it until deleted.
    void forgetEditor(QWidget* editor);

private:
    DBGrid* grid_;
    mutable QPointer<QWidget> editor_;
    mutable QPersistentModelIndex editorIndex_;
};

class DBGrid : public QTableView {
    Q_OBJECT
public:
    explicit DBGrid(QWidget* parent = nullptr);
    ~DBGrid() override;

    void setDataSource(data::DataSource* source);
    data::DataSource* dataSource() const { return link_.dataSource(); }
    data::DataSet* dataSet() const { return link_.active() ? link_.dataSet() : nullptr; }
    // Whether the user may change the data (the data set can be modified and edits are allowed).
    bool canModify() const;

    // Writes a cell's text into the record's edit buffer (starting the edit); throws the
    // field's conversion message when the text does not fit.
    void writeCell(int column, const QString& text);
    // Writes what an open cell editor holds into the edit buffer (before a post).
    void commitOpenEditor();
    // Before the user leaves the cell editor: writes what it holds. A value the field refuses
    // is reported, and the editor stays where it is with the typed text, focused for
    // correction; returns false then.
    bool commitEditorOrStay();
    // Closes the cell editor and drops what it holds (the record's edit was cancelled).
    void discardOpenEditor();
    // Esc: undoes the current cell's change while the record is being edited, or cancels the
    // record when the cell is unchanged.
    void escape();
    // Shows the grid as its data source now is: columns, rows, current record.
    void sync(bool centerCurrent = false);
    GridDelegate* gridDelegate() const { return delegate_; }

protected:
    // The rows of a page are read from one state of the table.
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    // The highlight is always the current cell, also after a move that was refused.
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    class Link : public data::DataLink {
    public:
        explicit Link(DBGrid* g) : grid_(g) {}
        void stateChanged(data::DataSetState, data::DataSetState) override;
        void dataSetScrolled(int64_t) override;
        void dataSetChanged(bool centerCurrent) override;
        void recordChanged(const kalvio::data::Field* field) override;
        void layoutChanged() override;
        void updateData() override;

    private:
        DBGrid* grid_;
    };

    void setupColumns();
    void syncCurrent(bool center);
    // Puts the current cell back on `cell` without moving the data set.
    void stayOn(const QModelIndex& cell);
    // Rows of a data set whose count is not known without reading them all (a query result):
    // `known` rows exist; returns `wanted`, or fewer when the result ends before.
    int probeRows(int known, int wanted);
    bool countKnown() const;
    void fetchMoreRows();
    void onFocusChanged(QWidget* old, QWidget* now);

    // The cell last written in the record being edited, and its value before.
    struct CellChange {
        int row = -1;
        int column = -1;
        Value before;
    };

    Link link_;
    std::optional<CellChange> cellChange_;
    GridModel* model_;
    GridDelegate* delegate_;
    bool syncing_ = false;
    bool layoutDirty_ = true;
    bool exhausted_ = true;  // all rows of a progressively read result are shown
    static constexpr int kFetchChunk = 256;
    friend class GridModel;
    QList<QString> columnNames_;
};

} // namespace kalvio::ui
