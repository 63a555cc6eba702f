// How the window and its message boxes present themselves: every pixel of a message's glyphs
// inside the box (the accents of capitals, a long file name), and the window announced to screen
// readers as a window.
#include "app/Darfenst.h"
#include "app/runstatus.h"
#include "data/querydataset.h"
#include "guitest.h"
#include "ui/messagebox.h"

#include <QAccessible>
#include <QPainter>
#include <QScreen>
#include <QtTest>

#include <functional>

using kalvio::app::TForm1;
using kalvio::test::ModalWatcher;

namespace {

// How much darker than the background each pixel is (0 where it is the background).
struct Ink {
    QImage image;  // grayscale
    int background = 0;

    Ink(const QImage& source, const QColor& bg) : image(source.convertToFormat(QImage::Format_Grayscale8)), background(qGray(bg.rgb())) {}
    int at(int x, int y) const { return std::max(0, background - int(image.constScanLine(y)[x])); }
    // Pixels of a glyph's body, not the faint edge of its smoothing.
    bool dark(int x, int y) const { return at(x, y) > 96; }
    bool rowHasDark(int y) const {
        for (int x = 0; x < image.width(); ++x)
            if (dark(x, y))
                return true;
        return false;
    }
    int rowSum(int y) const {
        int sum = 0;
        for (int x = 0; x < image.width(); ++x)
            sum += at(x, y);
        return sum;
    }
    qint64 total() const {
        qint64 sum = 0;
        for (int y = 0; y < image.height(); ++y)
            sum += rowSum(y);
        return sum;
    }
    // The first and last rows with a dark pixel (-1 without one).
    int topRow() const {
        for (int y = 0; y < image.height(); ++y)
            if (rowHasDark(y))
                return y;
        return -1;
    }
    int bottomRow() const {
        for (int y = image.height() - 1; y >= 0; --y)
            if (rowHasDark(y))
                return y;
        return -1;
    }
    bool columnHasDark(int x) const {
        for (int y = 0; y < image.height(); ++y)
            if (dark(x, y))
                return true;
        return false;
    }
};

// `text` on one line in the label's font and colours, drawn with QPainter into an image with
// room on every side: nothing of it is cut.
QImage unclipped(const QLabel& label, const QString& text) {
    const QFontMetrics fm(label.font());
    QImage image(fm.horizontalAdvance(text) + 40, fm.height() * 4, QImage::Format_RGB32);
    image.fill(label.palette().color(label.backgroundRole()));
    QPainter p(&image);
    p.setFont(label.font());
    p.setPen(label.palette().color(label.foregroundRole()));
    p.drawText(QPointF(20, fm.height() * 2), text);
    return image;
}

} // namespace

class PresentationTest : public QObject {
    Q_OBJECT

private:
    // Shows the message (in the error display when `stop`) and runs `look` on its box before
    // the box is answered.
    static void showAndLook(const QString& text, bool stop, const std::function<void(QDialog&, QLabel&)>& look) {
        ModalWatcher watcher;
        bool looked = false;
        watcher.answer = [&](QWidget* w) {
            auto* dlg = qobject_cast<QDialog*>(w);
            auto* label = w->findChild<QLabel*>(QStringLiteral("text"));
            if (dlg && label) {
                look(*dlg, *label);
                looked = true;
            }
            return false;  // then OK
        };
        if (stop)
            kalvio::ui::showError(text);
        else
            kalvio::ui::showMessage(text);
        QVERIFY(looked);
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].text, stop ? kalvio::ui::withClosingPeriod(text) : text);
    }

