#pragma once
// Maintaining the primary index (.PX) of a keyed table: a tree of index blocks whose level-1
// entries hold each data block's first key, its block number and its record count; upper
// levels index the level below. Every change walks one root-to-leaf path and writes only the
// index blocks it changes, so an insert costs O(block), not O(table).
#include "engine/io/held_file.h"
#include "engine/paradox/write_journal.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kalvio::paradox {

// The index did not match the data (a stale or damaged .PX): the caller rebuilds it.
struct PxMismatch {};

class PxWriter {
public:
    struct Entry {
        std::string key;      // key bytes as stored in the data records
        uint32_t block = 0;   // data block
        uint32_t count = 0;   // records in it
    };

    // Key order of two keys (keySize bytes each): negative, 0, positive.
    using KeyCompare = std::function<int(const uint8_t*, const uint8_t*)>;

    // `px` is open for writing; `keySize` the bytes of the key fields.
    PxWriter(io::HeldFile& px, WriteJournal& journal, size_t keySize, KeyCompare compare);

    // Reads the index header; throws PxMismatch when it does not fit the table.
    void load();

    bool empty() const { return levels_ == 0; }

    // Level-1 changes. `key` is the block's first key as the index holds it now.
    void setCount(const std::string& key, uint32_t dataBlock, uint32_t count);
    void setKeyAndCount(const std::string& oldKey, uint32_t dataBlock, const std::string& newKey, uint32_t count);
    // Adds an entry for a new data block that follows `prevBlock` in the chain (prevKey its key).
    void insertAfter(const std::string& prevKey, uint32_t prevBlock, const Entry& e);
    // Adds the first entry of an empty index.
    void insertFirst(const Entry& e);
    void remove(const std::string& key, uint32_t dataBlock);

    // Writes a whole new index for the given level-1 entries (in chain order).
    void rebuild(const std::vector<Entry>& entries);

    // Writes the changed index blocks and the header.
    void finish();

private:
    struct Node {
        uint32_t block = 0;
        std::vector<uint8_t> data;   // the block image (decrypted)
        bool dirty = false;
        void setCount(uint32_t n, size_t recSize);
    };
    struct Step {
        uint32_t block;
        size_t index;
    };

    Node& node(uint32_t block);
    uint8_t* entry(Node& n, size_t i) { return n.data.data() + 6 + i * recSize_; }
    std::string keyOf(Node& n, size_t i) { return std::string(reinterpret_cast<char*>(entry(n, i)), keySize_); }
    uint32_t childOf(Node& n, size_t i);
    uint32_t countOf(Node& n, size_t i);
    void setEntry(Node& n, size_t i, const std::string& key, uint32_t child, uint32_t count);
    void setEntryCount(Node& n, size_t i, uint32_t count);
    uint32_t sumCounts(Node& n);
    // Path from the root to the level-1 entry of `dataBlock` (found by its key).
    std::vector<Step> pathTo(const std::string& key, uint32_t dataBlock);
    // Recomputes counts and first keys from path[level] upwards.
    void fixUpwards(const std::vector<Step>& path, size_t fromLevel);
    void insertAt(std::vector<Step>& path, size_t level, size_t index, const std::string& key, uint32_t child, uint32_t count);
    void removeAt(std::vector<Step>& path, size_t level);
    uint32_t allocBlock();
    void freeBlock(uint32_t block);
    uint64_t offsetOf(uint32_t block) const { return uint64_t(headerSize_) + uint64_t(block - 1) * blockSize_; }
    void writeNode(Node& n);

    io::HeldFile& px_;
    WriteJournal& journal_;
    size_t keySize_;
    KeyCompare compare_;
    size_t recSize_ = 0;
    uint32_t headerSize_ = 0;
    uint32_t blockSize_ = 0;
    uint32_t capacity_ = 0;
    uint32_t key_ = 0;           // encryption key of the index blocks
    std::vector<uint8_t> header_;
    uint32_t root_ = 0;
    uint32_t levels_ = 0;
    uint32_t fileBlocks_ = 0;
    uint32_t usedBlocks_ = 0;
    uint32_t firstFree_ = 0;
    int64_t entries_ = 0;
    std::map<uint32_t, Node> nodes_;
};

} // namespace kalvio::paradox
