#include "ui/messagebox.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTranslator>
#include <QVBoxLayout>

#include <cstdio>

namespace kalvio::ui {

QString applicationTitleFor(const QString& executablePath) {
    QString name = QFileInfo(executablePath).fileName();
    int dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString applicationTitle() {
    return applicationTitleFor(QCoreApplication::applicationFilePath());
}

QString withClosingPeriod(const QString& text) {
    if (text.isEmpty())
        return text;
    if (text.back().unicode() > QChar(QLatin1Char('.')).unicode())
        return text + QLatin1Char('.');
    return text;
}

namespace {

QWidget* dialogParent() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w)
        w = QApplication::activeWindow();
    return w;
}

// A message dialog of our own: the label wraps at half the screen's width.
void runMessageDialog(const QString& text, bool stopIcon, const QString& cause = {}) {
    QDialog dlg(dialogParent());
    dlg.setObjectName(stopIcon ? QStringLiteral("ErrorDisplay") : QStringLiteral("MessageBox"));
    dlg.setWindowTitle(applicationTitle());
    dlg.setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    dlg.setModal(true);

    auto* top = new QHBoxLayout;
    if (stopIcon) {
        auto* icon = new QLabel(&dlg);
        icon->setObjectName(QStringLiteral("icon"));
        int size = dlg.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &dlg);
        icon->setPixmap(dlg.style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, &dlg).pixmap(size, size));
        icon->setAlignment(Qt::AlignTop);
        top->addWidget(icon);
        top->addSpacing(12);
    }
    auto* label = new QLabel(text, &dlg);
    label->setObjectName(QStringLiteral("text"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setAccessibleName(text);
    if (!cause.isEmpty()) {
        label->setToolTip(cause);
        label->setAccessibleDescription(cause);
        dlg.setAccessibleDescription(cause);
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    int half = screen ? screen->availableGeometry().width() / 2 : 640;
    int natural = label->fontMetrics().horizontalAdvance(text) + 4;
    label->setFixedWidth(std::min(natural, half));
    top->addWidget(label, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dlg);
    buttons->setCenterButtons(true);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setDefault(true);
    ok->setAutoDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);

    auto* layout = new QVBoxLayout(&dlg);
    layout->addLayout(top);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    dlg.adjustSize();
    if (screen) {
        QRect g = dlg.frameGeometry();
        g.moveCenter(screen->availableGeometry().center());
        dlg.move(g.topLeft());
    }
    ok->setFocus();
    dlg.exec();
}

} // namespace

void showMessage(const QString& text, const QString& cause) {
    if (!cause.isEmpty())
        std::fprintf(stderr, "%s: %s\n", text.toLocal8Bit().constData(), cause.toLocal8Bit().constData());
    runMessageDialog(text, false, cause);
}

void showError(const QString& message) {
    runMessageDialog(withClosingPeriod(message), true);
}

QString messageOf(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return QString::fromUtf8(ex.what());
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler");
    }
}

void reportException(std::exception_ptr e) {
    showError(messageOf(e));
}

bool confirmDelete(QWidget* parent) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Bestätigen"), QStringLiteral("Datensatz löschen?"),
                    QMessageBox::Ok | QMessageBox::Cancel, parent);
    box.setObjectName(QStringLiteral("ConfirmDelete"));
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportException(std::current_exception());
        return true;
    }
}

void Application::installGermanTranslations() {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    static QTranslator qtbase;
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (qtbase.load(QStringLiteral("qtbase_de"), dir))
        QCoreApplication::installTranslator(&qtbase);
}

} // namespace kalvio::ui
