#pragma once
// The block chain of a Paradox data file in chain order, with the number of records in each
// block and the position of each block's first record, built from the 6-byte block headers only.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kalvio::paradox {

class BlockMap {
public:
    struct Entry {
        uint32_t block = 0;   // block number (1-based)
        uint32_t count = 0;   // records in the block
    };

    void clear();
    // Appends a block at the end of the chain.
    void append(uint32_t block, uint32_t count);
    // Inserts a block into the chain at chain index i (0 = first) / removes it.
    void insertAt(size_t i, uint32_t block, uint32_t count);
    void removeAt(size_t i);
    // Changes the record count of the block at chain index i.
    void setCount(size_t i, uint32_t count);

    size_t size() const { return chain_.size(); }
    bool empty() const { return chain_.empty(); }
    const Entry& operator[](size_t i) const { return chain_[i]; }
    const std::vector<Entry>& entries() const { return chain_; }
    uint64_t totalRecords() const { return starts_.empty() ? 0 : starts_.back(); }
    // Position of the first record of the block at chain index i.
    uint64_t startOf(size_t i) const { return starts_[i]; }
    // Chain index of the block holding record `pos` (pos < totalRecords()).
    size_t indexOf(uint64_t pos) const;
    // The same, trying first the chain index `hint` and the one after it (a scan's next record
    // is nearly always in the same block or the next one).
    size_t indexOf(uint64_t pos, size_t hint) const
    {
        for (size_t i = hint; i < hint + 2 && i < chain_.size(); ++i)
            if (pos >= starts_[i] && pos < starts_[i + 1])
                return i;
        return indexOf(pos);
    }
    // Chain index of a block number, or size() when it is not in the chain.
    size_t findBlock(uint32_t block) const;

private:
    void rebuildFrom(size_t i);
    std::vector<Entry> chain_;
    std::vector<uint64_t> starts_;   // size()+1 entries: starts_[i] = records before chain index i
};

} // namespace kalvio::paradox
