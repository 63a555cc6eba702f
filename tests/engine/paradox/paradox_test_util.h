#pragma once
// Shared helpers of the Paradox reader tests: corpus paths, opening, temporary copies.
#include "engine/dumpformat.h"
#include "engine/error.h"
#include "engine/paradox/paradox.h"
#include "engine/table.h"
#include "support/corpus.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace pxtest {

namespace fs = std::filesystem;

inline fs::path corpus(const std::string& rel)
{
    return kalvio::testcorpus::file("paradox/" + rel);
}

inline kalvio::OpenOptions withPassword(const std::string& pw)
{
    kalvio::OpenOptions o;
    o.password = [pw](const std::string&, bool retry) -> std::optional<std::string> {
        if (retry)
            return std::nullopt;
        return pw;
    };
    return o;
}

inline std::unique_ptr<kalvio::Table> openCorpus(const std::string& rel, const kalvio::OpenOptions& o = {})
{
    return kalvio::paradox::open(corpus(rel), o);
}

inline size_t fieldIndex(kalvio::Table& t, const std::string& name)
{
    for (size_t i = 0; i < t.fields().size(); ++i)
        if (t.fields()[i].name == name)
            return i;
    ADD_FAILURE() << "no field " << name;
    return 0;
}

inline std::string cell(kalvio::Table& t, uint64_t row, const std::string& field, bool withBlobs = true)
{
    kalvio::Record r;
    t.readRecord(row, r, withBlobs);
    return kalvio::dumpValue(r[fieldIndex(t, field)]);
}

// The bytes of a file; a file that is not there throws (the test fails rather than working on
// no bytes).
inline std::vector<uint8_t> readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + p.string());
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const fs::path& p, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A fresh, writable folder for one test.
class TempDir {
public:
    const fs::path& path() const { return folder_.path(); }
    // Copies corpus files (relative paths) into the folder, writable; returns the first copy.
    fs::path copy(const std::vector<std::string>& rels)
    {
        fs::path first;
        for (const auto& rel : rels) {
            fs::path dst = path() / fs::path(rel).filename();
            fs::copy_file(corpus(rel), dst, fs::copy_options::overwrite_existing);
            fs::permissions(dst, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
            if (first.empty())
                first = dst;
        }
        return first;
    }

private:
    kalvio::testfiles::TempFolder folder_{"kalvio-pxread"};
};

// Little-endian numbers put into a file's bytes, to damage a table on purpose.
inline void put16(std::vector<uint8_t>& b, size_t off, uint16_t v)
{
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
}

inline void put32(std::vector<uint8_t>& b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + i] = uint8_t(v >> (8 * i));
}

} // namespace pxtest
