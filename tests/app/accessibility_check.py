#!/usr/bin/python3
# A screen reader's view of Kalvio over AT-SPI: the main window announced as a frame with its
# title, every control found by its German name, a table opened through the file list's
# accessible action, and the grid's cells read.
import sys
import time

import pyatspi

NAMES = ["Erster Datensatz", "Vorheriger Datensatz", "Nächster Datensatz", "Letzter Datensatz",
         "Datensatz einfügen", "Datensatz löschen", "Datensatz bearbeiten", "Speichern", "Abbrechen",
         "Aktualisieren", "Ausführen", "Neu", "Laden", "Laufwerk", "Ordner", "Tabellendateien",
         "Tabellenname", "Schlüsselwert", "SQL-Anweisung", "Detail-SQL-Anweisung"]
TITLE = "Zenkor-Database Kalvio V1.0"


def find_app():
    for _ in range(60):
        desk = pyatspi.Registry.getDesktop(0)
        for i in range(desk.childCount):
            a = desk.getChildAtIndex(i)
            if a is not None and a.name.lower().startswith("kalvio"):
                return a
        time.sleep(0.25)
    return None


def top_level_windows(app):
    out = []
    for i in range(app.childCount):
        c = app.getChildAtIndex(i)
        if c is not None:
            out.append((c.getRole(), c.name))
    return out


def collect(node, out, depth=0):
    try:
        name = node.name
        role = node.getRole()
    except Exception:
        return
    if name:
        out.setdefault(name, []).append((role, node))
    if depth < 14:
        for i in range(node.childCount):
            c = node.getChildAtIndex(i)
            if c is not None:
                collect(c, out, depth + 1)


def main():
    app = find_app()
    if app is None:
        print("Kalvio not found on the accessibility bus")
        return 1
    for _ in range(40):
        windows = top_level_windows(app)
        if (pyatspi.ROLE_FRAME, TITLE) in windows:
            break
        time.sleep(0.25)
    else:
        print("main window not a frame named", repr(TITLE), "- top-level windows:",
              [(str(role), name) for role, name in windows])
        return 1
    found = {}
    collect(app, found)
    missing = [n for n in NAMES if n not in found]
    if missing:
        print("controls without their name:", missing)
        return 1
    grids = [n for r, n in found.get("Tabelle", []) if r == pyatspi.ROLE_TABLE]
    if not [n for r, n in found.get("Detailtabelle", []) if r == pyatspi.ROLE_TABLE]:
        print("detail grid not found by its name")
        return 1
    files = found["Tabellendateien"][0][1]
    picked = False
    for i in range(files.childCount):
        c = files.getChildAtIndex(i)
        if c.name == "TypSammlung.DB":
            act = c.queryAction()
            act.doAction(0)
            picked = True
    if not picked:
        print("TypSammlung.DB not in the file list")
        return 1
    for _ in range(40):
        found = {}
        collect(app, found)
        grids = [n for r, n in found.get("Tabelle", []) if r == pyatspi.ROLE_TABLE]
        if grids and grids[0].queryTable().nRows == 5:
            break
        time.sleep(0.25)
    if not grids:
        print("grid not found by its name")
        return 1
    t = grids[0].queryTable()
    cells = [t.getAccessibleAt(r, 0).name for r in range(t.nRows)]
    header = t.getColumnHeader(2).name if t.getColumnHeader(2) else t.getColumnDescription(2)
    print("rows", t.nRows, "columns", t.nColumns, "first column", cells, "third title", header)
    if cells[:3] != ["AAA Irgendein Text", "Erste Zeile", "Fünfter Datensatz"] or header != "Währung":
        return 1
    return 0


sys.exit(main())
