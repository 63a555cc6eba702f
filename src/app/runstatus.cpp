#include "app/runstatus.h"

#include "engine/sql/sql_session.h"
#include "ui/messagebox.h"

#include <QLabel>
#include <QLocale>

namespace kalvio::app {

namespace {

using Kind = data::QueryOutcome::Kind;

// "1 Zeile", "12 Zeilen", "1.234 Zeilen".
QString counted(int64_t n, const char* one, const char* many) {
    return QLocale(QLocale::German).toString(qlonglong(n)) + QLatin1Char(' ') + QString::fromUtf8(n == 1 ? one : many);
}

QString rowsText(const data::QueryOutcome& o) {
    // Rows are read as the grid needs them: until the end is reached the count is a lower bound.
    const QString rows = counted(int64_t(o.rows), "Zeile", "Zeilen");
    return o.allRead ? rows : QStringLiteral("mindestens ") + rows;
}

QString changedText(const data::QueryOutcome& o) {
    if (o.verb == "CREATE")
        return QStringLiteral("Tabelle erstellt");
    if (o.verb == "DROP")
        return QStringLiteral("Tabelle gelöscht");
    const char* done = o.verb == "INSERT" ? "eingefügt" : o.verb == "DELETE" ? "gelöscht" : "geändert";
    return counted(o.changed, "Datensatz", "Datensätze") + QLatin1Char(' ') + QString::fromUtf8(done);
}

// The engine's message, said to be one where it does not say so itself. A fault SQLite found
// in the statement names its kind and place first ("Syntaxfehler in der SQL-Anweisung an
// Zeichen 1: near ..."), so that the line still says what is wrong and where when its end is
// cut; under the statement's editor "in der SQL-Anweisung" goes without saying, and the room is
// left to SQLite's words.
QString failureText(const std::string& error) {
    QString text = QString::fromStdString(error);
    if (sql::isStatementError(error)) {
        const QLatin1String said(" in der SQL-Anweisung");
        const int at = text.indexOf(said);
        if (at >= 0 && at < text.indexOf(QLatin1Char(':')))
            text.remove(at, said.size());
        return text;
    }
    return text.startsWith(QLatin1String("Fehler")) ? text : QStringLiteral("Fehler: ") + text;
}

} // namespace

QString statusText(const data::QueryOutcome& o) {
    switch (o.kind) {
    case Kind::None:
        return {};
    case Kind::Rows:
        if (!o.error.empty())
            return counted(int64_t(o.rows), "Zeile", "Zeilen") + QStringLiteral(" gelesen, dann ") +
                   failureText(o.error);
        return rowsText(o);
    case Kind::Changed:
        return changedText(o);
    case Kind::Failed:
        return failureText(o.error);
    }
    return {};
}

bool isFailure(const data::QueryOutcome& o) {
    return o.kind == Kind::Failed || !o.error.empty();
}

QString fittedText(const QLabel& label, const QString& text) {
    const QRect box = label.contentsRect();
    auto fits = [&](const QString& t) {
        const QRect r = label.fontMetrics().boundingRect(box, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, t);
        return r.height() <= box.height() && r.width() <= box.width();  // a long word does not wrap
    };
    if (fits(text))
        return text;
    // Messages are short; cutting a character at a time is quick enough.
    QString cut = text;
    while (!cut.isEmpty() && !fits(cut + QChar(0x2026)))
        cut.chop(1);
    return cut + QChar(0x2026);
}

void showStatus(QLabel& label, const data::QueryOutcome& outcome) {
    const QString text = statusText(outcome);
    const QString line = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // The text starts at the label's top edge: room there for the accents of capitals ("Ü").
    const int room = ui::roomAboveAscent(label.font());
    if (label.contentsMargins().top() != room)
        label.setContentsMargins(0, room, 0, 0);
    label.setText(fittedText(label, line));
    // The window shows no tool tips; the whole text stays with the label for screen readers.
    label.setAccessibleDescription(text);
    // Dark red stays readable on the panel's face (contrast above 6:1).
    QPalette p = label.parentWidget() ? label.parentWidget()->palette() : label.palette();
    if (isFailure(outcome))
        p.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x00));
    label.setPalette(p);
}

} // namespace kalvio::app
