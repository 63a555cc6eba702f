// Maintaining the primary index (.PX) of a keyed Paradox table.
#include "engine/paradox/px_writer.h"

#include "engine/paradox/crypt.h"
#include "engine/paradox/header.h"

#include <algorithm>
#include <cstring>

namespace kalvio::paradox {

namespace {

// Index numbers (block, count) are stored like data shorts: big-endian, top bit flipped.
uint32_t getShort(const uint8_t* p) { return uint32_t(((p[0] ^ 0x80) << 8) | p[1]); }
void putShort(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(((v >> 8) & 0xFF) ^ 0x80);
    p[1] = uint8_t(v);
}

} // namespace

void PxWriter::Node::setCount(uint32_t n, size_t recSize)
{
    int v = n == 0 ? -int(recSize) : int((n - 1) * recSize);
    putLe16(data.data() + 4, uint16_t(int16_t(v)));
    dirty = true;
}

PxWriter::PxWriter(io::HeldFile& px, WriteJournal& journal, size_t keySize, KeyCompare compare)
    : px_(px), journal_(journal), keySize_(keySize), compare_(std::move(compare)), recSize_(keySize + 6)
{
}

void PxWriter::load()
{
    std::vector<uint8_t> fixed(off::kFixedEnd, 0);
    if (px_.readAt(0, fixed.data(), fixed.size()) < fixed.size())
        throw PxMismatch{};
    headerSize_ = le16(&fixed[off::kHeaderSize]);
    if (headerSize_ < off::kFixedEnd || fixed[off::kFileType] != kPrimaryIndex || le16(&fixed[0]) != recSize_)
        throw PxMismatch{};
    uint32_t kib = fixed[off::kBlockSize];
    if (kib < 1 || kib > 32)
        throw PxMismatch{};
    blockSize_ = kib * 1024;
    capacity_ = uint32_t((blockSize_ - 6) / recSize_);
    if (capacity_ < 2)
        throw PxMismatch{};
    header_ = fixed;
    entries_ = le32(&fixed[off::kRecordCount]);
    usedBlocks_ = le16(&fixed[off::kUsedBlocks]);
    fileBlocks_ = le16(&fixed[off::kFileBlocks]);
    root_ = le16(&fixed[off::kIndexRoot]);
    levels_ = fixed[off::kIndexLevels];
    firstFree_ = le16(&fixed[off::kFirstFreeBlock]);
    key_ = le32(&fixed[off::kEncryption1]);
    if (px_.size() < uint64_t(headerSize_) + uint64_t(fileBlocks_) * blockSize_ - blockSize_ + 6)
        throw PxMismatch{};
    if (levels_ > 0 && (root_ == 0 || root_ > fileBlocks_ || levels_ > 16))
        throw PxMismatch{};
}

PxWriter::Node& PxWriter::node(uint32_t block)
{
    auto it = nodes_.find(block);
    if (it != nodes_.end())
        return it->second;
    if (block == 0 || block > fileBlocks_)
        throw PxMismatch{};
    Node n;
    n.block = block;
    n.data.assign(blockSize_, 0);
    px_.readAt(offsetOf(block), n.data.data(), blockSize_);
    if (key_)
        decryptBlock(n.data.data(), blockSize_ / 256 * 256, key_, block);
    int16_t last = int16_t(le16(n.data.data() + 4));
    if (last >= 0 && (uint32_t(last) % recSize_ != 0 || uint32_t(last) / recSize_ + 1 > capacity_))
        throw PxMismatch{};
    return nodes_.emplace(block, std::move(n)).first->second;
}

static uint32_t nodeCount(const std::vector<uint8_t>& data, size_t recSize)
{
    int16_t last = int16_t(le16(data.data() + 4));
    return last < 0 ? 0 : uint32_t(last) / uint32_t(recSize) + 1;
}

uint32_t PxWriter::childOf(Node& n, size_t i) { return getShort(entry(n, i) + keySize_); }
uint32_t PxWriter::countOf(Node& n, size_t i) { return getShort(entry(n, i) + keySize_ + 2); }

void PxWriter::setEntry(Node& n, size_t i, const std::string& key, uint32_t child, uint32_t count)
{
    uint8_t* e = entry(n, i);
    std::memcpy(e, key.data(), keySize_);
    putShort(e + keySize_, child);
    putShort(e + keySize_ + 2, std::min<uint32_t>(count, 32767));
    putShort(e + keySize_ + 4, 0);
    n.dirty = true;
}

void PxWriter::setEntryCount(Node& n, size_t i, uint32_t count)
{
    putShort(entry(n, i) + keySize_ + 2, std::min<uint32_t>(count, 32767));
    n.dirty = true;
}

uint32_t PxWriter::sumCounts(Node& n)
{
    uint32_t s = 0;
    uint32_t c = nodeCount(n.data, recSize_);
    for (uint32_t i = 0; i < c; ++i)
        s += countOf(n, i);
    return s;
}

std::vector<PxWriter::Step> PxWriter::pathTo(const std::string& key, uint32_t dataBlock)
{
    if (levels_ == 0)
        throw PxMismatch{};
    std::vector<Step> path;
    uint32_t b = root_;
    for (uint32_t level = levels_; level >= 1; --level) {
        Node& n = node(b);
        uint32_t c = nodeCount(n.data, recSize_);
        if (c == 0)
            throw PxMismatch{};
        // Last entry whose key is <= key (binary search; entries are in key order).
        size_t lo = 0, hi = c;
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (compare_(reinterpret_cast<const uint8_t*>(key.data()), entry(n, mid)) >= 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        size_t i = lo == 0 ? 0 : lo - 1;
        if (level == 1 && childOf(n, i) != dataBlock) {
            size_t found = c;
            for (size_t j = 0; j < c; ++j)
                if (childOf(n, j) == dataBlock) {
                    found = j;
                    break;
                }
            if (found == c)
                throw PxMismatch{};
            i = found;
        }
        path.push_back({b, i});
        if (level > 1)
            b = childOf(n, i);
        if (path.size() > levels_)
            throw PxMismatch{};
    }
    return path;
}

void PxWriter::fixUpwards(const std::vector<Step>& path, size_t fromLevel)
{
    for (size_t d = fromLevel; d >= 1; --d) {
        Node& child = node(path[d].block);
        Node& parent = node(path[d - 1].block);
        size_t i = path[d - 1].index;
        if (nodeCount(child.data, recSize_) > 0)
            setEntry(parent, i, keyOf(child, 0), child.block, sumCounts(child));
    }
}

uint32_t PxWriter::allocBlock()
{
    uint32_t b;
    if (firstFree_ != 0 && firstFree_ <= fileBlocks_) {
        b = firstFree_;
        Node& n = node(b);
        firstFree_ = le16(n.data.data());
        std::fill(n.data.begin(), n.data.end(), 0);
        n.setCount(0, recSize_);
    } else {
        firstFree_ = 0;
        b = ++fileBlocks_;
        Node n;
        n.block = b;
        n.data.assign(blockSize_, 0);
        n.setCount(0, recSize_);
        nodes_[b] = std::move(n);
    }
    ++usedBlocks_;
    return b;
}

void PxWriter::freeBlock(uint32_t block)
{
    Node& n = node(block);
    std::fill(n.data.begin(), n.data.end(), 0);
    putLe16(n.data.data(), uint16_t(firstFree_));
    n.setCount(0, recSize_);
    firstFree_ = block;
    if (usedBlocks_)
        --usedBlocks_;
}

void PxWriter::insertAt(std::vector<Step>& path, size_t d, size_t index, const std::string& key, uint32_t child, uint32_t count)
{
    Node* n = &node(path[d].block);
    uint32_t c = nodeCount(n->data, recSize_);
    if (c < capacity_) {
        uint8_t* at = entry(*n, index);
        std::memmove(at + recSize_, at, (c - index) * recSize_);
        n->setCount(c + 1, recSize_);
        setEntry(*n, index, key, child, count);
        path[d].index = index;
        fixUpwards(path, d);
        return;
    }
    // Split: a node full at the end of its level keeps its entries and the new one starts a
    // node of its own; any other splits in half.
    uint32_t nb = allocBlock();
    n = &node(path[d].block);
    Node& m = node(nb);
    std::vector<uint8_t> all((c + 1) * recSize_);
    std::memcpy(all.data(), entry(*n, 0), index * recSize_);
    std::memcpy(all.data() + (index + 1) * recSize_, entry(*n, index), (c - index) * recSize_);
    {
        uint8_t* e = all.data() + index * recSize_;
        std::memcpy(e, key.data(), keySize_);
        putShort(e + keySize_, child);
        putShort(e + keySize_ + 2, std::min<uint32_t>(count, 32767));
        putShort(e + keySize_ + 4, 0);
    }
    uint32_t next = le16(n->data.data());
    // Rightmost node of its level: every step of the path takes its node's last entry.
    bool rightmost = true;
    for (size_t k = 0; k < d; ++k)
        if (path[k].index + 1 != nodeCount(node(path[k].block).data, recSize_))
            rightmost = false;
    n = &node(path[d].block);
    uint32_t keep = (index == c && rightmost) ? c : (c + 1) / 2;
    std::memcpy(entry(*n, 0), all.data(), keep * recSize_);
    std::memset(entry(*n, keep), 0, (capacity_ - keep) * recSize_);
    n->setCount(keep, recSize_);
    std::memcpy(entry(m, 0), all.data() + keep * recSize_, (c + 1 - keep) * recSize_);
    m.setCount(c + 1 - keep, recSize_);
    // Link the new node after the old one on its level.
    putLe16(m.data.data(), uint16_t(next));
    putLe16(m.data.data() + 2, uint16_t(n->block));
    putLe16(n->data.data(), uint16_t(nb));
    if (next) {
        Node& after = node(next);
        putLe16(after.data.data() + 2, uint16_t(nb));
        after.dirty = true;
    }
    n->dirty = m.dirty = true;
    uint32_t oldBlock = n->block;
    if (d == 0) {
        uint32_t r = allocBlock();
        Node& root = node(r);
        Node& left = node(oldBlock);
        Node& right = node(nb);
        // All index blocks form one chain, upper levels first: the new root heads it.
        putLe16(root.data.data(), uint16_t(oldBlock));
        putLe16(root.data.data() + 2, 0);
        putLe16(left.data.data() + 2, uint16_t(r));
        left.dirty = true;
        root.setCount(2, recSize_);
        setEntry(root, 0, keyOf(left, 0), oldBlock, sumCounts(left));
        setEntry(root, 1, keyOf(right, 0), nb, sumCounts(right));
        root_ = r;
        ++levels_;
        entries_ += 2;
        return;
    }
    Node& left = node(oldBlock);
    Node& parent = node(path[d - 1].block);
    setEntry(parent, path[d - 1].index, keyOf(left, 0), oldBlock, sumCounts(left));
    Node& right = node(nb);
    std::string rightKey = keyOf(right, 0);
    uint32_t rightCount = sumCounts(right);
    ++entries_;
    insertAt(path, d - 1, path[d - 1].index + 1, rightKey, nb, rightCount);
}

void PxWriter::removeAt(std::vector<Step>& path, size_t d)
{
    Node& n = node(path[d].block);
    uint32_t c = nodeCount(n.data, recSize_);
    size_t i = path[d].index;
    uint8_t* at = entry(n, i);
    std::memmove(at, at + recSize_, (c - 1 - i) * recSize_);
    std::memset(entry(n, c - 1), 0, recSize_);
    n.setCount(c - 1, recSize_);
    --entries_;
    if (c - 1 > 0) {
        fixUpwards(path, d);
        return;
    }
    if (d == 0) {
        levels_ = 0;
        return;
    }
    // The node is empty: unlink it from its level and drop its entry in the parent.
    uint32_t next = le16(n.data.data()), prev = le16(n.data.data() + 2);
    uint32_t self = n.block;
    if (prev) {
        Node& p = node(prev);
        putLe16(p.data.data(), uint16_t(next));
        p.dirty = true;
    }
    if (next) {
        Node& x = node(next);
        putLe16(x.data.data() + 2, uint16_t(prev));
        x.dirty = true;
    }
    freeBlock(self);
    removeAt(path, d - 1);
}

void PxWriter::setCount(const std::string& key, uint32_t dataBlock, uint32_t count)
{
    auto path = pathTo(key, dataBlock);
    Node& leaf = node(path.back().block);
    setEntryCount(leaf, path.back().index, count);
    fixUpwards(path, path.size() - 1);
}

void PxWriter::setKeyAndCount(const std::string& oldKey, uint32_t dataBlock, const std::string& newKey, uint32_t count)
{
    auto path = pathTo(oldKey, dataBlock);
    Node& leaf = node(path.back().block);
    setEntry(leaf, path.back().index, newKey, dataBlock, count);
    fixUpwards(path, path.size() - 1);
}

void PxWriter::insertAfter(const std::string& prevKey, uint32_t prevBlock, const Entry& e)
{
    auto path = pathTo(prevKey, prevBlock);
    ++entries_;
    insertAt(path, path.size() - 1, path.back().index + 1, e.key, e.block, e.count);
}

void PxWriter::insertFirst(const Entry& e)
{
    if (levels_ != 0)
        throw PxMismatch{};
    rebuild({e});
}

void PxWriter::remove(const std::string& key, uint32_t dataBlock)
{
    auto path = pathTo(key, dataBlock);
    removeAt(path, path.size() - 1);
    // A root left with a single child hands the root over to it.
    while (levels_ > 1) {
        Node& r = node(root_);
        if (nodeCount(r.data, recSize_) != 1)
            break;
        uint32_t child = childOf(r, 0);
        std::fill(r.data.begin(), r.data.end(), 0);
        freeBlock(root_);
        Node& c = node(child);
        putLe16(c.data.data() + 2, 0);
        c.dirty = true;
        --entries_;
        root_ = child;
        --levels_;
    }
}

void PxWriter::rebuild(const std::vector<Entry>& entries)
{
    nodes_.clear();
    journal_.truncate(px_, headerSize_);
    fileBlocks_ = usedBlocks_ = firstFree_ = 0;
    entries_ = 0;
    levels_ = 0;
    root_ = 1;
    if (entries.empty())
        return;
    struct Item {
        std::string key;
        uint32_t child, count;
    };
    std::vector<Item> level;
    level.reserve(entries.size());
    for (const auto& e : entries)
        level.push_back({e.key, e.block, e.count});
    std::vector<std::vector<uint32_t>> blocksByLevel;
    while (true) {
        std::vector<Item> up;
        std::vector<uint32_t> blocks;
        for (size_t i = 0; i < level.size(); i += capacity_) {
            size_t n = std::min<size_t>(capacity_, level.size() - i);
            uint32_t b = allocBlock();
            Node& nd = node(b);
            nd.setCount(uint32_t(n), recSize_);
            uint32_t sum = 0;
            for (size_t j = 0; j < n; ++j) {
                setEntry(nd, j, level[i + j].key, level[i + j].child, level[i + j].count);
                sum += level[i + j].count;
            }
            blocks.push_back(b);
            entries_ += int64_t(n);
            up.push_back({level[i].key, b, sum});
        }
        blocksByLevel.push_back(std::move(blocks));
        ++levels_;
        if (up.size() == 1) {
            root_ = up[0].child;
            break;
        }
        level = std::move(up);
    }
    // One chain through every index block: the root first, then each level below in key order.
    uint32_t prev = 0;
    for (auto it = blocksByLevel.rbegin(); it != blocksByLevel.rend(); ++it)
        for (uint32_t b : *it) {
            Node& nd = node(b);
            putLe16(nd.data.data() + 2, uint16_t(prev));
            if (prev)
                putLe16(node(prev).data.data(), uint16_t(b));
            prev = b;
        }
}

void PxWriter::writeNode(Node& n)
{
    if (!key_) {
        journal_.write(px_, offsetOf(n.block), n.data.data(), n.data.size());
        return;
    }
    std::vector<uint8_t> enc = n.data;
    encryptBlock(enc.data(), enc.size() / 256 * 256, key_, n.block);
    journal_.write(px_, offsetOf(n.block), enc.data(), enc.size());
}

void PxWriter::finish()
{
    for (auto& [b, n] : nodes_)
        if (n.dirty) {
            writeNode(n);
            n.dirty = false;
        }
    std::vector<uint8_t>& h = header_;
    putLe32(&h[off::kRecordCount], uint32_t(std::max<int64_t>(entries_, 0)));
    putLe16(&h[off::kUsedBlocks], uint16_t(usedBlocks_));
    putLe16(&h[off::kFileBlocks], uint16_t(fileBlocks_));
    // The chain of index blocks runs from the root to the last block of level 1.
    uint32_t first = 0, last = 0;
    if (levels_ > 0) {
        first = last = root_;
        for (uint32_t level = levels_; level > 1; --level) {
            Node& n = node(last);
            uint32_t c = nodeCount(n.data, recSize_);
            last = c ? childOf(n, c - 1) : last;
        }
    }
    putLe16(&h[off::kFirstBlock], uint16_t(first));
    putLe16(&h[off::kLastBlock], uint16_t(last));
    putLe16(&h[off::kIndexRoot], uint16_t(root_ ? root_ : 1));
    h[off::kIndexLevels] = uint8_t(levels_);
    putLe16(&h[0x3A], uint16_t(fileBlocks_));
    putLe16(&h[off::kFirstFreeBlock], uint16_t(firstFree_));
    journal_.write(px_, 0, h.data(), h.size());
}

} // namespace kalvio::paradox
