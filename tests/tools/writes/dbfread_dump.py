# The live records of a dBASE table as python3-dbfread reads them, in kalvio-tool's dump form:
# first a line "RECORDS<TAB>FIELDS", then one line per record, fields tab-separated, \N for a
# blank value, \\ \t \n \r escaped. Reading stops with an error on anything dbfread cannot read.
# Usage: /usr/bin/python3 dbfread_dump.py TABLE.DBF
import sys

import dbfread
import dbfread.memo


# dbfread takes the length in a dBASE IV memo block's header for the length of the text, but it
# counts the header's own 8 bytes as well, so dbfread returns 8 bytes of what follows. Read the
# text alone (the same block layout otherwise: 512-byte blocks, 8-byte header).
def _db4_memo(self, index):
    if index <= 0:
        return None
    self._seek(index * 512)
    head = dbfread.memo.DB4MemoHeader.read(self.file)
    if head.length < 8:
        raise ValueError("memo block %d announces %d bytes" % (index, head.length))
    data = self._read(head.length - 8)
    if len(data) != head.length - 8:
        raise ValueError("memo block %d ends early" % index)
    return data


dbfread.memo.DB4MemoFile.__getitem__ = _db4_memo


def cell(v):
    if v is None:
        return "\\N"
    if isinstance(v, bool):
        return "T" if v else "F"
    return str(v).replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


table = dbfread.DBF(sys.argv[1], encoding="cp1252", char_decode_errors="strict")
lines = ["\t".join(cell(v) for v in record.values()) for record in table]
sys.stdout.write("%d\t%d\n" % (len(lines), len(table.field_names)))
for line in lines:
    sys.stdout.write(line + "\n")
