#include "engine/io/messages.h"

#include "engine/error.h"
#include "engine/messages.h"

#include <cerrno>

namespace kalvio::io::msg {

bool isDiskFull(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

std::string reason(int err)
{
    switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return "Datenträger voll";
    case EACCES:
    case EPERM: return "keine Berechtigung";
    case EROFS: return "Datenträger ist schreibgeschützt";
    case EEXIST: return "Datei existiert bereits";
    case ENOENT: return "Ordner oder Datei nicht vorhanden";
    case ENOTDIR: return "kein Ordner";
    case EISDIR: return "ist ein Ordner";
    case EIO: return "Ein-/Ausgabefehler des Datenträgers";
    case ENAMETOOLONG: return "Name zu lang";
    case EMFILE:
    case ENFILE: return "zu viele offene Dateien";
    case ETXTBSY:
    case EBUSY: return "Datei wird benutzt";
    case ENOLCK: return "Sperren werden vom Dateisystem nicht unterstützt";
    default: return "Systemfehler " + std::to_string(err);
    }
}

std::string readFailed(const std::string& file, int err)
{
    return format(kalvio::msg::kCannotRead, {file}) + " (" + reason(err) + ")";
}

std::string writeFailed(const std::string& file, int err)
{
    if (isDiskFull(err))
        return format(kalvio::msg::kDiskFull, {file});
    return format(kalvio::msg::kCannotWrite, {file}) + " (" + reason(err) + ")";
}

std::string createFailed(const std::string& file, int err)
{
    return format(kalvio::msg::kCannotCreate, {file}) + ": " + reason(err);
}

} // namespace kalvio::io::msg
