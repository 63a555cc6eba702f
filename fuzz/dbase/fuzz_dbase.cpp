// libFuzzer target over the dBASE table and memo readers (and the writers on what they read).
// Input: byte 0 picks the memo file's extension, bytes 1-2 (little-endian) the length of the
// .DBF part; the .DBF bytes follow, the memo file's bytes after them. The files are written to
// a folder of the process's own and opened as any table is.
#include "engine/dbase/dbase.h"
#include "engine/error.h"
#include "fuzz_files.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

using namespace kalvio;
using namespace kalvio::dbase;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const uint8_t sel = data[0];
    size_t dbfLen = size_t(data[1] | (data[2] << 8));
    data += 3;
    size -= 3;
    if (dbfLen > size)
        dbfLen = size;
    std::string dbf(reinterpret_cast<const char*>(data), dbfLen);
    std::string memo(reinterpret_cast<const char*>(data + dbfLen), size - dbfLen);
    const bool writable = sel & 0x80;
    const char* memoExt = (sel & 1) ? ".FPT" : ".DBT";
    const bool haveMemo = sel & 2;

    namespace fs = std::filesystem;
    const fs::path dir = fuzzfiles::workDir("dbase");
    std::error_code ec;
    for (const char* ext : {".DBF", ".DBT", ".FPT"})
        fs::remove(dir / (std::string("T") + ext), ec);
    fuzzfiles::writeFile(dir / "T.DBF", dbf);
    if (haveMemo)
        fuzzfiles::writeFile(dir / (std::string("T") + memoExt), memo);
    try {
        OpenOptions oo;
        oo.readOnly = !writable;
        auto t = dbase::open(dir / "T.DBF", oo);
        Record r, first;
        if (sel & 32) {
            // As SQL scans: without counting first. Where the scan ends, the count must agree.
            (void)t->recordCountEstimate();
            uint64_t pos = 0;
            for (uint64_t known = 0; pos < 256; ++pos) {
                if (pos >= known)
                    known = t->recordsKnown(pos);
                if (pos >= known)
                    break;
                try {
                    t->readFields(pos, r, 0x55);
                } catch (const Error&) {
                }
            }
            if (pos < 256 && t->recordCount() != pos)
                __builtin_trap();
        }
        uint64_t n = t->recordCount();
        bool haveFirst = false;
        for (uint64_t i = 0; i < n && i < 64; ++i) {
            try {
                t->readFields(i, r, 0x55);
                Value number;
                for (size_t f = 0; f < t->fields().size(); ++f)
                    (void)t->readDecimalForSql(i, f, number);
                t->readRecord(i, r, (sel & 4) != 0);
                if (!haveFirst) {
                    first = r;
                    haveFirst = true;
                }
                for (size_t f = 0; f < t->fields().size(); ++f)
                    if (r[f].kind() == Value::Kind::BlobStub)
                        (void)t->readBlob(i, f);
            } catch (const Error&) {
            }
        }
        if (!t->isReadOnly() && haveFirst) {
            // Some inputs write as one series (as an SQL statement does), which is then
            // written at the flush or taken back.
            const bool series = (sel & 8) != 0;
            if (series)
                t->beginWrites();
            try {
                t->insertRecord(first);
            } catch (const Error&) {
            }
            try {
                t->updateRecord(0, first);
            } catch (const Error&) {
            }
            try {
                if (t->recordCount() > 1)
                    t->deleteRecord(1);
                t->readRecord(0, r, true);
            } catch (const Error&) {
            }
            try {
                if (series && (sel & 16))
                    t->rollbackWrites();
                t->flush();
                if (t->recordCount() > 0)
                    t->readRecord(0, r, true);
            } catch (const Error&) {
            }
        }
    } catch (const Error&) {
    }
    return 0;
}
