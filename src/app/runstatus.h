#pragma once
// The status line under a statement editor: what the last run of its query did, in one line of
// German ("12 Zeilen", "3 Datensätze geändert", the error).
#include "data/querydataset.h"

#include <QString>

class QLabel;

namespace kalvio::app {

// The text for an outcome; empty before the first run.
QString statusText(const data::QueryOutcome& outcome);
// Whether the outcome tells of a failure (also one while further rows were read).
bool isFailure(const data::QueryOutcome& outcome);

// Shows the outcome in the label: one line cut to the label's width with "…", the whole text as
// tool tip and accessible description, a failure in dark red.
void showStatus(QLabel& label, const data::QueryOutcome& outcome);

} // namespace kalvio::app
