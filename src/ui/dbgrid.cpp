#include "ui/dbgrid.h"

#include "ui/messagebox.h"

#include "data/tabledataset.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <optional>

namespace kalvio::ui {

using data::DataSetState;

namespace {

enum class Indicator { Arrow, IBeam, Asterisk };

QPixmap indicatorPixmap(Indicator kind) {
    QPixmap pm(10, 14);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(Qt::black);
    p.setBrush(Qt::black);
    switch (kind) {
    case Indicator::Arrow:
        p.drawPolygon(QPolygon({QPoint(2, 2), QPoint(7, 7), QPoint(2, 12)}));
        break;
    case Indicator::IBeam:
        p.drawLine(3, 2, 7, 2);
        p.drawLine(3, 12, 7, 12);
        p.drawLine(5, 2, 5, 12);
        break;
    case Indicator::Asterisk:
        p.drawLine(5, 3, 5, 11);
        p.drawLine(1, 7, 9, 7);
        p.drawLine(2, 4, 8, 10);
        p.drawLine(8, 4, 2, 10);
        break;
    }
    return pm;
}

const QPixmap& indicator(Indicator kind) {
    static const QPixmap pms[3] = {indicatorPixmap(Indicator::Arrow), indicatorPixmap(Indicator::IBeam),
                                   indicatorPixmap(Indicator::Asterisk)};
    return pms[int(kind)];
}

bool isNumeric(FieldType t) {
    switch (t) {
    case FieldType::Short: case FieldType::Long: case FieldType::LargeInt: case FieldType::AutoInc:
    case FieldType::Number: case FieldType::Currency: case FieldType::BCD:
        return true;
    default:
        return false;
    }
}

// Widest display width a column gets from its field, in characters: one very wide field must
// not push the others out of sight.
constexpr int kMaxColumnChars = 40;

// The width of the field's values, from a sample text of their widest form. A text field is as
// wide as its size in characters, each as wide as a digit or the font's average, the wider.
int displayWidth(const FieldDef& f, const QFontMetrics& fm) {
    switch (f.type) {
    case FieldType::Alpha:
        return std::max(fm.averageCharWidth(), fm.horizontalAdvance(QLatin1Char('0'))) *
               std::clamp(f.size, 1, kMaxColumnChars);
    case FieldType::Short: return fm.horizontalAdvance(QStringLiteral("-000000"));
    case FieldType::Long: case FieldType::AutoInc: return fm.horizontalAdvance(QStringLiteral("-00000000000"));
    case FieldType::LargeInt: return fm.horizontalAdvance(QStringLiteral("-0000000000000000"));
    case FieldType::Number: case FieldType::Currency: return fm.horizontalAdvance(QStringLiteral("-000000000,00"));
    case FieldType::BCD: return fm.horizontalAdvance(QString(std::clamp(f.size + 2, 4, 20), QLatin1Char('0')));
    case FieldType::Logical: return fm.horizontalAdvance(QStringLiteral("Falsch"));
    case FieldType::Date: return fm.horizontalAdvance(QStringLiteral("00.00.0000"));
    case FieldType::Time: return fm.horizontalAdvance(QStringLiteral("00:00:00"));
    case FieldType::Timestamp: return fm.horizontalAdvance(QStringLiteral("00.00.0000 00:00:00"));
    default: return fm.horizontalAdvance(QStringLiteral("(VarBytes)"));
    }
}

} // namespace

// ---------------------------------------------------------------- model

GridModel::GridModel(DBGrid* grid) : QAbstractTableModel(grid), grid_(grid) {}

int GridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int GridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : cols_;
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
    if (!active_ || !index.isValid())
        return {};
    data::DataSet* ds = grid_->dataSet();
    if (!ds || size_t(index.column()) >= ds->fieldCount())
        return {};
    const data::Field& f = ds->field(size_t(index.column()));
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::AccessibleTextRole: {
        try {
            if (uint64_t(index.row()) >= ds->rowCount())
                return {};
            const Record& r = ds->row(uint64_t(index.row()));
            if (size_t(index.column()) >= r.size())
                return {};
            return QString::fromStdString(f.displayTextOf(r[size_t(index.column())]));
        } catch (const std::exception&) {
            // A record that cannot be read shows empty; reading it on purpose reports why.
            return {};
        }
    }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment((isNumeric(f.type()) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    default:
        return {};
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o == Qt::Horizontal) {
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            data::DataSet* ds = grid_->dataSet();
            if (active_ && ds && size_t(section) < ds->fieldCount())
                return QString::fromStdString(ds->field(size_t(section)).name());
            return QString();
        }
        return QAbstractTableModel::headerData(section, o, role);
    }
    if (role == Qt::DisplayRole)
        return QString();
    if (role == Qt::DecorationRole && active_ && section == indicatorRow_) {
        data::DataSource* src = grid_->dataSource();
        DataSetState s = src ? src->state() : DataSetState::Inactive;
        if (s == DataSetState::Edit)
            return indicator(Indicator::IBeam);
        if (s == DataSetState::Insert)
            return indicator(Indicator::Asterisk);
        return indicator(Indicator::Arrow);
    }
    return {};
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    data::DataSet* ds = grid_->dataSet();
    if (active_ && ds && grid_->canModify() && size_t(index.column()) < ds->fieldCount() &&
        ds->field(size_t(index.column())).canModify())
        f |= Qt::ItemIsEditable;
    return f;
}

bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid())
        return false;
    bool ok = false;
    deliver([&] {
        grid_->writeCell(index.column(), value.toString());
        ok = true;
    });
    return ok;
}

bool GridModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && active_ && !grid_->exhausted_;
}

void GridModel::fetchMore(const QModelIndex& parent) {
    if (!parent.isValid())
        grid_->fetchMoreRows();
}

// ---------------------------------------------------------------- delegate

GridDelegate::GridDelegate(DBGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

QWidget* GridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    auto* le = new QLineEdit(parent);
    le->setFrame(false);
    le->setAccessibleName(QStringLiteral("Zelle bearbeiten"));
    data::DataSet* ds = grid_->dataSet();
    if (ds && size_t(index.column()) < ds->fieldCount()) {
        const FieldDef& def = ds->field(size_t(index.column())).def();
        if (def.type == FieldType::Alpha && def.size > 0)
            le->setMaxLength(def.size);
    }
    (void)option;
    editor_ = le;
    editorIndex_ = index;
    return le;
}

void GridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* le = qobject_cast<QLineEdit*>(editor);
    if (!le)
        return;
    if (le->isModified())
        return;  // keeps what the user typed while the row repaints
    le->setText(index.data(Qt::EditRole).toString());
    le->selectAll();
}

void GridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    auto* le = qobject_cast<QLineEdit*>(editor);
    if (!le || !le->isModified())
        return;  // an unchanged cell writes nothing
    if (model->setData(index, le->text(), Qt::EditRole))
        le->setModified(false);
}

void GridDelegate::forgetEditor(QWidget* editor) {
    if (editor_ == editor) {
        editor_ = nullptr;
        editorIndex_ = QPersistentModelIndex();
    }
}

