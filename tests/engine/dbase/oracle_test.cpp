// Independent readers and writers agree with the engine, both ways, on random tables:
// python3-dbf, python3-dbfread, Perl XBase (libdbd-xbase-perl) and GDAL's ogr2ogr write tables
// that the engine reads; tables written by `kalvio-tool copy` read back equal in at least two of
// them. Values are compared as normalized text (NULL and blank both as the empty string, decimals
// without trailing zeros, ISO dates).
#include "dbase_test_support.h"
#include "engine/dbase/dbase.h"
#include "engine/error.h"
#include "engine/tables/tables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kalvio;
using namespace kalvio::dbasetest;

namespace {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// Column kinds of the generated tables.
struct Col {
    std::string name;
    char kind;  // I int, C text, N decimal (2 places), D date, L logical, M memo, Y currency, B double, T timestamp
};

// Appends 2>&1 so that an oracle's error text lands in the output. A nonzero exit records a
// failure showing the command and output, but the output is still returned so that the caller goes
// on. If popen fails, the result is an empty string with no failure.
std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int rc = pclose(p);
    if (rc != 0)
        ADD_FAILURE() << cmd << "\n" << out;
    return out;
}

// Backslash is escaped first so that each escape stays unambiguous. Tab and newline must not
// appear raw, since they separate cells and rows; parseRows, the Python esc/unesc and the Perl
// script use the same scheme.
std::string escape(const std::string& s)
{
    std::string o;
    for (char c : s) {
        switch (c) {
        case '\\': o += "\\\\"; break;
        case '\t': o += "\\t"; break;
        case '\n': o += "\\n"; break;
        case '\r': o += "\\r"; break;
        default: o += c;
        }
    }
    return o;
}

// One row per line, cells split at tabs. A backslash before t, n or r decodes to that control
// character, and before any other character keeps that character, so "\\\\" gives one backslash.
// The last cell is pushed after the loop, so "a\tb" gives {"a","b"} and an empty line gives one
// empty cell.
Rows parseRows(const std::string& text)
{
    Rows rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        Row r;
        std::string cell;
        for (size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            if (c == '\t') {
                r.push_back(cell);
                cell.clear();
            } else if (c == '\\' && i + 1 < line.size()) {
                char e = line[++i];
                cell += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
            } else {
                cell += c;
            }
        }
        r.push_back(cell);
        rows.push_back(r);
    }
    return rows;
}

// Binary mode so that no newline translation alters the rows the scripts read back.
void writeRows(const fs::path& p, const Rows& rows)
{
    std::ofstream out(p, std::ios::binary);
    for (const auto& r : rows) {
        for (size_t i = 0; i < r.size(); ++i)
            out << (i ? "\t" : "") << escape(r[i]);
        out << '\n';
    }
}

