#pragma once
// The status line under a statement editor: what the last run of its query did, in a line of
// German ("12 Zeilen", "3 Datensätze geändert", the error, which may wrap onto the next lines).
#include "data/querydataset.h"

#include <QString>

class QLabel;

namespace kalvio::app {

// The text for an outcome; empty before the first run.
QString statusText(const data::QueryOutcome& outcome);
// Whether the outcome tells of a failure (also one while further rows were read).
bool isFailure(const data::QueryOutcome& outcome);

// Shows the outcome in the label: wrapped within the label's box and cut with "…" where even that
// is too small, the whole text as accessible description, a failure in dark red.
void showStatus(QLabel& label, const data::QueryOutcome& outcome);

// The longest start of `text` (with "…" when cut) that the word-wrapping label shows whole.
QString fittedText(const QLabel& label, const QString& text);

} // namespace kalvio::app
