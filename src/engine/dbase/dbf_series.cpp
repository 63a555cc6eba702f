// A series of writes held in memory (beginWrites .. flush): record images kept until it ends,
// written in runs when it ends or grows too large, and the table put back when it is taken back.
#include "engine/dbase/dbf_table.h"

#include "engine/dbase/dbase.h"
#include "engine/dbase/dbf_bytes.h"

#include "engine/error.h"
#include "engine/messages.h"

#include <algorithm>
#include <atomic>
#include <optional>

namespace kalvio::dbase {

using endian::le32;

namespace {

std::atomic<size_t> seriesLimit{size_t(128) << 20};

} // namespace

size_t setSeriesMemoryLimit(size_t bytes)
{
    return seriesLimit.exchange(bytes);
}

void DbfTable::holdSeries()
{
    // The file is looked at by the series' first write.
    batching_ = true;
    batchSynced_ = false;
    batchDated_ = false;
}

void DbfTable::writeBackSeries()
{
    const bool wrote = batchSynced_;  // nothing was written when the file was not looked at
    batching_ = false;
    batchSynced_ = false;
    if (wrote) {
        try {
            writeHeld(held_.sorted());
        } catch (...) {
            abandonSeries();
            throw;
        }
        before_.clear();
        spilled_ = false;
    }
    // The journal's commit changes nothing in the file.
    known_ = stateAfterOwnWrite();
}

void DbfTable::dropSeries() noexcept
{
    const bool looked = batchSynced_;
    batching_ = false;
    batchSynced_ = false;
    held_.clear();
    try {
        if (looked)
            restoreSeriesStart();
    } catch (...) {
        // The journal puts the file back.
    }
}

void DbfTable::startSeries(uint64_t fileSize)
{
    batchPresent_ = seriesPresent_ = present_;
    batchHead_ = seriesHead_ = headerBytes_;
    batchFileSize_ = seriesFileSize_ = fileSize;
    before_.clear();
    spilled_ = false;
}

void DbfTable::noteOwnWrite()
{
    if (!batching_)
        known_ = stateAfterOwnWrite();
    else if (held_.bytes() >= seriesLimit.load(std::memory_order_relaxed))
        spillHeld();
}

void DbfTable::writeHeld(const std::vector<uint64_t>& order)
{
    const uint64_t rl = h_.recordLength;
    auto grown = std::partition_point(order.begin(), order.end(), [&](uint64_t r) { return r < batchPresent_; });
    std::vector<uint8_t> run;
    // The byte where the records on disk end (the end-of-file mark) is overwritten only
    // when everything added was written: a full disk leaves the file as it was.
    const uint64_t oldEnd = h_.headerLength + batchPresent_ * rl;
    std::optional<uint8_t> firstAdded;
    auto writeRuns = [&](auto from, auto to, bool added) {
        for (auto it = from; it != to;) {
            uint64_t first = *it;
            run.clear();
            uint64_t next = first;
            for (; it != to && *it == next && run.size() < (1u << 20); ++it, ++next) {
                const uint8_t* img = held_.find(*it);
                run.insert(run.end(), img, img + rl);
            }
            if (added && it == to)
                run.push_back(0x1A);
            uint64_t off = h_.headerLength + first * rl;
            size_t skip = 0;
            if (added && off == oldEnd) {
                firstAdded = run[0];
                skip = 1;
            }
            file_.writeAt(off + skip, run.data() + skip, run.size() - skip);
        }
    };
    try {
        writeRuns(grown, order.end(), true);
    } catch (...) {
        try {
            file_.truncate(batchFileSize_);
        } catch (...) {
        }
        throw;
    }
    if (firstAdded)
        file_.writeAt(oldEnd, &*firstAdded, 1);
    writeRuns(order.begin(), grown, false);
    size_t end = 0;
    for (size_t i = 1; i < headerBytes_.size() && i < batchHead_.size(); ++i)
        if (headerBytes_[i] != batchHead_[i])
            end = i + 1;
    if (end > 0)
        file_.writeAt(1, headerBytes_.data() + 1, end - 1);
    batchHead_ = headerBytes_;
    batchPresent_ = present_;
    batchFileSize_ = file_.size();
    clearHeld();
}

void DbfTable::restoreSeriesStart()
{
    headerBytes_ = seriesHead_;
    headerCount_ = le32(headerBytes_.data() + 4);
    present_ = seriesPresent_;
    deleted_.clear();
    mapped_ = false;
    mappedUpTo_ = 0;
    cacheCount_ = 0;
    countChange();
    if (!spilled_)
        return;  // the file is as the series found it
    std::vector<uint64_t> order = before_.sorted();
    try {
        for (uint64_t r : order)
            file_.writeAt(h_.headerLength + r * h_.recordLength, before_.find(r), h_.recordLength);
        file_.writeAt(1, seriesHead_.data() + 1, seriesHead_.size() - 1);
        file_.truncate(seriesFileSize_);
        file_.sync();
    } catch (...) {
        before_.clear();
        spilled_ = false;
        forgetHeld();
        throw;
    }
    before_.clear();
    spilled_ = false;
    known_ = stateAfterOwnWrite();
}

void DbfTable::spillHeld()
{
    try {
        const uint64_t rl = h_.recordLength;
        std::vector<uint64_t> order = held_.sorted();
        std::vector<uint8_t> run;
        for (size_t i = 0; i < order.size();) {
            // Neighbouring records are read at once.
            size_t j = i + 1;
            while (j < order.size() && order[j] == order[j - 1] + 1 && (j - i) * rl < (1u << 20))
                ++j;
            uint64_t first = order[i], end = std::min<uint64_t>(order[j - 1] + 1, seriesPresent_);
            if (first < end) {
                run.resize(size_t((end - first) * rl));
                if (file_.readAt(h_.headerLength + first * rl, run.data(), run.size()) != run.size())
                    throw Error(format(msg::kCannotRead, {name_}));
                for (uint64_t r = first; r < end; ++r)
                    before_.put(r, run.data() + (r - first) * rl, false);
            }
            i = j;
        }
        spilled_ = true;
        writeHeld(order);
    } catch (...) {
        abandonSeries();
        throw;
    }
}

void DbfTable::abandonSeries()
{
    batching_ = false;
    batchSynced_ = false;
    held_.clear();
    try {
        restoreSeriesStart();
    } catch (...) {
    }
    forgetHeld();
}

void DbfTable::forgetHeld()
{
    clearHeld();
    known_ = DiskState{};
    known_.size = UINT64_MAX;
    cacheCount_ = 0;
}

} // namespace kalvio::dbase