// Deterministic for a given seed. ID is never NULL and equals row index + 1, so rows stay in a
// known order; every other cell is NULL when pick(6) is 0. Its value is still generated in that
// case, so the random sequence does not depend on which cells are NULL.
Rows randomRows(unsigned seed, const std::vector<Col>& cols, int n)
{
    std::mt19937 rng(seed);
    static const char* names[] = {"Zoë", "Müller", "Ärger & Co", "O'Brien", "Straße 5", "x", "Ein längerer Name"};
    auto pick = [&](int k) { return int(rng() % unsigned(k)); };
    Rows rows;
    for (int i = 0; i < n; ++i) {
        Row r;
        for (const auto& c : cols) {
            bool null = c.kind != 'I' && pick(6) == 0;
            std::string v;
            char buf[64];
            switch (c.kind) {
            case 'I': v = std::to_string(i + 1); break;
            case 'C': v = names[pick(7)]; break;
            case 'N': {
                // Cents in [-1000000, 999999] are formatted with two places, so -123456 gives
                // "-1234.56". Passing the text through Decimal::parse makes it the same text that
                // norm gives for the engine's decimals.
                long cents = long(rng() % 2000000) - 1000000;
                std::snprintf(buf, sizeof buf, "%s%ld.%02ld", cents < 0 ? "-" : "", std::labs(cents) / 100, std::labs(cents) % 100);
                v = Decimal::parse(buf)->text;
                break;
            }
            case 'Y': {
                // Currency uses four places: 12345678 gives "1234.5678".
                long long x = (long long)(rng() % 200000000) - 100000000;
                std::snprintf(buf, sizeof buf, "%s%lld.%04lld", x < 0 ? "-" : "", std::llabs(x) / 10000, std::llabs(x) % 10000);
                v = Decimal::parse(buf)->text;
                break;
            }
            case 'B': {
                // An integer divided by 64 is an exact binary fraction, so its shortest text
                // survives every reader unchanged.
                double d = double(int(rng() % 2000000) - 1000000) / 64.0;
                v = shortestDouble(d);
                break;
            }
            case 'D':
                // Days stop at 28 so that every month/day pair is a valid date.
                std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", 1900 + pick(200), 1 + pick(12), 1 + pick(28));
                v = buf;
                break;
            case 'T':
                std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", 1950 + pick(100), 1 + pick(12), 1 + pick(28),
                              pick(24), pick(60), pick(60));
                v = buf;
                break;
            case 'L': v = pick(2) ? "T" : "F"; break;
            case 'M': {
                int len = 1 + pick(1500);
                static const char* chars[] = {"a", "b", "c", "d", "e", "f", "g", "h", " ", "ä", "ö", "ü", "ß",
                                              "\r\n", "X", "Y", "Z", ".", ",", ";", "€"};
                for (int k = 0; k < len; ++k)
                    v += chars[pick(21)];
                // Trailing blanks and line ends are removed and the text then ends with ".", so
                // readers that trim trailing spaces still return the whole memo. The "Memo i: "
                // prefix keeps it from being empty.
                while (!v.empty() && (v.back() == ' ' || v.back() == '\n' || v.back() == '\r'))
                    v.pop_back();
                v = "Memo " + std::to_string(i) + ": " + v + ".";
                break;
            }
            }
            r.push_back(null ? std::string() : v);
        }
        rows.push_back(r);
    }
    return rows;
}

// The engine's reading, normalized like the oracles' (the test's own rendering, not dumpValue).
std::string norm(const Value& v)
{
    using K = Value::Kind;
    // Same text forms as the oracle scripts produce: NULL as "", logicals as T/F, ISO dates. The
    // "?" for any other kind always differs from what an oracle prints, so it shows up as a
    // mismatch.
    switch (v.kind()) {
    case K::Null: return "";
    case K::Int: return std::to_string(v.asInt());
    case K::Float: return shortestDouble(v.asFloat());
    case K::Decimal: return v.asDecimal().text;
    case K::Bool: return v.asBool() ? "T" : "F";
    case K::Date: return isoDate(v.asDate());
    case K::Timestamp: return isoTimestamp(v.asTimestamp());
    case K::Text: return v.asText();
    default: return "?";
    }
}

// Gives one Row per record index below recordCount, each cell normalized by norm.
Rows readOurs(const fs::path& dir, const std::string& name)
{
    auto t = openTable(dir, name);
    Rows rows;
    Record r;
    for (uint64_t i = 0; i < t->recordCount(); ++i) {
        t->readRecord(i, r, true);
        Row row;
        for (auto& v : r)
            row.push_back(norm(v));
        rows.push_back(row);
    }
    return rows;
}

// Python normalizer shared by the dbfread and python-dbf readers.
const char* kPyNorm = R"PY(
import sys, datetime, decimal, re
def canon(s):
    s = s.strip()
    if '.' in s: s = s.rstrip('0').rstrip('.')
    if s in ('-0', ''): s = '0' if s else ''
    neg = s.startswith('-'); s = s.lstrip('-').lstrip('0') or '0'
    if s.startswith('.'): s = '0' + s
    return ('-' if neg and s != '0' else '') + s
