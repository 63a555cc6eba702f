#pragma once
// Files for the fuzz targets that work on disk: a folder of the process's own (in memory where
// /dev/shm is there), and whole-file writes and reads.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>

namespace kalvio::fuzzfiles {

// "kalvio-fuzz-NAME-PID", made on the first call (a fuzz process has one name).
inline std::filesystem::path workDir(const std::string& name)
{
    static const std::filesystem::path dir = [&] {
        namespace fs = std::filesystem;
        fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        fs::path d = base / ("kalvio-fuzz-" + name + "-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

inline void writeFile(const std::filesystem::path& p, std::string_view s)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(s.data(), std::streamsize(s.size()));
}

inline std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace kalvio::fuzzfiles
