#pragma once
// The two message boxes of the window and the one place where uncaught failures end.
#include <QApplication>
#include <QString>

#include <exception>

class QFont;
class QWidget;

namespace kalvio::ui {

// The application's title: the executable's file name without its folder, cut at its first
// ".", first character unchanged and the rest in lower case ("KALVIO.EXE" -> "Kalvio").
QString applicationTitleFor(const QString& executablePath);
QString applicationTitle();

// Adds a "." when the text's last character sorts after "." (letters, digits, ":" and "?" get
// one; ".", ")", "!" and a blank do not). An empty text stays empty.
QString withClosingPeriod(const QString& text);

// A plain message: no icon, one "OK" button that answers Enter and Esc, centred on the screen
// and no wider than half of it; the text wraps between words, and inside a word too long for a
// line anywhere. `cause`, when given, is what lies behind the text (the engine's reason for a
// failure): it is the text's tool tip and the box's accessible description, and it goes to the
// log (standard error), while the text stays as it is.
void showMessage(const QString& text, const QString& cause = {});
// The error display: the failure's message with its period, a stop icon, one "OK" button.
void showError(const QString& message);
// The message of any failure (kalvio::Error, std::exception or anything else).
QString messageOf(std::exception_ptr e);
// Shows the current failure in the error display; the program then carries on.
void reportException(std::exception_ptr e);

// How far the glyphs of accented capitals reach above the top of a line of `font` as they are
// drawn (the font engine may lift an accent above the font's ascent): the room a label whose
// text starts at its top edge needs there.
int roomAboveAscent(const QFont& font);

// Asks "Datensatz löschen?" (caption "Bestätigen", buttons "OK" and "Abbrechen").
bool confirmDelete(QWidget* parent);

// The application object: every failure that an event handler lets through is caught around
// the event's delivery and shown in the error display.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    // Loads Qt's German texts for the standard buttons and dialogs.
    static void installGermanTranslations();
};

// Runs fn; a failure it lets through goes to the error display (for handlers reached through
// signals, where the failure must not travel through the toolkit's own frames).
template <typename Fn>
void deliver(Fn&& fn) {
    try {
        fn();
    } catch (...) {
        reportException(std::current_exception());
    }
}

} // namespace kalvio::ui