def norm(v):
    if v is None or type(v).__name__ in ('NullType', 'NoneType'): return ''
    if isinstance(v, bool): return 'T' if v else 'F'
    if isinstance(v, int): return str(v)
    if isinstance(v, float): return canon(repr(v)) if 'e' not in repr(v) else repr(v)
    if isinstance(v, decimal.Decimal): return canon(format(v, 'f'))
    if isinstance(v, datetime.datetime): return v.strftime('%Y-%m-%d %H:%M:%S')
    if isinstance(v, datetime.date): return v.isoformat()
    if isinstance(v, bytes): v = v.decode('cp1252')
    return str(v).rstrip('\x00').rstrip(' ')
def esc(s): return s.replace('\\', '\\\\').replace('\t', '\\t').replace('\n', '\\n').replace('\r', '\\r')
def emit(values): print('\t'.join(esc(norm(v)) for v in values))
)PY";

// The script is written next to the table and prefixed with kPyNorm. The _NullFlags entry is
// dropped so that each row holds only the declared columns. Strict decoding makes a byte that is
// not cp1252 fail the command instead of being replaced.
Rows readDbfread(const fs::path& file)
{
    fs::path script = file.parent_path() / "read_dbfread.py";
    std::ofstream(script) << kPyNorm << R"PY(
import dbfread
for r in dbfread.DBF(sys.argv[1], encoding='cp1252', char_decode_errors='strict'):
    emit([v for k, v in r.items() if k != '_NullFlags'])
)PY";
    return parseRows(run("/usr/bin/python3 " + script.string() + " " + file.string()));
}

// Deleted records are skipped explicitly here so that the row count compares with the engine's.
Rows readPythonDbf(const fs::path& file)
{
    fs::path script = file.parent_path() / "read_pydbf.py";
    std::ofstream(script) << kPyNorm << R"PY(
import dbf
t = dbf.Table(sys.argv[1], codepage='cp1252'); t.open(dbf.READ_ONLY)
for r in t:
    if not dbf.is_deleted(r): emit(list(r))
)PY";
    return parseRows(run("/usr/bin/python3 " + script.string() + " " + file.string()));
}

// Perl normalizes by itself: D from YYYYMMDD to ISO, L to T/F, N and F through canon, which trims,
// drops trailing zeros and fixes "-0". Other text is decoded from cp1252 and has trailing NULs and
// spaces removed. Escaping matches escape.
Rows readPerl(const fs::path& file)
{
    fs::path script = file.parent_path() / "read_perl.pl";
    std::ofstream(script) << R"PL(
use XBase; use Encode;
my $t = XBase->new(shift) or die XBase->errstr;
my @types = $t->field_types;
sub canon { my $s = shift; $s =~ s/^\s+|\s+$//g; return '' if $s eq '';
  if ($s =~ /\./) { $s =~ s/0+$//; $s =~ s/\.$//; } my $neg = $s =~ s/^-//; $s =~ s/^0+(?=\d)//; $s = "0$s" if $s =~ /^\./;
  return ($neg && $s ne '0' ? '-' : '') . $s; }
for my $i (0 .. $t->last_record) {
  my ($del, @v) = $t->get_record($i); next if $del;
  my @o;
  for my $k (0 .. $#v) { my $x = $v[$k]; my $ty = $types[$k];
    if (!defined $x) { $x = '' }
    elsif ($ty eq 'D') { $x =~ s/^(\d{4})(\d\d)(\d\d)$/$1-$2-$3/; $x = '' if $x =~ /^\s*$/; }
    elsif ($ty eq 'L') { $x = $x ? 'T' : 'F' }
    elsif ($ty eq 'N' || $ty eq 'F') { $x = canon($x) }
    else { $x = decode('cp1252', $x); $x =~ s/[\x00 ]+$//; }
    $x =~ s/\\/\\\\/g; $x =~ s/\t/\\t/g; $x =~ s/\n/\\n/g; $x =~ s/\r/\\r/g; push @o, encode('UTF-8', $x); }
  print join("\t", @o), "\n"; }
)PL";
    return parseRows(run("perl " + script.string() + " " + file.string()));
}

// ogr2ogr writes CSV to stdout and the header line is dropped. Dates in YYYY/MM/DD become ISO, and
// decimal numbers go through canon like the other readers.
Rows readOgr(const fs::path& file)
{
    fs::path script = file.parent_path() / "read_ogr.py";
    std::ofstream(script) << kPyNorm << R"PY(
import csv, io, subprocess
out = subprocess.run(['ogr2ogr', '-f', 'CSV', '/vsistdout/', sys.argv[1], '--config', 'SHAPE_ENCODING', 'CP1252'],
                     capture_output=True, check=True).stdout.decode('utf-8')
rows = list(csv.reader(io.StringIO(out)))
for r in rows[1:]:
    vals = []
    for x in r:
        if re.fullmatch(r'\d{4}/\d\d/\d\d', x): x = x.replace('/', '-')
        elif re.fullmatch(r'-?\d+\.\d+', x): x = canon(x)
        vals.append(x)
    emit(vals)
)PY";
    return parseRows(run("/usr/bin/python3 " + script.string() + " " + file.string()));
}

