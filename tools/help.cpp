#include "tools/help.h"

#include <cctype>

namespace kalviotool {

namespace {

std::string optionLine(const OptionSpec& o)
{
    std::string left = std::string("  ") + o.name + (o.valueName ? std::string(" ") + o.valueName : "");
    if (left.size() < 20)
        left.resize(20, ' ');
    else
        left += "  ";
    return left + o.help + "\n";
}

} // namespace

std::string overviewHelp()
{
    std::string text = "Aufruf: kalvio-tool BEFEHL [OPTIONEN] ARGUMENTE\n"
                       "Liest und schreibt Paradox- (.DB), dBASE- (.DBF) und Texttabellen (.TXT mit .SCH), auch\n"
                       "von und nach PostgreSQL (postgresql://HOST/DB?table=NAME).\n\n"
                       "Befehle:\n";
    for (const auto& c : commands()) {
        std::string left = std::string("  ") + c.name;
        left.resize(10, ' ');
        text += left + c.summary + "\n";
    }
    text += "\nAllgemeine Optionen:\n"
            "  --help, -h          diese Hilfe (nach einem Befehl: die Hilfe des Befehls)\n"
            "  --version           Version ausgeben\n\n"
            "Ausgabeformate (--format): tsv (Vorgabe; Tabulatoren, NULL als \\N), csv (RFC 4180,\n"
            "CRLF, UTF-8), json (ein JSON-Objekt je Zeile).\n\n"
            "Status: 0 Erfolg, 1 Fehler (Meldung auf der Standardfehlerausgabe), 2 falscher Aufruf.\n"
            "Umgebung: KALVIO_LOCK_TIMEOUT_MS, wie lange auf eine gesperrte Tabelle gewartet wird;\n"
            "für PostgreSQL die von libpq (PGPASSWORD, PGHOST, ..., Kennwörter in ~/.pgpass).\n\n"
            "Mehr zu einem Befehl: kalvio-tool help BEFEHL\n";
    return text;
}

std::string commandHelp(const Command& c)
{
    std::string summary = c.summary;
    summary[0] = char(std::toupper(static_cast<unsigned char>(summary[0])));
    std::string text = usageLine(c) + "\n" + summary + ".\n";
    if (*c.help)
        text += "\n" + std::string(c.help) + "\n";
    if (!c.options.empty()) {
        text += "\nOptionen:\n";
        for (const OptionSpec* o : c.options)
            text += optionLine(*o);
    }
    return text;
}

std::string versionText()
{
    return std::string("kalvio-tool ") + KALVIO_VERSION + "\n";
}

} // namespace kalviotool
