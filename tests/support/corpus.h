#pragma once
// Where the tests find the corpus of real table files: KALVIO_CORPUS from the environment, else
// the folder the build was given. A user's clone has none; tests that need it skip then, and
// only then: a corpus that is there but lacks a file the test names is a failure.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kalvio::testcorpus {

inline std::filesystem::path folder()
{
    if (const char* env = std::getenv("KALVIO_CORPUS"); env && *env)
        return env;
    return KALVIO_CORPUS_DIR;
}

inline bool present() { return std::filesystem::is_directory(folder()); }

inline std::string absent() { return "no corpus at " + folder().string() + " (set KALVIO_CORPUS)"; }

// A file or folder below the corpus folder.
inline std::filesystem::path file(const std::string& rel) { return folder() / rel; }

} // namespace kalvio::testcorpus

// First statement of a GoogleTest test (or SetUp) that reads the corpus: skips it, with one line
// naming the folder, when the corpus folder is absent.
#define KALVIO_NEED_CORPUS()                                             \
    do {                                                                 \
        if (!::kalvio::testcorpus::present())                            \
            GTEST_SKIP() << ::kalvio::testcorpus::absent();              \
    } while (false)