private slots:
    // The accent of a capital reaches above the font's ascent once it is fitted to the pixel
    // grid: the box draws the rows above the letter as well. The rows that the accented text has
    // above the same text with the plain letter are compared with the text drawn unclipped.
    void accentsOfCapitals_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("plain");  // the same without the accent
        QTest::addColumn<bool>("stop");
        QTest::addColumn<int>("pixelSize");  // of the font "System" (as the window's description names it), 0: the default font
        QTest::newRow("Ö") << "Öffnen von kunden.dbnicht möglich" << "Offnen von kunden.dbnicht möglich" << false << 0;
        QTest::newRow("Ü") << "Übersicht.db ist keine gültige Tabelle" << "Ubersicht.db ist keine gültige Tabelle" << false << 0;
        QTest::newRow("É") << "École.db ist keine gültige Tabelle" << "Ecole.db ist keine gültige Tabelle" << false << 0;
        QTest::newRow("Ä, 15 px") << "Änderungen.db ist keine gültige Tabelle" << "Anderungen.db ist keine gültige Tabelle" << false << 15;
        QTest::newRow("Ö, 10 px") << "Öffnen von x.DBnicht möglich" << "Offnen von x.DBnicht möglich" << false << 10;
        QTest::newRow("Ö, 13 px") << "Öffnen von x.DBnicht möglich" << "Offnen von x.DBnicht möglich" << false << 13;
        QTest::newRow("Ö, error display") << "Öffnen von kunden.db fehlgeschlagen" << "Offnen von kunden.db fehlgeschlagen" << true << 0;
    }
    void accentsOfCapitals() {
        QFETCH(QString, text);
        QFETCH(QString, plain);
        QFETCH(bool, stop);
        QFETCH(int, pixelSize);
        const QFont before = QApplication::font();
        if (pixelSize) {
            QFont f(QStringLiteral("System"));
            f.setPixelSize(pixelSize);
            QApplication::setFont(f);
        }
        QStringList failures;
        showAndLook(text, stop, [&](QDialog&, QLabel& label) {
            const QString shown = label.text();
            const QString shownPlain = stop ? kalvio::ui::withClosingPeriod(plain) : plain;
            if (label.heightForWidth(label.width()) >= 2 * label.fontMetrics().lineSpacing())
                failures << QStringLiteral("the message takes more than one line");
            const QColor bg = label.palette().color(label.backgroundRole());
            const Ink box(label.grab().toImage(), bg);
            const Ink whole(unclipped(label, shown), bg);
            const Ink base(unclipped(label, shownPlain), bg);
            // The rows only the accent fills, counted up from the lowest row of ink.
            const int accentRows = base.topRow() - whole.topRow();
            if (accentRows <= 0) {
                failures << QStringLiteral("the accent does not rise above the plain text");
                return;
            }
            if (box.bottomRow() - box.topRow() != whole.bottomRow() - whole.topRow())
                failures << QStringLiteral("%1 rows of ink in the box, %2 drawn unclipped")
                                .arg(box.bottomRow() - box.topRow() + 1)
                                .arg(whole.bottomRow() - whole.topRow() + 1);
            for (int r = 0; r < accentRows; ++r) {
                const int y = box.bottomRow() - (whole.bottomRow() - whole.topRow()) + r;
                const int expected = whole.rowSum(whole.topRow() + r);
                const int seen = y >= 0 ? box.rowSum(y) : 0;
                if (seen < expected * 9 / 10)
                    failures << QStringLiteral("row %1 of the accent: ink %2 of %3").arg(r).arg(seen).arg(expected);
            }
        });
        QApplication::setFont(before);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("; "))));
    }

    // A table name of 300 characters without a blank wraps inside the box, which stays within
    // half the screen's width; the label's text stays the message.
    void longNameWraps_data() {
        QTest::addColumn<bool>("stop");
        QTest::newRow("message") << false;
        QTest::newRow("error display") << true;
    }
    void longNameWraps() {
        QFETCH(bool, stop);
        QString name;
        while (name.size() < 296)
            name += QStringLiteral("KUNDENSTAMM_%1_").arg(name.size());
        name = name.left(296) + QStringLiteral(".DBF");
        QCOMPARE(name.size(), 300);
        const QString text = QStringLiteral("Öffnen von ") + name + QStringLiteral("nicht möglich");
        QStringList failures;
        showAndLook(text, stop, [&](QDialog& dlg, QLabel& label) {
            const QString shown = stop ? kalvio::ui::withClosingPeriod(text) : text;
            if (label.text() != shown)
                failures << QStringLiteral("label text: ") + label.text();
            if (label.accessibleName() != shown)
                failures << QStringLiteral("accessible name: ") + label.accessibleName();
            const int half = dlg.screen()->availableGeometry().width() / 2;
            if (dlg.frameGeometry().width() > half)
                failures << QStringLiteral("box %1 px wide, half the screen %2").arg(dlg.frameGeometry().width()).arg(half);
            if (!dlg.rect().contains(label.geometry()))
                failures << QStringLiteral("label beyond the box");
            if (label.height() < label.heightForWidth(label.width()))
                failures << QStringLiteral("label lower than it needs");
            const QFontMetrics fm(label.font());
            const int lines = fm.horizontalAdvance(shown) / label.width() + 1;
            if (label.height() < lines * fm.lineSpacing())
                failures << QStringLiteral("label %1 px high for at least %2 lines").arg(label.height()).arg(lines);
            // All the ink of the text on one long line is inside the label, and none touches its
            // sides.
            const QColor bg = label.palette().color(label.backgroundRole());
            const Ink box(label.grab().toImage(), bg);
            const Ink whole(unclipped(label, shown), bg);
            if (box.total() < whole.total() * 97 / 100)
                failures << QStringLiteral("ink in the box %1 of %2").arg(box.total()).arg(whole.total());
            if (box.columnHasDark(0) || box.columnHasDark(box.image.width() - 1))
                failures << QStringLiteral("ink at the label's side");
        });
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("; "))));
    }

    // The status line under a statement editor starts its text at its top edge: the accents of
    // capitals in a message are drawn whole there too (Label1 on "Einfache SQL", Label2 on
    // "Master/Detail SQL").
    void accentsInTheStatusLine_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("pixelSize");  // 0: the window's own font
        QTest::newRow("Label1") << "Label1" << 0;
        QTest::newRow("Label2") << "Label2" << 0;
        QTest::newRow("Label1, 10 px") << "Label1" << 10;
        QTest::newRow("Label1, 15 px") << "Label1" << 15;
    }
    void accentsInTheStatusLine() {
        QFETCH(QString, label);
        QFETCH(int, pixelSize);
        TForm1 form;
        form.showAsDescribed();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QLabel* status = label == QLatin1String("Label1") ? form.ui().Label1 : form.ui().Label2;
        if (pixelSize) {
            QFont f(QStringLiteral("System"));
            f.setPixelSize(pixelSize);
            status->setFont(f);
        }
        status->window()->show();
        for (int tab : {1, 2})
            if ((label == QLatin1String("Label1")) == (tab == 1))
                form.ui().Notebook1->setCurrentIndex(tab);
        QVERIFY(status->isVisible());
        kalvio::data::QueryOutcome failed;
        failed.kind = kalvio::data::QueryOutcome::Kind::Failed;
        failed.error = "Übersicht";  // one line: "Fehler: Übersicht"
        kalvio::app::showStatus(*status, failed);
        const QString shown = status->text();
        QVERIFY2(shown.contains(QStringLiteral("Übersicht")), qPrintable(shown));
        QString plain = shown;
        plain.replace(QStringLiteral("Ü"), QStringLiteral("U"));
        const QColor bg = status->palette().color(status->backgroundRole());
        const Ink box(status->grab().toImage(), bg);
        const Ink whole(unclipped(*status, shown), bg);
        const Ink base(unclipped(*status, plain), bg);
        const int accentRows = base.topRow() - whole.topRow();
        QVERIFY2(accentRows > 0, "the accent does not rise above the plain text");
        QCOMPARE(box.bottomRow() - box.topRow(), whole.bottomRow() - whole.topRow());
        for (int r = 0; r < accentRows; ++r) {
            const int expected = whole.rowSum(whole.topRow() + r);
            const int seen = box.rowSum(box.topRow() + r);
            QVERIFY2(seen >= expected * 9 / 10,
                     qPrintable(QStringLiteral("row %1 of the accent: ink %2 of %3").arg(r).arg(seen).arg(expected)));
        }
    }

    // Screen readers announce the main window as a window with its title.
    void mainWindowIsAWindow() {
        TForm1 form;
        form.showAsDescribed();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&form);
        QVERIFY(a);
        QCOMPARE(a->role(), QAccessible::Window);
        QCOMPARE(a->text(QAccessible::Name), form.windowTitle());
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Zenkor-Database Kalvio V1.0"));
        QVERIFY(a->parent());
        QCOMPARE(a->parent()->role(), QAccessible::Application);
        // Its controls are still found inside it.
        QAccessibleInterface* control = QAccessible::queryAccessibleInterface(form.ui().DBNavigator1);
        while (control && control->object() != &form)
            control = control->parent();
        QVERIFY(control);
        QVERIFY(a->childCount() > 0);
    }
};

QTEST_MAIN(PresentationTest)
#include "presentation_test.moc"
