/*
 * Grants each suspension request with a new shared assertion and keeps one record per request in a
 * process-wide list behind a mutex. Acquiring appends the record at once and then queues the
 * handler call, so a request counts as held before its handler has run. When the assertion's last
 * reference goes, its destructor finds the record by identifier and marks it released.
 */
#include "platform/homedeck/hds_wallpaper.h"

#include "platform/dispatch/dispatch.h"

#include <algorithm>
#include <mutex>

namespace tessel::homedeck {

namespace {

struct Records {
    std::mutex mu;
    uint64_t next = 1;
    std::vector<HDSWallpaperSuspensionRecord> records;
};

// Never destroyed: an assertion held by a static object may be released
// while the process ends.
Records& records() {
    static Records* r = new Records();
    return *r;
}

} // namespace

HDSWallpaperAnimationSuspensionAssertion::HDSWallpaperAnimationSuspensionAssertion(uint64_t identifier,
                                                                                   std::string reason)
    : identifier_(identifier), reason_(std::move(reason)) {}

HDSWallpaperAnimationSuspensionAssertion::~HDSWallpaperAnimationSuspensionAssertion() {
    auto& r = records();
    std::lock_guard lock(r.mu);
    for (auto& record : r.records)
        if (record.identifier == identifier_) record.released = true;
}

void HDSAcquireWallpaperAnimationSuspensionAssertion(const std::string& reason,
                                                     std::function<void(HDSAssertionPtr)> handler) {
    auto& r = records();
    uint64_t identifier;
    {
        std::lock_guard lock(r.mu);
        identifier = r.next++;
        r.records.push_back({identifier, reason, false});
    }
    auto assertion = std::make_shared<HDSWallpaperAnimationSuspensionAssertion>(identifier, reason);
    // The block owns a reference until it is moved into the handler. With an empty handler the
    // reference goes with the block, and the record turns released then.
    dispatch::Queue::main()->async([assertion, handler = std::move(handler)]() mutable {
        if (handler) handler(std::move(assertion));
    });
}

std::vector<HDSWallpaperSuspensionRecord> HDSWallpaperSuspensionRecords() {
    auto& r = records();
    std::lock_guard lock(r.mu);
    return r.records;
}

size_t HDSHeldWallpaperSuspensionCount() {
    auto& r = records();
    std::lock_guard lock(r.mu);
    return size_t(std::count_if(r.records.begin(), r.records.end(), [](const auto& x) { return !x.released; }));
}

void HDSResetWallpaperSuspensionRecords() {
    auto& r = records();
    std::lock_guard lock(r.mu);
    // The counter is left alone, so an assertion that outlives the reset cannot share its
    // identifier with a newer record and mark it released.
    r.records.clear();
}

} // namespace tessel::homedeck