bool GridDelegate::eventFilter(QObject* object, QEvent* event) {
    auto* le = qobject_cast<QLineEdit*>(object);
    if (event->type() == QEvent::FocusOut && le) {
        // A message box or another window taking the focus leaves the cell editor open with
        // what the user typed; only moving within the window writes the cell.
        const Qt::FocusReason r = static_cast<QFocusEvent*>(event)->reason();
        if (r == Qt::ActiveWindowFocusReason || r == Qt::PopupFocusReason)
            return false;
        // A click into the grid moves its current cell, and the grid writes the cell then (or
        // refuses the move).
        QWidget* now = QApplication::focusWidget();
        if (r == Qt::MouseFocusReason && now && now != le && (now == grid_ || grid_->isAncestorOf(now)))
            return false;
        // Focus going elsewhere writes the cell; a value the field refuses keeps the editor.
        if (!grid_->commitEditorOrStay())
            return true;
    }
    if (event->type() == QEvent::KeyPress && le) {
        auto* ke = static_cast<QKeyEvent*>(event);
        if (ke->key() == Qt::Key_Escape) {
            // Esc drops what was typed into the cell; with nothing typed it goes to the grid,
            // which undoes the cell's change or cancels the record.
            const bool typed = le->isModified();
            le->setModified(false);
            emit closeEditor(le, QAbstractItemDelegate::RevertModelCache);
            if (!typed)
                deliver([&] { grid_->escape(); });
            return true;
        }
        const bool plainHomeEnd = (ke->key() == Qt::Key_Home || ke->key() == Qt::Key_End) &&
                                  !(ke->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
        const bool rowMove = ke->key() == Qt::Key_Up || ke->key() == Qt::Key_Down ||
                             ke->key() == Qt::Key_PageUp || ke->key() == Qt::Key_PageDown || plainHomeEnd;
        const bool cellMove = ke->key() == Qt::Key_Tab || ke->key() == Qt::Key_Backtab ||
                              ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter;
        // Leaving the cell writes it first; a refused value keeps the editor, its text and the
        // current cell where they are.
        if ((rowMove || cellMove) && !grid_->commitEditorOrStay())
            return true;
        if (rowMove) {
            // Moving to another row or column: close the editor and let the grid move.
            emit closeEditor(le, QAbstractItemDelegate::NoHint);
            QKeyEvent copy(ke->type(), ke->key(), ke->modifiers(), ke->text());
            QApplication::sendEvent(grid_, &copy);
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

// ---------------------------------------------------------------- link

void DBGrid::Link::stateChanged(DataSetState, DataSetState now) {
    if (!data::isEditing(now)) {
        // The record's edit ended: posted (the editor's text was written before) or cancelled
        // (its text goes with the edit). Either way no editor may keep text for the next row.
        grid_->cellChange_.reset();
        grid_->discardOpenEditor();
    }
    grid_->sync();
}
void DBGrid::Link::dataSetScrolled(int64_t) { grid_->sync(); }
void DBGrid::Link::dataSetChanged(bool center) { grid_->sync(center); }
void DBGrid::Link::recordChanged(const kalvio::data::Field*) { grid_->sync(); }
void DBGrid::Link::layoutChanged() {
    grid_->layoutDirty_ = true;
    grid_->sync();
}
void DBGrid::Link::updateData() { grid_->commitOpenEditor(); }

// ---------------------------------------------------------------- grid

DBGrid::DBGrid(QWidget* parent) : QTableView(parent), link_(this) {
    model_ = new GridModel(this);
    delegate_ = new GridDelegate(this);
    setModel(model_);
    setItemDelegate(delegate_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::SelectedClicked | QAbstractItemView::DoubleClicked);
    setTabKeyNavigation(true);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setShowGrid(true);
    QHeaderView* v = verticalHeader();
    v->setSectionResizeMode(QHeaderView::Fixed);
    v->setDefaultSectionSize(fontMetrics().height() + 4);
    v->setMinimumSectionSize(fontMetrics().height() + 4);
    v->setFixedWidth(14);
    v->setHighlightSections(false);
    QHeaderView* h = horizontalHeader();
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setSectionsMovable(true);
    h->setHighlightSections(false);
    h->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    h->setStretchLastSection(false);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* o, QWidget* n) { onFocusChanged(o, n); });
    sync();
}

DBGrid::~DBGrid() {
    link_.setDataSource(nullptr);
}

void DBGrid::setDataSource(data::DataSource* source) {
    link_.setDataSource(source);
    layoutDirty_ = true;
    sync();
}

bool DBGrid::canModify() const {
    data::DataSet* ds = dataSet();
    data::DataSource* src = dataSource();
    return ds && src && ds->canModify() && (src->autoEdit() || link_.editing());
}

void DBGrid::writeCell(int column, const QString& text) {
    data::DataSet* ds = dataSet();
    if (!ds)
        return;
    if (!link_.editing() && !link_.edit())
        return;
    const int row = int(ds->position());
    const bool sameCell = cellChange_ && cellChange_->row == row && cellChange_->column == column;
    Value before = sameCell ? Value() : ds->field(size_t(column)).value();
    ds->setFieldText(size_t(column), text.toStdString());
    if (!sameCell)
        cellChange_ = CellChange{row, column, std::move(before)};
}

void DBGrid::escape() {
    data::DataSet* ds = dataSet();
    if (!ds || !link_.editing())
        return;
    const QModelIndex cur = currentIndex();
    if (cellChange_ && cellChange_->row == cur.row() && cellChange_->column == cur.column()) {
        // The current cell was changed: only that change goes.
        const CellChange undo = *cellChange_;
        cellChange_.reset();
        ds->field(size_t(undo.column)).setValue(undo.before);
        return;
    }
    ds->cancel();
}

void DBGrid::commitOpenEditor() {
    auto* le = qobject_cast<QLineEdit*>(delegate_->openEditor());
    QPersistentModelIndex idx = delegate_->editorIndex();
    if (!le || !idx.isValid() || !le->isModified())
        return;
    writeCell(idx.column(), le->text());  // throws when the text does not fit the field
    le->setModified(false);
}

bool DBGrid::commitEditorOrStay() {
    auto* le = qobject_cast<QLineEdit*>(delegate_->openEditor());
    if (!le || !le->isModified())
        return true;
    const QModelIndex cell = delegate_->editorIndex();
    bool written = false;
    deliver([&] {
        commitOpenEditor();
        written = true;
    });
    if (written)
        return true;
    // Refused: the message was shown; the editor stays on its cell, focused, with the text.
    if (cell.isValid() && currentIndex() != cell)
        stayOn(cell);
    if (delegate_->openEditor() == le) {
        le->setFocus(Qt::OtherFocusReason);
        setState(QAbstractItemView::EditingState);
    }
    return false;
}

void DBGrid::discardOpenEditor() {
    QWidget* ed = delegate_->openEditor();
    if (!ed)
        return;
    if (auto* le = qobject_cast<QLineEdit*>(ed))
        le->setModified(false);
    closeEditor(ed, QAbstractItemDelegate::NoHint);
    delegate_->forgetEditor(ed);
}

void DBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    delegate_->forgetEditor(editor);
    QPointer<QWidget> closing = editor;
    QTableView::closeEditor(editor, hint);
    // The keys typed next go to the grid, also when the window was not active (a message box
    // was just closed) and the view did not take the focus back itself.
    if (closing && window()->focusWidget() == closing)
        setFocus(Qt::OtherFocusReason);
}

void DBGrid::stayOn(const QModelIndex& cell) {
    const bool wasSyncing = syncing_;
    syncing_ = true;
    selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect);
    syncing_ = wasSyncing;
}

