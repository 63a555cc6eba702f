#include "ui/filecontrols.h"

#include "ui/messagebox.h"
#include "ui/systemerror.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QStyle>

#include <algorithm>

namespace kalvio::ui {

namespace {

// File and folder names in the order of the German alphabet, without regard to case ("Übersicht"
// with the U, "äpfel" with the A); names that differ only in case in a fixed order.
bool alphabetically(const QString& a, const QString& b) {
    static const QCollator collator = [] {
        QCollator c{QLocale(QLocale::German, QLocale::Germany)};
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    const int c = collator.compare(a, b);
    return c != 0 ? c < 0 : a < b;
}

} // namespace

bool sameFolder(const QString& a, const QString& b) {
#ifdef Q_OS_WIN
    return a.compare(b, Qt::CaseInsensitive) == 0;
#else
    return a == b;
#endif
}

QString normalFolder(const QString& folder) {
    QString p = QDir::cleanPath(QDir(folder).absolutePath());
    return p.isEmpty() ? QStringLiteral("/") : p;
}

// ---------------------------------------------------------------- volumes

QList<Volume> listVolumes() {
    QList<Volume> out;
    static const QStringList pseudo = {"proc", "sysfs", "devpts", "cgroup", "cgroup2", "mqueue", "debugfs",
                                       "tracefs", "securityfs", "pstore", "bpf", "configfs", "fusectl",
                                       "hugetlbfs", "binfmt_misc", "autofs", "squashfs", "nsfs", "devtmpfs"};
    for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
        if (!s.isValid())
            continue;
        const QString root = s.rootPath();
        if (root != QLatin1String("/")) {
            if (pseudo.contains(QString::fromLatin1(s.fileSystemType())))
                continue;
            if (root.startsWith(QLatin1String("/proc")) || root.startsWith(QLatin1String("/sys")) ||
                root.startsWith(QLatin1String("/dev")) ||
                (root.startsWith(QLatin1String("/run")) && !root.startsWith(QLatin1String("/run/media"))) ||
                root.startsWith(QLatin1String("/snap/")) || root.startsWith(QLatin1String("/boot/efi")))
                continue;
            if (!QFileInfo(root).isDir())
                continue;  // a single file mounted in place
        }
        if (std::any_of(out.begin(), out.end(), [&](const Volume& v) { return v.root == root; }))
            continue;
        Volume v;
        v.root = root;
        v.label = s.name();
#ifdef Q_OS_WIN
        v.display = root.left(2).toLower();
        if (!v.label.isEmpty())
            v.display += QStringLiteral(" [") + v.label.toLower() + QLatin1Char(']');
#else
        v.display = root;
        if (!v.label.isEmpty())
            v.display += QStringLiteral(" [") + v.label + QLatin1Char(']');
#endif
        out.push_back(v);
    }
    if (std::none_of(out.begin(), out.end(), [](const Volume& v) { return v.root == QLatin1String("/"); })) {
#ifndef Q_OS_WIN
        out.push_back(Volume{QStringLiteral("/"), QString(), QStringLiteral("/")});
#endif
    }
    std::stable_sort(out.begin(), out.end(), [](const Volume& a, const Volume& b) {
        bool ar = a.root == QLatin1String("/"), br = b.root == QLatin1String("/");
        if (ar != br)
            return ar;
        return a.root.compare(b.root, Qt::CaseInsensitive) < 0;
    });
    return out;
}

int volumeIndexFor(const QList<Volume>& volumes, const QString& folder) {
    int best = -1;
    qsizetype bestLen = -1;
    for (int i = 0; i < volumes.size(); ++i) {
        const QString& r = volumes[i].root;
        bool inside = folder == r || r == QLatin1String("/") ||
                      (folder.startsWith(r, Qt::CaseSensitive) && (r.endsWith(QLatin1Char('/')) || folder.at(r.size()) == QLatin1Char('/')));
        if (inside && r.size() > bestLen) {
            best = i;
            bestLen = r.size();
        }
    }
    return best;
}

// ---------------------------------------------------------------- drive box

namespace {

// On Linux the toolkit names a combo box by its current text; the drive box is named by what it
// does ("Laufwerk"), and its current volume is its value.
class DriveBoxAccessible : public QAccessibleWidget {
public:
    explicit DriveBoxAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::ComboBox) {}
    QString text(QAccessible::Text t) const override {
        auto* box = static_cast<QComboBox*>(widget());
        if (t == QAccessible::Name)
            return box->accessibleName();
        if (t == QAccessible::Value)
            return box->currentText();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* driveBoxFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("kalvio::ui::DriveComboBox") && object && object->isWidgetType())
        return new DriveBoxAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

DriveComboBox::DriveComboBox(QWidget* parent) : QComboBox(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(driveBoxFactory);
        return true;
    }();
    (void)installed;
    setEditable(false);
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        if (QAccessible::isActive()) {
            QAccessibleValueChangeEvent ev(this, currentText());
            QAccessible::updateAccessibility(&ev);
        }
    });
    connect(this, &QComboBox::activated, this, [this](int i) { deliver([&] { onActivated(i); }); });
}

