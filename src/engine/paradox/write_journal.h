#pragma once
// Undo journal for one write operation: every positioned write first saves the bytes it
// replaces, so that a failure half way (disk full, write error) puts every touched file back
// as it was, including its length.
#include "engine/io/held_file.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kalvio::paradox {

class WriteJournal {
public:
    WriteJournal() = default;
    WriteJournal(const WriteJournal&) = delete;
    WriteJournal& operator=(const WriteJournal&) = delete;
    ~WriteJournal() { rollback(); }

    void write(io::HeldFile& f, uint64_t offset, const void* data, size_t n)
    {
        uint64_t& size = remember(f);
        Saved s{&f, offset, {}};
        if (offset < size) {
            s.old.resize(size_t(std::min<uint64_t>(n, size - offset)));
            f.readExact(offset, s.old.data(), s.old.size());
        }
        saved_.push_back(std::move(s));
        f.writeAt(offset, data, n);
        size = std::max<uint64_t>(size, offset + n);
    }

    void truncate(io::HeldFile& f, uint64_t size)
    {
        uint64_t& current = remember(f);
        // Keep the bytes that go away.
        uint64_t old = current;
        if (size < old) {
            Saved s{&f, size, std::vector<uint8_t>(size_t(old - size))};
            f.readExact(size, s.old.data(), s.old.size());
            saved_.push_back(std::move(s));
        }
        f.truncate(size);
        current = size;
    }

    // The operation completed: nothing to undo.
    void commit()
    {
        saved_.clear();
        sizes_.clear();
    }

    // Puts back every saved range (newest first) and the original file lengths.
    void rollback() noexcept
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            try {
                if (!it->old.empty())
                    it->file->writeAt(it->offset, it->old.data(), it->old.size());
            } catch (...) {
            }
        }
        for (auto& t : sizes_) {
            try {
                if (t.file->size() != t.original)
                    t.file->truncate(t.original);
            } catch (...) {
            }
        }
        saved_.clear();
        sizes_.clear();
    }

    bool touched() const { return !saved_.empty(); }

private:
    struct Saved {
        io::HeldFile* file;
        uint64_t offset;
        std::vector<uint8_t> old;
    };
    struct Touched {
        io::HeldFile* file;
        uint64_t original;   // length before the operation
        uint64_t current;    // length now
    };
    // The file's current length (asked once per operation).
    uint64_t& remember(io::HeldFile& f)
    {
        for (auto& t : sizes_)
            if (t.file == &f)
                return t.current;
        uint64_t size = f.size();
        sizes_.push_back({&f, size, size});
        return sizes_.back().current;
    }
    std::vector<Saved> saved_;
    std::vector<Touched> sizes_;
};

} // namespace kalvio::paradox
