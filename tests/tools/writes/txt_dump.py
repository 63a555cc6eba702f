# The records of a delimited text table as Python's csv module reads them, in kalvio-tool's dump
# form: first a line "RECORDS<TAB>FIELDS", then one line per record, fields tab-separated, \N for
# an empty value, \\ \t \n \r escaped. The separator, the delimiter and the character set come
# from the schema file beside the table (NAME.SCH); blank lines are no records.
# Usage: /usr/bin/python3 txt_dump.py TABLE.TXT
import csv
import os
import sys

table = sys.argv[1]
stem, _ = os.path.splitext(table)
schema = next(p for p in (stem + ".sch", stem + ".SCH") if os.path.exists(p))
settings, fields = {}, 0
with open(schema, encoding="ascii") as f:
    for line in f:
        key, _, value = line.partition("=")
        key, value = key.strip().upper(), value.strip()
        if key.startswith("FIELD"):
            fields += 1
        elif key:
            settings[key] = value
encoding = {"ANSI": "cp1252", "ASCII": "cp437"}.get(settings.get("CHARSET", "ANSI").upper(), "cp1252")


def cell(v):
    if v == "":
        return "\\N"
    return v.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


with open(table, encoding=encoding, newline="") as f:
    rows = [r for r in csv.reader(f, delimiter=settings.get("SEPARATOR", ","),
                                  quotechar=settings.get("DELIMITER", '"'), strict=True) if r]
for r in rows:
    if len(r) != fields:
        sys.exit("record %r has %d fields, the schema %d" % (r, len(r), fields))
sys.stdout.write("%d\t%d\n" % (len(rows), fields))
for r in rows:
    sys.stdout.write("\t".join(cell(v) for v in r) + "\n")
