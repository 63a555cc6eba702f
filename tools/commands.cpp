/*
 * Holds kalvio-tool's table of commands and builds lookups and usage lines from it. commands()
 * builds the list once, so findCommand can hand out pointers into it that stay valid for the rest
 * of the program. usageLine renders one entry's arguments and the options it accepts. Each entry
 * carries, in order: name, argument words, summary, help text, accepted options, the minimum and
 * maximum count of positional arguments, and the function that runs it.
 */
#include "tools/commands.h"

namespace kalviotool {

const std::vector<Command>& commands()
{
    using namespace opt;
    // A function-local static, built on the first call only; later calls get the same vector by
    // reference, which keeps the addresses returned by findCommand stable. Example of the bounds:
    // sql takes 1 or 2 positionals, so a folder alone (with -f or -) and a folder plus statement
    // both pass. help has no run function; its nullptr must never be called through `run`.
    static const std::vector<Command> all = {
        {"tables", "ORDNER", "listet die Tabellen eines Ordners",
         "Eine Zeile je Tabelle (.DB, .DBF, .TXT mit .SCH): Name, Format, Art, Datensätze, Felder,\n"
         "Codeseite, ob verschlüsselt, Schreibschutz mit Grund und Fehler. Eine Tabelle, die sich\n"
         "nicht öffnen lässt, steht mit dem Grund in der Liste; der Status ist dann 1.",
         {&format, &null, &password}, 1, 1, runTables},
        {"schema", "TABELLE", "zeigt die Felder einer Tabelle",
         "Eine Zeile je Feld: Feld, Typ, Größe, Dezimalen, Schlüssel (T/F). Im Format tsv folgt\n"
         "als letzte Zeile \"# Datensätze: N\"; csv und json enthalten nur die Felder.",
         {&format, &null, &password, &codepage}, 1, 1, runSchema},
        {"dump", "TABELLE", "gibt alle Datensätze einer Tabelle aus",
         "Eine Kopfzeile mit den Feldnamen, dann eine Zeile je Datensatz. Schäden, die das Lesen\n"
         "erlauben, werden auf der Standardfehlerausgabe gemeldet.",
         {&format, &null, &password, &codepage}, 1, 1, runDump},
        {"copy", "QUELLE ZIEL", "kopiert eine Tabelle oder CSV-Datei in eine neue Tabelle, CSV-Datei oder PostgreSQL",
         "Das Ziel bestimmt das Format: .DB (oder ohne Endung) Paradox, .DBF dBASE, .TXT Textdatei\n"
         "mit .SCH, .CSV eine CSV-Datei wie --format csv. Ein vorhandenes Ziel wird nie\n"
         "überschrieben. Die Kopie entsteht neben dem Ziel und erscheint erst vollständig unter\n"
         "ihrem Namen. --codepage gilt für die neue Tabelle; Werte gelangen unverändert oder gar\n"
         "nicht in die Kopie, außer mit --round.\n"
         "Eine Seite darf ein PostgreSQL-Server sein: postgresql://HOST/DB?table=NAME als Ziel\n"
         "(ohne table= heißt die Tabelle wie die Datei; --replace ersetzt eine vorhandene,\n"
         "--verify prüft die Kopie; --codepage nennt dann die Codeseite der Quelle), als Quelle\n"
         "auch ?query=SELECT… (zuletzt in der Adresse). Das Kennwort kommt aus PGPASSWORD,\n"
         "~/.pgpass oder der Adresse. Eine Quelle .CSV (UTF-8, erste Zeile mit den Feldnamen)\n"
         "wird eine Tabelle; die Typen ihrer Spalten folgen aus allen Werten oder aus\n"
         "--schema DATEI.SCH.",
         {&password, &codepage, &variant, &round, &schema, &null, &replace, &verify}, 2, 2, runCopy},
        {"sql", "(ORDNER | URI) (ANWEISUNG | -f DATEI | -)", "führt eine SQL-Anweisung auf den Tabellen eines Ordners oder in PostgreSQL aus",
         "Die Anweisung steht als Argument, in einer Datei (-f DATEI) oder kommt von der\n"
         "Standardeingabe (-). Dateien in Windows-1252 (wie das Fenster sie speichert) und UTF-8\n"
         "werden erkannt, CRLF und LF gleichermaßen. Eine Abfrage gibt ihre Zeilen aus, jede\n"
         "andere Anweisung die Zahl der geänderten Datensätze.\n"
         "Statt des Ordners führt eine Adresse postgresql://HOST/DB die Anweisung auf dem Server\n"
         "aus (ohne --param und --password).",
         {&param, &file, &format, &null, &password}, 1, 2, runSql},
        {"export", "ORDNER URI", "überträgt alle Tabellen eines Ordners in PostgreSQL",
         "Jede .DB und .DBF des Ordners wird eine Tabelle der Datenbank postgresql://HOST/DB\n"
         "(ohne ?table=), jede in einer eigenen Transaktion. Eine Tabelle, die misslingt, wird\n"
         "gemeldet, die übrigen werden übertragen; am Ende eine Zusammenfassung und Status 1,\n"
         "wenn eine misslang. Das Kennwort kommt aus PGPASSWORD, ~/.pgpass oder der Adresse.",
         {&password, &codepage, &round, &replace, &verify}, 2, 2, runExport},
        {"help", "[BEFEHL]", "zeigt diese Hilfe oder die eines Befehls", "", {}, 0, 1, nullptr},
    };
    return all;
}

// Searches the list in order and returns the first entry whose name matches exactly, case
// included; an unknown name gives nullptr.
const Command* findCommand(const std::string& name)
{
    // `name == c.name` compares std::string with const char*, so it compares the characters, not
    // the pointers.
    for (const auto& c : commands())
        if (name == c.name)
            return &c;
    return nullptr;
}

std::string usageLine(const Command& c)
{
    std::string line = std::string("Aufruf: kalvio-tool ") + c.name + " " + c.arguments;
    // Each accepted option adds " [NAME]", or " [NAME VALUE]" when it has a value name. For an
    // option --format with value name F, that gives " [--format F]", in the order of the entry's
    // option list.
    for (const OptionSpec* o : c.options)
        line += std::string(" [") + o->name + (o->valueName ? std::string(" ") + o->valueName : "") + "]";
    return line;
}

std::string overallUsage()
{
    // Fixed text, not derived from the table of commands; it points to --help for the list.
    return "Aufruf: kalvio-tool BEFEHL [OPTIONEN] ARGUMENTE (kalvio-tool --help)";
}

} // namespace kalviotool
