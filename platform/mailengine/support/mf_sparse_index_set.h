// MFSparseMutable64IndexSet: a set of 64-bit values kept as sorted runs,
// so that long runs and far-apart values both stay small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

namespace tessel::mail {

class MFSparseMutable64IndexSet {
public:
    MFSparseMutable64IndexSet() = default;
    MFSparseMutable64IndexSet(std::initializer_list<uint64_t> values);

    void addIndex(uint64_t value);
    // Adds first..last, both included; nothing when last < first.
    void addIndexesInRange(uint64_t first, uint64_t last);
    void addIndexes(const MFSparseMutable64IndexSet& other);
    void removeIndex(uint64_t value);
    void removeIndexesInRange(uint64_t first, uint64_t last);
    void removeAllIndexes() { runs_.clear(); count_ = 0; }

    bool containsIndex(uint64_t value) const;
    // All 2^64 values count as UINT64_MAX.
    uint64_t count() const { return count_ > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(count_); }
    bool empty() const { return runs_.empty(); }
    std::optional<uint64_t> firstIndex() const;
    std::optional<uint64_t> lastIndex() const;

    // In ascending order; the block returns false to stop.
    void enumerateIndexesUsingBlock(const std::function<bool(uint64_t)>& block) const;
    std::vector<uint64_t> allIndexes() const;
    size_t runCount() const { return runs_.size(); }

    friend bool operator==(const MFSparseMutable64IndexSet& a, const MFSparseMutable64IndexSet& b) {
        return a.runs_ == b.runs_;
    }

private:
    std::map<uint64_t, uint64_t> runs_; // first -> last, disjoint and never adjacent
    unsigned __int128 count_ = 0;       // 2^64 fits
};

} // namespace tessel::mail
