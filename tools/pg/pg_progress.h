#pragma once
// A progress line on standard error for a copy that takes longer than a second:
// "kunden: 120000 von 1000000 Datensätzen", rewritten in place a few times a second.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kalvio::pg {

class Progress {
public:
    Progress(std::string name, uint64_t total) : name_(std::move(name)), total_(total), start_(Clock::now()), next_(start_ + std::chrono::seconds(1)) {}
    void at(uint64_t done)
    {
        if ((done & 1023) != 0)
            return;
        auto now = Clock::now();
        if (now < next_)
            return;
        next_ = now + std::chrono::milliseconds(250);
        std::fprintf(stderr, "\r%s: %llu von %llu Datensätzen", name_.c_str(), (unsigned long long)done,
                     (unsigned long long)total_);
        shown_ = true;
    }
    void done()
    {
        if (shown_)
            std::fprintf(stderr, "\r%s: %llu von %llu Datensätzen\n", name_.c_str(), (unsigned long long)total_,
                         (unsigned long long)total_);
    }

private:
    using Clock = std::chrono::steady_clock;
    std::string name_;
    uint64_t total_;
    Clock::time_point start_, next_;
    bool shown_ = false;
};

} // namespace kalvio::pg