// Writes a table with python-dbf from rows.
void writePythonDbf(const fs::path& file, const std::string& type, const std::string& fieldList,
                    const std::vector<Col>& cols, const Rows& rows)
{
    // Rows travel to Python through a file. Column kinds are passed as one letter each, in the
    // order the script pairs them with cells.
    fs::path data = file.parent_path() / "rows.txt";
    writeRows(data, rows);
    std::string kinds;
    for (auto& c : cols)
        kinds += c.kind;
    fs::path script = file.parent_path() / "write_pydbf.py";
    // In the script an empty cell becomes dbf.Null for vfp and None for the other types, so that
    // NULL columns are written as NULL where the format has them.
    std::ofstream(script) << R"PY(
import sys, dbf, datetime, decimal
path, dtype, fieldList, kinds, data = sys.argv[1:6]
def unesc(s):
    out, i = [], 0
    while i < len(s):
        if s[i] == '\\' and i + 1 < len(s):
            out.append({'t': '\t', 'n': '\n', 'r': '\r'}.get(s[i+1], s[i+1])); i += 2
        else:
            out.append(s[i]); i += 1
    return ''.join(out)
def conv(k, s):
    if s == '': return dbf.Null if dtype == 'vfp' else None
    if k == 'I': return int(s)
    if k in 'NY': return decimal.Decimal(s)
    if k == 'B': return float(s)
    if k == 'D': return datetime.date.fromisoformat(s)
    if k == 'T': return datetime.datetime.fromisoformat(s)
    if k == 'L': return s == 'T'
    return s
t = dbf.Table(path, fieldList, dbf_type=dtype, codepage='cp1252')
t.open(dbf.READ_WRITE)
for line in open(data, encoding='utf-8').read().split('\n'):
    if not line: continue
    cells = [unesc(c) for c in line.split('\t')]
    t.append(tuple(conv(k, c) for k, c in zip(kinds, cells)))
t.close()
)PY";
    // The field list is quoted because it contains spaces and semicolons.
    run("/usr/bin/python3 " + script.string() + " " + file.string() + " " + type + " '" + fieldList + "' " + kinds + " " +
        data.string());
}

// The reverse of norm for each field type. Dates are read at fixed positions of "YYYY-MM-DD".
Value valueFromTextForTest(const FieldDef& f, const std::string& s)
{
    switch (f.type) {
    case FieldType::LargeInt: return Value(int64_t(std::stoll(s)));
    case FieldType::BCD:
    case FieldType::Currency: return Value(*Decimal::parse(s));
    case FieldType::Number: return Value(std::stod(s));
    case FieldType::Logical: return Value(s == "T");
    case FieldType::Date: return Value(Date{daysFromCivil(std::stoi(s.substr(0, 4)), std::stoi(s.substr(5, 2)), std::stoi(s.substr(8, 2)))});
    case FieldType::Timestamp: {
        int64_t day = daysFromCivil(std::stoi(s.substr(0, 4)), std::stoi(s.substr(5, 2)), std::stoi(s.substr(8, 2)));
        // Milliseconds since midnight: 01:02:03 gives ((1*60+2)*60+3)*1000 = 3723000, added to the
        // day times 86400000.
        int64_t ms = ((std::stoi(s.substr(11, 2)) * 60 + std::stoi(s.substr(14, 2))) * 60 + std::stoi(s.substr(17, 2))) * 1000;
        return Value(Timestamp{day * 86400000 + ms});
    }
    default: return Value(s);
    }
}

