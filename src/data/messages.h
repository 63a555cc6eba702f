#pragma once
// German texts that the data sets raise beyond the engine's own (engine/messages.h).
#include "engine/messages.h"

namespace kalvio::msg {

inline constexpr const char* kOpenDataSet = "Operation bei geöffneter Datenmenge nicht ausführbar";
inline constexpr const char* kNotEditing = "Datenmenge befindet sich nicht im Bearbeitungs- oder Einfügemodus";
inline constexpr const char* kCannotModify = "Datenmenge kann nicht verändert werden";
inline constexpr const char* kNoCurrentRecord = "Kein aktueller Datensatz";
inline constexpr const char* kRecordChanged =
    "Der Datensatz wurde inzwischen von einem anderen Programm geändert oder gelöscht; "
    "bitte 'Abbrechen' oder 'Aktualisieren'";

} // namespace kalvio::msg