void DriveComboBox::setDirList(DirectoryListBox* list) {
    dirList_ = list;
    if (list) {
        list->setDriveBox(this);
        if (!list->directory().isEmpty())
            showFolder(list->directory());
    }
}

const QList<Volume>& DriveComboBox::volumes() {
    fillOnce();
    return volumes_;
}

void DriveComboBox::fillOnce() {
    if (filled_)
        return;
    filled_ = true;
    volumes_ = listVolumes();
    QSignalBlocker block(this);
    for (const Volume& v : volumes_)
        addItem(style()->standardIcon(QStyle::SP_DriveHDIcon), v.display, v.root);
}

void DriveComboBox::showEvent(QShowEvent* e) {
    fillOnce();
    QComboBox::showEvent(e);
}

void DriveComboBox::showFolder(const QString& folder) {
    fillOnce();
    int i = volumeIndexFor(volumes_, folder);
    if (i >= 0)
        currentFolderOf_[volumes_[i].root] = folder;
    QSignalBlocker block(this);
    setCurrentIndex(i);
    shown_ = i;
}

void DriveComboBox::onActivated(int index) {
    if (index == shown_ || index < 0 || index >= volumes_.size())
        return;
    shown_ = index;  // stays on a volume that fails, so choosing it again does nothing
    const QString root = volumes_[index].root;
    QString target = currentFolderOf_.value(root, root);
    if (!dirList_)
        return;
    if (QFileInfo(target).isDir() || target == root) {
        dirList_->setDirectory(target);
    } else {
        dirList_->setDirectory(root);
    }
}

// ---------------------------------------------------------------- folder list

DirectoryListBox::DirectoryListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    // Starts on the process's current folder.
    directory_ = normalFolder(QDir::currentPath());
    refill();
}

void DirectoryListBox::setFileList(FileListBox* list) {
    fileList_ = list;
    if (list && !directory_.isEmpty())
        list->setDirectory(directory_);
}

QString DirectoryListBox::pathOf(int row) const {
    QListWidgetItem* it = item(row);
    return it ? it->data(Qt::UserRole).toString() : QString();
}

int DirectoryListBox::rowOf(const QString& path) const {
    for (int i = 0; i < count(); ++i)
        if (item(i)->data(Qt::UserRole).toString() == path)
            return i;
    return -1;
}

void DirectoryListBox::setDirectory(const QString& folder) {
    const QString path = normalFolder(folder);
    if (!directory_.isEmpty() && sameFolder(path, directory_))
        return;
    checkFolderEnterable(path);
    directory_ = path;
    refill();
    if (driveBox_)
        driveBox_->showFolder(directory_);
    emit directoryChanged(directory_);
    if (fileList_)
        fileList_->setDirectory(directory_);
}

