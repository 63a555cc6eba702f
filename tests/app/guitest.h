#pragma once
// Helpers for GUI tests: answering modal boxes from a timer, copying corpus tables.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include "support/corpus.h"

#include <functional>
#include <sys/fsuid.h>
#include <unistd.h>

namespace kalvio::test {

// Watches for modal boxes while it lives; records each box's caption and text and answers it
// (by default with its OK button; `answer` may do something else and returns whether it did).
class ModalWatcher : public QObject {
public:
    struct Seen {
        QString objectName, title, text;
        QString cause;  // what lies behind the text (its tool tip), when the box names it
    };
    std::function<bool(QWidget*)> answer;
    QList<Seen> seen;

    ModalWatcher() {
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start(15);
    }
    static QString textOf(QWidget* w) {
        if (auto* mb = qobject_cast<QMessageBox*>(w))
            return mb->text();
        if (auto* l = w->findChild<QLabel*>(QStringLiteral("text")))
            return l->text();
        return {};
    }
    static void press(QWidget* w, QDialogButtonBox::StandardButton which) {
        if (auto* mb = qobject_cast<QMessageBox*>(w)) {
            mb->button(QMessageBox::StandardButton(int(which)))->click();
            return;
        }
        if (auto* bb = w->findChild<QDialogButtonBox*>())
            if (auto* b = bb->button(which)) {
                b->click();
                return;
            }
        if (auto* d = qobject_cast<QDialog*>(w))
            which == QDialogButtonBox::Ok ? d->accept() : d->reject();
    }

private:
    void poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == last_)
            return;
        last_ = w;
        auto* label = w->findChild<QLabel*>(QStringLiteral("text"));
        seen.push_back({w->objectName(), w->windowTitle(), textOf(w), label ? label->toolTip() : QString()});
        if (!answer || !answer(w))
            press(w, QDialogButtonBox::Ok);
    }
    QTimer timer_;
    QPointer<QWidget> last_;
};

inline bool copyFile(const QString& from, const QString& to) {
    QFile::remove(to);
    if (!QFile::copy(from, to))
        return false;
    return QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

// A table file of the shared corpus and its name in a test folder.
struct CorpusFile {
    const char* from;  // below the corpus folder
    const char* to;    // name in the test folder
};

// Copies the files into `folder` (writable); returns the first that could not be copied, or
// an empty string.
template <class Files>
QString copyCorpusFiles(const Files& files, const QString& folder) {
    const QString corpus = QString::fromStdString(kalvio::testcorpus::folder().string());
    for (const CorpusFile& f : files)
        if (!copyFile(corpus + QLatin1Char('/') + QLatin1String(f.from), folder + QLatin1Char('/') + QLatin1String(f.to)))
            return QLatin1String(f.from);
    return {};
}

// While it lives, this thread reaches files as user nobody when the test runs as root (who may
// enter and read every folder), so that a missing permission shows as it does for a user.
// `folder` (the test's folder) is opened to all meanwhile.
class FilesAsNobody {
public:
    explicit FilesAsNobody(const QString& folder) : folder_(folder), perms_(QFile::permissions(folder)) {
        if (::geteuid() != 0)
            return;
        QFile::setPermissions(folder_, perms_ | QFile::ReadOther | QFile::ExeOther);
        ::setfsgid(65534);
        ::setfsuid(65534);
        active_ = true;
    }
    ~FilesAsNobody() {
        if (!active_)
            return;
        ::setfsuid(0);
        ::setfsgid(0);
        QFile::setPermissions(folder_, perms_);
    }
    FilesAsNobody(const FilesAsNobody&) = delete;
    FilesAsNobody& operator=(const FilesAsNobody&) = delete;

private:
    QString folder_;
    QFile::Permissions perms_;
    bool active_ = false;
};

// `kalvio-tool dump` of a table: lines of tab-separated cells, the first holding the names.
inline QStringList toolDump(const QString& file) {
    QProcess p;
    p.start(QStringLiteral(KALVIO_TOOL_PATH), {QStringLiteral("dump"), file});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace kalvio::test