void DBGrid::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    (void)rect;
    (void)command;
    const QModelIndex cur = currentIndex();
    if (cur.isValid())
        selectionModel()->select(cur, QItemSelectionModel::ClearAndSelect);
    else
        selectionModel()->clearSelection();
}

void DBGrid::setupColumns() {
    data::DataSet* ds = dataSet();
    QHeaderView* h = horizontalHeader();
    const QFontMetrics fm = fontMetrics();
    const QFontMetrics hfm(h->font());
    if (!ds) {
        h->resizeSection(0, 64);
        return;
    }
    // A cell draws its text inside a margin on either side (and the grid line); a title inside
    // the header's margins.
    const int cellMargins = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 2;
    const int titleMargins = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h) + 4;
    const int maxData = fm.horizontalAdvance(QString(kMaxColumnChars, QLatin1Char('0'))) + cellMargins;
    for (size_t i = 0; i < ds->fieldCount(); ++i) {
        const data::Field& f = ds->field(i);
        const int data = std::min(displayWidth(f.def(), fm) + cellMargins, maxData);
        const int title = hfm.horizontalAdvance(QString::fromStdString(f.name())) + titleMargins;
        h->resizeSection(int(i), std::max(data, title));
    }
}

void DBGrid::sync(bool centerCurrent) {
    if (syncing_)
        return;
    syncing_ = true;
    data::DataSet* ds = dataSet();
    const bool active = ds != nullptr;
    const int cols = active ? int(std::max<size_t>(ds->fieldCount(), 1)) : 1;
    const bool reset = active != model_->active_ || cols != model_->cols_ || layoutDirty_;
    int rows = 1;
    if (active) {
        try {
            if (countKnown()) {
                rows = int(std::min<uint64_t>(ds->rowCount(), uint64_t(std::numeric_limits<int>::max() - 1)));
                exhausted_ = true;
            } else {
                if (reset)
                    exhausted_ = false;
                int wanted = std::max({reset ? 0 : model_->rows_, kFetchChunk, int(ds->position()) + 1});
                rows = probeRows(reset ? 0 : model_->rows_, wanted);
            }
        } catch (const std::exception&) {
            rows = 0;
        }
    }
    if (reset) {
        model_->beginResetModel();
        model_->active_ = active;
        model_->cols_ = cols;
        model_->rows_ = rows;
        model_->indicatorRow_ = -1;
        model_->endResetModel();
        layoutDirty_ = false;
        setupColumns();
    } else if (rows != model_->rows_) {
        if (rows > model_->rows_) {
            model_->beginInsertRows({}, model_->rows_, rows - 1);
            model_->rows_ = rows;
            model_->endInsertRows();
        } else {
            model_->beginRemoveRows({}, rows, model_->rows_ - 1);
            model_->rows_ = rows;
            model_->endRemoveRows();
        }
    }
    if (model_->rows_ > 0)
        emit model_->dataChanged(model_->index(0, 0), model_->index(model_->rows_ - 1, model_->cols_ - 1));
    syncing_ = false;
    syncCurrent(centerCurrent);
}

