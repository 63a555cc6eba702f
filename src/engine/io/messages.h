#pragma once
// The German texts of the file layer under every table format: why a file could not be read,
// written or created, and why a table is busy. "%s" marks where format() puts its arguments.
#include <string>

namespace kalvio::io::msg {

inline constexpr const char* kLocked = "Tabelle %s wird von einem anderen Programm benutzt";
inline constexpr const char* kCannotLock = "Tabelle %s kann nicht gesperrt werden: %s";
inline constexpr const char* kJournalUnusable =
    "Tabelle %s: das Protokoll eines abgebrochenen Schreibvorgangs (%s) kann nicht zurückgespielt werden: %s";
// A folder in which no file can be made (so no journal): its tables are only read.
inline constexpr const char* kFolderReadOnly = "Ordner %s ist schreibgeschützt";
inline constexpr const char* kSyncFailed = "Schreibfehler in Datei %s: die Daten konnten nicht dauerhaft gespeichert werden";

// Why a system call failed, in words for the user ("Datenträger voll", "keine Berechtigung", ...).
std::string reason(int err);

// "Lesefehler in Datei X (reason)", "Schreibfehler in Datei X (reason)", or for a full disk
// "Nicht genügend Speicherplatz für Datei X": the engine's usual texts with the cause added.
std::string readFailed(const std::string& file, int err);
std::string writeFailed(const std::string& file, int err);
// "Datei X kann nicht erstellt werden: reason".
std::string createFailed(const std::string& file, int err);

// Whether an errno means that the disk (or the file size limit) is full.
bool isDiskFull(int err);

} // namespace kalvio::io::msg