// Creates a table with the engine from rows (the source of the copies).
void writeOurs(const fs::path& dir, const std::string& name, const std::vector<Col>& cols, const Rows& rows,
               const std::string& variant)
{
    // Maps each column letter to a field type; only C and N get an explicit size, and N gets two
    // decimals like the oracles' N(12,2).
    std::vector<FieldDef> defs;
    for (auto& c : cols) {
        FieldDef f;
        f.name = c.name;
        switch (c.kind) {
        case 'I': f.type = FieldType::LargeInt; f.size = 10; f.native = "N"; break;
        case 'C': f.type = FieldType::Alpha; f.size = 20; break;
        case 'N': f.type = FieldType::BCD; f.size = 12; f.decimals = 2; f.native = "N"; break;
        case 'Y': f.type = FieldType::Currency; f.decimals = 4; break;
        case 'B': f.type = FieldType::Number; break;
        case 'D': f.type = FieldType::Date; break;
        case 'T': f.type = FieldType::Timestamp; break;
        case 'L': f.type = FieldType::Logical; break;
        case 'M': f.type = FieldType::Memo; break;
        }
        defs.push_back(f);
    }
    CreateOptions co;
    co.variant = variant;
    auto t = createTable(dir, name, defs, co);
    for (const auto& r : rows) {
        Record rec;
        for (size_t i = 0; i < cols.size(); ++i)
            rec.push_back(r[i].empty() ? Value() : valueFromTextForTest(defs[i], r[i]));
        t->insertRecord(rec);
    }
}

} // namespace

namespace {

// kPlain has no memo and serves the memo-less dBASE III case. kMemo adds NOTES, and kVfp adds the
// currency, double and timestamp kinds that only the Visual FoxPro case uses.
const std::vector<Col> kPlain = {{"ID", 'I'}, {"NAME", 'C'}, {"AMOUNT", 'N'}, {"BORN", 'D'}, {"OK", 'L'}};
const std::vector<Col> kMemo = {{"ID", 'I'}, {"NAME", 'C'}, {"AMOUNT", 'N'}, {"BORN", 'D'}, {"OK", 'L'}, {"NOTES", 'M'}};
const std::vector<Col> kVfp = {{"ID", 'I'}, {"NAME", 'C'}, {"PRICE", 'Y'}, {"RATE", 'B'}, {"STAMP", 'T'},
                               {"BORN", 'D'}, {"OK", 'L'}, {"NOTES", 'M'}};

// tolerated: a known weakness of an oracle (column, expected, got) that is not held against us.
void expectSame(const Rows& expected, const Rows& got, const std::string& who,
                const std::function<bool(size_t, const std::string&, const std::string&)>& tolerated = {})
{
    // Count and width are asserted first, so that the cell loop never indexes past either row.
    // tolerated is asked only about cells that actually differ.
    ASSERT_EQ(got.size(), expected.size()) << who;
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(got[i].size(), expected[i].size()) << who << ", row " << i;
        for (size_t k = 0; k < expected[i].size(); ++k) {
            if (!(tolerated && got[i][k] != expected[i][k] && tolerated(k, expected[i][k], got[i][k]))) {
                EXPECT_EQ(got[i][k], expected[i][k]) << who << ", row " << i << ", column " << k;
            }
        }
    }
}