bool DBGrid::countKnown() const {
    // A table knows its record count from its header; other data sets may have to read all.
    return dynamic_cast<data::TableDataSet*>(dataSet()) != nullptr;
}

int DBGrid::probeRows(int known, int wanted) {
    data::DataSet* ds = dataSet();
    if (!ds)
        return 0;
    int n = std::max(0, std::min(known, wanted));
    // Rows already shown exist; find out how many of the wanted ones do.
    while (n < wanted) {
        try {
            ds->row(uint64_t(n));
        } catch (const std::exception&) {
            exhausted_ = true;
            break;
        }
        ++n;
    }
    return n;
}

void DBGrid::fetchMoreRows() {
    if (exhausted_ || !dataSet())
        return;
    const int before = model_->rows_;
    const int rows = probeRows(before, before + kFetchChunk);
    if (rows > before) {
        model_->beginInsertRows({}, before, rows - 1);
        model_->rows_ = rows;
        model_->endInsertRows();
    }
}

void DBGrid::syncCurrent(bool center) {
    data::DataSet* ds = dataSet();
    const int oldIndicator = model_->indicatorRow_;
    int row = -1;
    if (ds && model_->active_)
        row = int(std::min<int64_t>(ds->position(), model_->rows_ - 1));
    model_->indicatorRow_ = row;
    if (oldIndicator >= 0 && oldIndicator < model_->rows_ && oldIndicator != row)
        emit model_->headerDataChanged(Qt::Vertical, oldIndicator, oldIndicator);
    if (row >= 0)
        emit model_->headerDataChanged(Qt::Vertical, row, row);
    if (row < 0)
        return;
    const bool wasSyncing = syncing_;
    syncing_ = true;
    int col = std::max(currentIndex().column(), 0);
    if (col >= model_->cols_)
        col = 0;
    QModelIndex idx = model_->index(row, col);
    if (currentIndex() != idx)
        selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect);
    scrollTo(idx, center ? QAbstractItemView::PositionAtCenter : QAbstractItemView::EnsureVisible);
    viewport()->update();
    verticalHeader()->viewport()->update();
    syncing_ = wasSyncing;
}

void DBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // Leaving a cell whose editor holds a value the field refuses: the current cell goes back
    // to the editor (the message was shown), and nothing moves.
    if (!syncing_ && current != previous && delegate_->openEditor() && !commitEditorOrStay())
        return;
    QTableView::currentChanged(current, previous);
    if (cellChange_ && (current.row() != cellChange_->row || current.column() != cellChange_->column))
        cellChange_.reset();
    if (syncing_ || !current.isValid())
        return;
    data::DataSet* ds = dataSet();
    if (!ds)
        return;
    if (current.row() != ds->position()) {
        const int target = current.row();
        bool moved = false;
        deliver([&] {
            ds->moveTo(target);
            moved = true;
        });
        // A refused move (the edited record could not be posted) leaves the current cell where
        // it was, column and all.
        if (!moved && previous.isValid() && previous.row() == ds->position())
            stayOn(previous);
        syncCurrent(false);
    }
}

bool DBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // An editor opens only in the current record's row: where a move was refused (the record
    // being edited could not be posted), the cell the user aimed at is not current.
    if (index.isValid() && currentIndex().isValid() && index.row() != currentIndex().row())
        return false;
    if (trigger != QAbstractItemView::NoEditTriggers && trigger != QAbstractItemView::CurrentChanged &&
        index.isValid() && (model_->flags(index) & Qt::ItemIsEditable) && (editTriggers() & trigger)) {
        if (trigger == QAbstractItemView::SelectedClicked || trigger == QAbstractItemView::DoubleClicked ||
            trigger == QAbstractItemView::EditKeyPressed || trigger == QAbstractItemView::AnyKeyPressed) {
            if (index != currentIndex())
                return QTableView::edit(index, trigger, event);
            bool editing = false;
            deliver([&] { editing = link_.editing() || link_.edit(); });
            if (!editing)
                return false;
            // A click on the current cell opens its editor now: the view would wait for a
            // double click first, and the keys typed meanwhile would be lost.
            if (trigger == QAbstractItemView::SelectedClicked)
                return QTableView::edit(index, QAbstractItemView::EditKeyPressed, nullptr);
        }
    }
    return QTableView::edit(index, trigger, event);
}

void DBGrid::paintEvent(QPaintEvent* e)
{
    std::optional<data::DataSet::ReadScope> page;
    if (data::DataSet* ds = dataSet())
        page.emplace(*ds);
    QTableView::paintEvent(e);
}

void DBGrid::keyPressEvent(QKeyEvent* e) {
    data::DataSet* ds = dataSet();
    if (!ds) {
        QTableView::keyPressEvent(e);
        return;
    }
    const int key = e->key();
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    if (key == Qt::Key_Insert && !ctrl && canModify()) {
        deliver([&] { ds->insert(); });
        return;
    }
    if (key == Qt::Key_Delete && ctrl) {
        if (canModify() && !ds->isEmpty()) {
            deliver([&] {
                if (confirmDelete(window()))
                    ds->deleteRecord();
            });
        }
        return;
    }
    if (key == Qt::Key_Escape) {
        deliver([&] { escape(); });
        return;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && state() != QAbstractItemView::EditingState) {
        QModelIndex idx = currentIndex();
        if (idx.isValid())
            edit(idx, QAbstractItemView::EditKeyPressed, e);
        return;
    }
    if (key == Qt::Key_Backspace && state() != QAbstractItemView::EditingState) {
        QModelIndex idx = currentIndex();
        if (idx.isValid())
            edit(idx, QAbstractItemView::AnyKeyPressed, e);
        return;
    }
    if (key == Qt::Key_Down && !ctrl) {
        const int row = currentIndex().row();
        if (row >= 0 && row == model_->rows_ - 1) {
            if (canModify() && !(ds->state() == DataSetState::Insert && !ds->modified()))
                deliver([&] { ds->append(); });
            return;
        }
    }
    QTableView::keyPressEvent(e);
}

void DBGrid::onFocusChanged(QWidget* old, QWidget* now) {
    // Leaving the grid drops a new record that holds nothing yet.
    if (!old || (old != this && !isAncestorOf(old)))
        return;
    if (!now || now->window() != window() || now == this || isAncestorOf(now))
        return;
    data::DataSet* ds = dataSet();
    if (ds && ds->state() == DataSetState::Insert && !ds->modified() && !delegate_->openEditor())
        deliver([&] { ds->cancel(); });
}

} // namespace kalvio::ui
