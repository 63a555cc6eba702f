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

} // namespace kalvio::testcorpus
