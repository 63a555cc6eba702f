#include "data/passwords.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>

namespace kalvio::data {

namespace {

namespace fs = std::filesystem;

struct Memory {
    std::mutex mutex;
    std::map<std::string, std::string> byTable;  // canonical path -> password
};

Memory& memory()
{
    static Memory m;
    return m;
}

std::string keyOf(const std::string& folder, const std::string& tableName)
{
    std::error_code ec;
    const fs::path joined = fs::path(folder) / tableName;
    fs::path canonical = fs::weakly_canonical(joined, ec);
    return (ec ? fs::absolute(joined, ec) : canonical).lexically_normal().string();
}

} // namespace

PasswordCallback rememberingPasswords(const std::string& folder, PasswordCallback ask)
{
    if (!ask)
        return nullptr;
    // The tables this callback answered from memory: when the engine asks again for one of
    // them, the user has not been wrong, and is asked as for the first time.
    auto fromMemory = std::make_shared<std::set<std::string>>();
    return [folder, ask = std::move(ask), fromMemory](const std::string& tableName,
                                                      bool retry) -> std::optional<std::string> {
        const std::string key = keyOf(folder, tableName);
        Memory& m = memory();
        {
            std::lock_guard lock(m.mutex);
            const bool answeredFromMemory = fromMemory->erase(key) > 0;
            if (retry) {
                m.byTable.erase(key);
                retry = !answeredFromMemory;
            } else if (auto it = m.byTable.find(key); it != m.byTable.end()) {
                fromMemory->insert(key);
                return it->second;
            }
        }
        // The dialog is asked without holding the memory: it may take its time.
        std::optional<std::string> answer = ask(tableName, retry);
        if (answer) {
            std::lock_guard lock(m.mutex);
            m.byTable[key] = *answer;
        }
        return answer;
    };
}

void forgetPasswords()
{
    Memory& m = memory();
    std::lock_guard lock(m.mutex);
    m.byTable.clear();
}

} // namespace kalvio::data
