#pragma once
// The fixed German texts that the engine raises. "%s" marks where format() puts its arguments.
namespace kalvio::msg {

inline constexpr const char* kNoActiveIndex = "Kein momentan aktiver Index";
// A table whose structure another program changed while it was open.
inline constexpr const char* kRebuiltElsewhere = "Tabelle %s wurde von einem anderen Programm umgebaut; bitte neu öffnen";
inline constexpr const char* kClosedDataSet = "Operation bei geschlossener Datenmenge nicht ausführbar";
inline constexpr const char* kNotInteger = "'%s' ist kein gültiger Integerwert für Feld '%s'";
inline constexpr const char* kNotFloat = "'%s' ist kein gültiger Fließkommawert für Feld '%s'";
inline constexpr const char* kNotBoolean = "'%s' ist kein gültiger boolescher Wert für Feld '%s'";
inline constexpr const char* kNotDate = "'%s' ist kein gültiges Datum für Feld '%s'";
inline constexpr const char* kNotTime = "'%s' ist keine gültige Zeit für Feld '%s'";
inline constexpr const char* kNotTimestamp = "'%s' ist kein gültiger Zeitstempel für Feld '%s'";
inline constexpr const char* kOutOfRange = "Wert '%s' liegt außerhalb des Bereichs von Feld '%s'";
inline constexpr const char* kTextTooLong = "Text '%s' ist zu lang für Feld '%s'";
inline constexpr const char* kFieldNotEditable = "Feld '%s' kann nicht geändert werden";
inline constexpr const char* kKeyViolation = "Schlüsselverletzung";
inline constexpr const char* kReadOnly = "Tabelle ist schreibgeschützt";
inline constexpr const char* kTableNotFound = "Tabelle %s nicht gefunden";
inline constexpr const char* kNotATable = "%s ist keine gültige Tabelle";
inline constexpr const char* kDamaged = "Tabelle %s ist beschädigt: %s";
inline constexpr const char* kWrongPassword = "Ungültiges Paßwort für Tabelle %s";
inline constexpr const char* kNoPassword = "Tabelle %s ist durch ein Paßwort geschützt";
inline constexpr const char* kCannotRead = "Lesefehler in Datei %s";
inline constexpr const char* kCannotWrite = "Schreibfehler in Datei %s";
inline constexpr const char* kCannotCreate = "Datei %s kann nicht erstellt werden";
inline constexpr const char* kDiskFull = "Nicht genügend Speicherplatz für Datei %s";
inline constexpr const char* kUnknownCodePage = "Unbekannte Codeseite %s";
inline constexpr const char* kNotRepresentable = "Zeichen in '%s' sind in der Codeseite %s nicht darstellbar";
inline constexpr const char* kNotRepresentableInField =
    "Zeichen in '%s' sind in der Codeseite %s nicht darstellbar (Feld '%s')";
inline constexpr const char* kNotExact = "Wert '%s' kann in Feld '%s' nicht genau gespeichert werden";
inline constexpr const char* kNoSqlStatement = "Keine SQL-Anweisung verfügbar";
inline constexpr const char* kCursorHandle = "Fehler beim Erstellen des Cursor-Handle";
inline constexpr const char* kUnknownParamType = "Typ für Feld '%s' ist unbekannt";
inline constexpr const char* kFieldNotFound = "%s: Feld '%s' nicht gefunden";

} // namespace kalvio::msg