// What the oracles write, the engine reads.
TEST(DbaseOracles, PythonDbfWritesEngineReads)
{
    // python-dbf type code, its field specification, the matching columns, and the formatName the
    // engine must report.
    struct W { std::string type, fieldList; const std::vector<Col>* cols; std::string format; };
    const std::vector<W> writers = {
        {"db3", "ID N(10,0); NAME C(20); AMOUNT N(12,2); BORN D; OK L; NOTES M", &kMemo, "dBASE III"},
        {"fp", "ID N(10,0); NAME C(20); AMOUNT N(12,2); BORN D; OK L; NOTES M", &kMemo, "FoxPro"},
        {"vfp", "ID N(10,0) NULL; NAME C(20) NULL; PRICE Y NULL; RATE B NULL; STAMP T NULL; BORN D NULL; OK L NULL; NOTES M NULL",
         &kVfp, "Visual FoxPro"},
    };
    // The seed increases per writer, so each writer gets different rows.
    unsigned seed = 11;
    for (const auto& w : writers) {
        fs::path dir = freshDir("oracle-pydbf-" + w.type);
        Rows rows = randomRows(seed++, *w.cols, 40);
        writePythonDbf(dir / "p.dbf", w.type, w.fieldList, *w.cols, rows);
        auto t = openTable(dir, "p.dbf");
        EXPECT_EQ(t->formatName(), w.format);
        expectSame(rows, readOurs(dir, "p.dbf"), "python-dbf " + w.type);
    }
}

// Perl writes version 0x8B, then adds a record 999 and deletes it. The engine must leave that
// record out of both recordCount and the rows read.
TEST(DbaseOracles, PerlXBaseWritesDbase4WithMemoAndDeletedRow)
{
    fs::path dir = freshDir("oracle-perl4");
    Rows rows = randomRows(21, kMemo, 30);
    writeRows(dir / "rows.txt", rows);
    std::ofstream(dir / "w.pl") << R"PL(
use XBase; use Encode;
my ($file, $data) = @ARGV;
my $t = XBase->create(name => $file, version => 0x8B, codepage => 0x03,
  field_names => ["ID","NAME","AMOUNT","BORN","OK","NOTES"], field_types => ["N","C","N","D","L","M"],
  field_lengths => [10,20,12,8,1,10], field_decimals => [0,0,2,0,0,0]) or die XBase->errstr;
open my $in, '<:encoding(UTF-8)', $data or die; my $i = 0;
while (my $line = <$in>) { chomp $line;
  my @c = map { my $x = $_; $x =~ s/\\(.)/$1 eq 't' ? "\t" : $1 eq 'n' ? "\n" : $1 eq 'r' ? "\r" : $1/ge; $x } split /\t/, $line, -1;
  my @v = map { $c[$_] eq '' ? undef : $c[$_] } 0..5;
  $v[3] =~ s/-//g if defined $v[3]; $v[4] = ($v[4] eq 'T' ? 1 : 0) if defined $v[4];
  $v[$_] = encode('cp1252', $v[$_]) for grep { defined $v[$_] } (1, 5);
  $t->set_record($i++, @v) or die $t->errstr; }
$t->set_record($i, 999, "gelöscht", 1, undef, 1, "weg") or die; $t->delete_record($i);
$t->close;
)PL";
    run("perl " + (dir / "w.pl").string() + " " + (dir / "p.dbf").string() + " " + (dir / "rows.txt").string());
    auto t = openTable(dir, "p.dbf");
    EXPECT_EQ(t->formatName(), "dBASE IV");
    EXPECT_EQ(t->recordCount(), rows.size());
    expectSame(rows, readOurs(dir, "p.dbf"), "Perl XBase 0x8B");
}

