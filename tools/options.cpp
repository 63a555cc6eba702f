#include "tools/options.h"

namespace kalviotool {

namespace opt {
const OptionSpec password{"--password", "P", "Kennwort verschlüsselter Paradox-Tabellen"};
const OptionSpec format{"--format", "F", "Ausgabeformat: tsv (Vorgabe), csv oder json"};
const OptionSpec null{"--null", "TEXT", "Text für NULL in CSV (Vorgabe: leer)"};
const OptionSpec codepage{"--codepage", "CP", "Codeseite (z. B. 1252, CP850, windows-1251, GBK, UTF-8)"};
const OptionSpec variant{"--variant", "ART", "Art der neuen Tabelle (Paradox 7/5/4, dBASE dbase3/dbase4/foxpro/vfp/dbase7, Text varying/fixed)"};
const OptionSpec round{"--round", nullptr, "Werte runden, die das Ziel nur gerundet aufnehmen kann"};
const OptionSpec schema{"--schema", "DATEI", "Typen der Spalten einer CSV-Quelle aus einer Schemadatei (.SCH)"};
const OptionSpec param{"--param", "NAME=WERT", "Wert eines Parameters :NAME (mehrfach möglich)"};
const OptionSpec file{"-f", "DATEI", "Anweisung aus DATEI lesen (.SQL wie das Fenster sie speichert)"};
const OptionSpec replace{"--replace", nullptr, "eine Tabelle gleichen Namens auf dem Server ersetzen"};
const OptionSpec verify{"--verify", nullptr, "Kopie im Server vor dem Abschluss prüfen (Zahl und Prüfsummen)"};
} // namespace opt

std::string ParsedArgs::value(const std::string& option, const std::string& fallback) const
{
    auto it = values_.find(option);
    return it == values_.end() ? fallback : it->second.back();
}

std::vector<std::string> ParsedArgs::all(const std::string& option) const
{
    auto it = values_.find(option);
    return it == values_.end() ? std::vector<std::string>{} : it->second;
}

ParsedArgs parseOptions(const std::vector<std::string>& args, const std::vector<const OptionSpec*>& accepted)
{
    ParsedArgs parsed;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            parsed.positional.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        size_t eq = word.rfind("--", 0) == 0 ? word.find('=') : std::string::npos;
        std::string name = word.substr(0, eq);
        const OptionSpec* known = nullptr;
        for (const OptionSpec* a : accepted)
            if (name == a->name)
                known = a;
        if (!known)
            throw UsageError("Unbekannte Option " + name);
        if (!known->valueName) {
            if (eq != std::string::npos)
                throw UsageError("Option " + name + " nimmt keinen Wert");
            parsed.add(name, {});
        } else if (eq != std::string::npos) {
            parsed.add(name, word.substr(eq + 1));
        } else if (i + 1 < args.size()) {
            parsed.add(name, args[++i]);
        } else {
            throw UsageError("Wert für " + name + " fehlt");
        }
    }
    return parsed;
}

} // namespace kalviotool