void DirectoryListBox::refill() {
    clear();
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    // The path: the root, each folder above, the chosen folder.
    QStringList chain;
    QString p = directory_;
    while (true) {
        chain.prepend(p);
        if (QDir(p).isRoot())
            break;
        QString up = QFileInfo(p).path();
        if (up == p || up.isEmpty())
            break;
        p = up;
    }
    int depth = 0;
    for (const QString& c : chain) {
        QString name = QDir(c).isRoot() ? c : QFileInfo(c).fileName();
        auto* it = new QListWidgetItem(open, QString(depth * 2, QLatin1Char(' ')) + name, this);
        it->setData(Qt::UserRole, c);
        it->setData(Qt::AccessibleTextRole, name);
        ++depth;
    }
    int current = count() - 1;
    QDir dir(directory_);
    QStringList subs = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(subs.begin(), subs.end(), alphabetically);
    for (const QString& s : subs) {
        auto* it = new QListWidgetItem(closed, QString(depth * 2, QLatin1Char(' ')) + s, this);
        it->setData(Qt::UserRole, dir.filePath(s));
        it->setData(Qt::AccessibleTextRole, s);
    }
    setCurrentRow(current);
}

void DirectoryListBox::enterRow(int row) {
    const QString path = pathOf(row);
    if (path.isEmpty() || sameFolder(path, directory_))
        return;
    setDirectory(path);
}

void DirectoryListBox::mouseDoubleClickEvent(QMouseEvent* e) {
    QListWidget::mouseDoubleClickEvent(e);
    QListWidgetItem* it = itemAt(e->position().toPoint());
    if (it) {
        int r = row(it);
        deliver([&] { enterRow(r); });
    }
}

void DirectoryListBox::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        int r = currentRow();
        deliver([&] { enterRow(r); });
        return;
    }
    QListWidget::keyPressEvent(e);
}

// ---------------------------------------------------------------- file list

FileListBox::FileListBox(QWidget* parent) : QListWidget(parent) {
    directory_ = normalFolder(QDir::currentPath());  // filled when its mask is set
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setSortingEnabled(false);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { deliver([&] { onSelectionChanged(); }); });
}

void FileListBox::setFileEdit(QLineEdit* edit) {
    fileEdit_ = edit;
}

void FileListBox::setMask(const QString& mask) {
    if (mask == mask_)
        return;
    mask_ = mask;
    if (!directory_.isEmpty())
        fill();
}

void FileListBox::setDirectory(const QString& folder) {
    const QString path = normalFolder(folder);
    if (!directory_.isEmpty() && sameFolder(path, directory_))
        return;
    directory_ = path;
    fill();
}

QStringList FileListBox::fileNames() const {
    QStringList out;
    for (int i = 0; i < count(); ++i)
        out << item(i)->text();
    return out;
}

void FileListBox::fill() {
    QDir::setCurrent(directory_);
    filling_ = true;
    clear();
    const QStringList files =
        QDir(directory_).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);  // no hidden ones
    QStringList names;
    bool waiting = false;
    for (const QString& pattern : mask_.split(QLatin1Char(';'))) {
        if (pattern.isEmpty())
            continue;
        QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern, QRegularExpression::UnanchoredWildcardConversion),
                              QRegularExpression::CaseInsensitiveOption);
        re.setPattern(QStringLiteral("\\A(?:") + re.pattern() + QStringLiteral(")\\z"));
        for (const QString& f : files) {
            if (re.match(f).hasMatch()) {
                names << f;
                if (names.size() == 101 && !waiting) {
                    QApplication::setOverrideCursor(Qt::WaitCursor);
                    waiting = true;
                }
            }
        }
    }
    std::stable_sort(names.begin(), names.end(), alphabetically);
    addItems(names);
    clearSelection();
    setCurrentRow(-1, QItemSelectionModel::NoUpdate);
    lastWritten_.clear();
    filling_ = false;
    if (waiting)
        QApplication::restoreOverrideCursor();
    if (fileEdit_) {
        fileEdit_->setText(mask_);
        fileEdit_->selectAll();
    }
}

void FileListBox::onSelectionChanged() {
    if (filling_)
        return;
    const QList<QListWidgetItem*> sel = selectedItems();
    if (sel.isEmpty())
        return;
    const QString name = sel.first()->text();
    if (fileEdit_) {
        fileEdit_->setText(name);
        fileEdit_->selectAll();
    }
}

} // namespace kalvio::ui
