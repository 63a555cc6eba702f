#pragma once
// Whole-record images of a dBASE table kept in memory during a series of writes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kalvio::dbase {

// Whole-record images kept in memory and found by record number in constant time: what a
// series of writes changed, and the records as they were before it. The images lie in blocks
// of about 1 MiB, so that a growing set is never copied.
class RecordImages {
public:
    void setLength(size_t length)
    {
        length_ = length;
        perBlock_ = std::max<size_t>(1, (1u << 20) / std::max<size_t>(1, length));
    }
    bool empty() const { return order_.empty(); }
    size_t bytes() const { return order_.size() * length_; }
    const uint8_t* find(uint64_t rec) const
    {
        return rec < slot_.size() && slot_[size_t(rec)] ? at(slot_[size_t(rec)] - 1) : nullptr;
    }
    // Stores the image of a record; an earlier one is replaced when `replace`, else kept.
    void put(uint64_t rec, const uint8_t* data, bool replace = true)
    {
        if (rec >= slot_.size())
            slot_.resize(size_t(std::max<uint64_t>(rec + 1, slot_.size() + slot_.size() / 2 + 1024)), 0);
        uint32_t& s = slot_[size_t(rec)];
        if (s) {
            if (replace)
                std::memcpy(at(s - 1), data, length_);
            return;
        }
        const size_t index = order_.size();
        if (index / perBlock_ >= blocks_.size())
            blocks_.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[perBlock_ * length_]));  // written before read
        std::memcpy(at(index), data, length_);
        order_.push_back(rec);
        s = uint32_t(index + 1);
        first_ = std::min(first_, rec);
        last_ = std::max(last_, rec);
    }
    // The record numbers in ascending order.
    std::vector<uint64_t> sorted() const
    {
        std::vector<uint64_t> v = order_;
        if (!std::is_sorted(v.begin(), v.end()))
            std::sort(v.begin(), v.end());
        return v;
    }
    // Copies the images of records first .. first + count - 1 over `out`.
    void overlay(uint64_t first, uint64_t count, uint8_t* out) const
    {
        if (order_.empty() || first > last_ || first + count <= first_)
            return;
        for (uint64_t r = std::max(first, first_); r < first + count && r <= last_; ++r)
            if (const uint8_t* img = find(r))
                std::memcpy(out + (r - first) * length_, img, length_);
    }
    // Forgets the images; the first blocks stay for the next series.
    void clear()
    {
        for (uint64_t r : order_)
            slot_[size_t(r)] = 0;
        order_.clear();
        if (blocks_.size() > 16)
            blocks_.resize(16);
        first_ = UINT64_MAX;
        last_ = 0;
    }

private:
    uint8_t* at(size_t index) const { return blocks_[index / perBlock_].get() + (index % perBlock_) * length_; }

    size_t length_ = 0;
    size_t perBlock_ = 1;
    std::vector<uint32_t> slot_;   // record -> 1 + index of its image; 0: none
    std::vector<uint64_t> order_;  // records in the order their images came
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    uint64_t first_ = UINT64_MAX;
    uint64_t last_ = 0;
};

} // namespace kalvio::dbase
