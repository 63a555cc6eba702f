#include "ui/messagebox.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QStyle>
#include <QTextLayout>
#include <QTranslator>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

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

// The text of a message box. It wraps between words, and inside a word that is wider than the
// line (a long file name) anywhere, so that no character lies beyond the box's edge; its text()
// stays the message as it is. It makes room for the glyphs as they are drawn: the font engine
// fits accents on capitals to whole pixels and may lift them above the font's ascent (by two
// pixels for "Ö" in DejaVu Sans at 12 px), where a label of the font's line height cuts them off
// and "Öffnen" reads "Offnen".
class MessageLabel : public QLabel {
public:
    using QLabel::QLabel;

    int heightForWidth(int width) const override {
        const QMargins m = contentsMargins();
        return laidOut(width - m.left() - m.right()).height + m.top() + m.bottom();
    }
    QSize sizeHint() const override {
        const QMargins m = contentsMargins();
        const int natural = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 2 * kPad;
        const int width = std::clamp(natural + m.left() + m.right(), minimumWidth(), maximumWidth());
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        const QRect box = contentsRect();
        const Layout l = laidOut(box.width());
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        l.layout->draw(&painter, QPointF(box.left() + kPad, box.top() + l.top));
    }

private:
    static constexpr int kPad = 1;  // room at the sides for glyphs that overhang their advance

    struct Layout {
        std::unique_ptr<QTextLayout> layout;
        qreal top = 0;   // where the first line starts: below any ink above it
        int height = 0;  // down to the lowest ink or line, whichever is lower
    };

    Layout laidOut(int width) const {
        Layout out;
        out.layout = std::make_unique<QTextLayout>(text(), font());
        QTextOption option(Qt::AlignLeft | Qt::AlignTop);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        out.layout->setTextOption(option);
        qreal y = 0;
        out.layout->beginLayout();
        for (QTextLine line = out.layout->createLine(); line.isValid(); line = out.layout->createLine()) {
            line.setLineWidth(std::max(1, width - 2 * kPad));
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        out.layout->endLayout();
        // The glyphs' own bounds, as the font engine draws them (hinted), not the font's ascent.
        QRectF ink;
        for (const QGlyphRun& run : out.layout->glyphRuns()) {
            const QList<quint32> glyphs = run.glyphIndexes();
            const QList<QPointF> at = run.positions();
            for (qsizetype i = 0; i < glyphs.size() && i < at.size(); ++i)
                ink |= run.rawFont().boundingRect(glyphs[i]).translated(at[i]);
        }
        out.top = std::max<qreal>(0, -ink.top());
        out.height = int(std::ceil(out.top + std::max(y, ink.bottom())));
        return out;
    }
};

// A message dialog of our own: the label wraps so that the box stays within half the screen's
// width.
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
    auto* label = new MessageLabel(text, &dlg);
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
    // The label as wide as its text on one line, unless the box would then be wider than half
    // the screen: then as wide as leaves the box that wide, and the text wraps.
    QScreen* screen = QGuiApplication::primaryScreen();
    const int half = screen ? screen->availableGeometry().width() / 2 : 640;
    const int natural = label->sizeHint().width();
    label->setFixedWidth(natural);
    // The frame: the box's own where the platform knows it before the box is shown, else that of
    // the window it stands over (window managers frame both alike).
    dlg.winId();
    int frame = dlg.frameGeometry().width() - dlg.geometry().width();
    if (frame <= 0 && dlg.parentWidget()) {
        const QWidget* over = dlg.parentWidget()->window();
        frame = over->frameGeometry().width() - over->geometry().width();
    }
    const int besides = layout->sizeHint().width() - natural + std::max(0, frame);
    label->setFixedWidth(std::max(1, std::min(natural, half - besides)));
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

int roomAboveAscent(const QFont& font) {
    // Capitals with accents, as the font engine draws them (hinted, fitted to whole pixels).
    QTextLayout layout(QStringLiteral("ÄÖÜÂÉÈÊÍÓÚÑÅ"), font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    qreal top = 0;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> at = run.positions();
        for (qsizetype i = 0; i < glyphs.size() && i < at.size(); ++i)
            top = std::min(top, run.rawFont().boundingRect(glyphs[i]).translated(at[i]).top());
    }
    return std::max(0, int(std::ceil(-top)));
}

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