TEST(DbaseOracles, OgrWritesDbase3)
{
    fs::path dir = freshDir("oracle-ogr");
    // Four columns only, all of them types the CSV/.csvt path of ogr2ogr can type through the
    // .csvt line.
    const std::vector<Col> cols = {{"ID", 'I'}, {"NAME", 'C'}, {"AMOUNT", 'N'}, {"BORN", 'D'}};
    Rows rows = randomRows(31, cols, 30);
    {
        std::ofstream csv(dir / "t.csv");
        csv << "ID,NAME,AMOUNT,BORN\n";
        for (auto& r : rows)
            csv << r[0] << ",\"" << r[1] << "\"," << r[2] << "," << r[3] << "\n";
        std::ofstream(dir / "t.csvt") << "Integer(10),String(20),Real(12.2),Date\n";
    }
    run("cd " + dir.string() + " && ogr2ogr -f 'ESRI Shapefile' -lco ENCODING=CP1252 t.dbf t.csv");
    OpenOptions o;
    auto t = openTable(dir, "t.dbf", o);
    EXPECT_EQ(t->formatName(), "dBASE III");
    expectSame(rows, readOurs(dir, "t.dbf"), "ogr2ogr");
}

// What `kalvio-tool copy` writes, the oracles read back with the same values.
struct CopyCase {
    // name labels the test and its folder, variant goes to --variant, version is the expected
    // first byte of the copy, and readers names the oracles to ask.
    std::string name, variant;
    const std::vector<Col>* cols;
    uint8_t version;
    std::vector<std::string> readers;
};

// Parameterized fixture; its cases come from INSTANTIATE_TEST_SUITE_P below.
class CopyCases : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyCases, OraclesReadWhatTheToolWrites)
{
    const auto& c = GetParam();
    fs::path dir = freshDir("oracle-copy-" + c.name);
    // The seed comes from the version, so each case differs: 0x03 gives seed 24.
    Rows rows = randomRows(unsigned(c.version) * 7 + 3, *c.cols, 50);
    // The source is a table of another variant, so that the copy really converts.
    writeOurs(dir, "SRC.DBF", *c.cols, rows, c.variant == "vfp" ? "dbase7" : "vfp");
    // The tool copies SRC.DBF into dst.dbf; a nonzero exit is recorded as a failure by run.
    run(std::string(KALVIO_TOOL_PATH) + " copy --variant " + c.variant + " " + (dir / "SRC.DBF").string() + " " +
        (dir / "dst.dbf").string());
    std::ifstream in(dir / "dst.dbf", std::ios::binary);
    // Byte 0 of a dBASE file is its version byte, so this checks that the copy is really of the
    // requested variant.
    ASSERT_EQ(uint8_t(in.get()), c.version);
    expectSame(rows, readOurs(dir, "dst.dbf"), "engine");
    // Names not matched below are passed over without a check.
    for (const auto& r : c.readers) {
        if (r == "dbfread")
            // dbfread ignores _NullFlags for B doubles: a NULL reads as 0 there.
            expectSame(rows, readDbfread(dir / "dst.dbf"), r, [&](size_t col, const std::string& e, const std::string& g) {
                // Only a B column whose expected value is NULL ("") may read back as "0"; every
                // other difference still counts.
                return (*c.cols)[col].kind == 'B' && e.empty() && g == "0";
            });
        else if (r == "python-dbf")
            expectSame(rows, readPythonDbf(dir / "dst.dbf"), r);
        else if (r == "perl")
            expectSame(rows, readPerl(dir / "dst.dbf"), r);
        else if (r == "ogr")
            expectSame(rows, readOgr(dir / "dst.dbf"), r);
    }
}

// Instances are named after param.name, so a failure shows which variant it concerns.
INSTANTIATE_TEST_SUITE_P(Dbase, CopyCases,
    ::testing::Values(CopyCase{"dbase3", "dbase3", &kPlain, 0x03, {"dbfread", "python-dbf", "perl", "ogr"}},
                      CopyCase{"dbase3memo", "dbase3", &kMemo, 0x83, {"dbfread", "python-dbf", "perl"}},
                      CopyCase{"dbase4memo", "dbase4", &kMemo, 0x8B, {"dbfread", "perl"}},
                      CopyCase{"foxpro2memo", "foxpro", &kMemo, 0xF5, {"dbfread", "python-dbf", "perl"}},
                      CopyCase{"vfpnulls", "vfp", &kVfp, 0x30, {"dbfread", "python-dbf"}}),
    [](const auto& info) { return info.param.name; });

} // namespace
