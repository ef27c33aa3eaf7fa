// Subscriptions at the report hub: the interest list, the hub's user
// client and its shared buffer.
#include <limits>
#include <vector>

#include "wifi/driverapi/ioreport/internal.h"
#include "wifi/driverapi/ioreport/ioreport.h"

namespace tessel::ioreport {


namespace {

// At this count the list takes 24 * 89478477 + 8 = 2147483456 bytes, just under 2 GiB, and the
// count still fits the four header bytes that hold it.
constexpr uint64_t kMaxInterests = 0x555554D;

// Stores v lowest byte first whatever the host's byte order: 0x0102 at offset 8 puts 02 there and
// 01 at offset 9. Nothing checks bounds here, so the caller sizes out beforehand.
void put64(std::vector<uint8_t>& out, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) out[at + i] = uint8_t(v >> (8 * i));
}

// Lays out an 8-byte header, n in its first four bytes and zeros after, then a 24-byte record per
// channel: driver ID, channel ID, type. Two channels take 56 bytes, with records at 8 and 32.
bool createInterestList(const Ref<Dictionary>& desired, uint64_t n, std::vector<uint8_t>* list) {
    if (n > kMaxInterests) return false;
    list->assign(24 * n + 8, 0);
    for (int i = 0; i < 4; ++i) (*list)[i] = uint8_t(n >> (8 * i));
    uint64_t written = 0;
    int r = IOReportIterate(desired, [&](const Ref<Dictionary>& ch) {
        const uint64_t driver = IOReportChannelGetDriverID(ch), id = IOReportChannelGetChannelID(ch);
        uint64_t type = 0;
        // The written >= n test has to precede the writes: a walk yielding more channels than were
        // counted would run past the end of the list.
        if (driver == kIOReportNoValue || id == kIOReportNoValue || getChannelType(ch, &type) || written >= n)
            return kIOReportIterFailed;
        put64(*list, 8 + 24 * written, driver);
        put64(*list, 16 + 24 * written, id);
        put64(*list, 24 + 24 * written, type);
        ++written;
        return kIOReportIterOk;
    });
    // A walk finding fewer than n channels would leave zeroed records under a header that still
    // says n, so the count is checked as well as the result.
    return r == 0 && written == n;
}

} // namespace

// Arguments are checked before the hub is touched. Opening, configuring and mapping then run in
// that order, since configuring returns the memory type that mapping needs. *subscribed is
// assigned only once all of them succeed, so a failure leaves the caller's value as it was.
IOReportSubscriptionRef IOReportCreateSubscription(const void*, const Ref<Dictionary>& desired,
                                                   Ref<Dictionary>* subscribed, uint64_t, Ref<Error>* error) {
    if (!desired || !subscribed) {
        detail::storeError(error, kIOReturnBadArgument, "bad arguments");
        return nullptr;
    }
    const int n = IOReportGetChannelCount(desired);
    if (n < 0) {
        detail::storeError(error, kIOReturnBadArgument, "iteration error");
        return nullptr;
    }
    if (n == 0) {
        detail::storeError(error, kIOReturnBadArgument, "no channels");
        return nullptr;
    }
    std::vector<uint8_t> interests;
    if (!createInterestList(desired, uint64_t(n), &interests)) {
        detail::storeError(error, kIOReturnNoMemory, "createInterestList() failed");
        return nullptr;
    }
    auto sub = prim::make<IOReportSubscription>();

    auto hub = deviceports::matchingService(deviceports::Matching::byClass(kHubClassName));
    if (!hub.valid()) {
        detail::storeError(error, kIOReturnNotFound, nullptr);
        return nullptr;
    }
    if (Return r = deviceports::UserClient::open(hub, 0, &sub->connection)) {
        detail::storeError(error, r, "Could not open IOReportHub");
        return nullptr;
    }
    auto opened = sub->connection->call(kIOReportUserClientOpen);
    if (!opened.ok()) {
        detail::storeError(error, opened.status, "kIOReportUserClientOpen failed");
        return nullptr;
    }
    auto configured = sub->connection->call(kIOReportUserClientConfigureInterests, {}, interests, 1, 0);
    if (!configured.ok() || configured.scalars.size() != 1) {
        // A call that succeeded but returned the wrong number of scalars has a success status, so
        // a general error is stored in its place.
        detail::storeError(error, configured.ok() ? kIOReturnError : configured.status,
                           "kIOReportUserClientConfigureInterests failed");
        return nullptr;
    }
    sub->memoryType = configured.scalars[0];
    // mapMemory() takes 32 bits. Without the range check the cast would turn 0x100000001 into 1
    // and ask for a different memory type.
    Return mapped = sub->memoryType > std::numeric_limits<uint32_t>::max()
                        ? kIOReturnBadArgument
                        : sub->connection->mapMemory(uint32_t(sub->memoryType), &sub->mapping);
    if (mapped != kIOReturnSuccess) {
        detail::storeError(error, mapped, "IOConnectMapMemory() failed");
        return nullptr;
    }
    *subscribed = cloneAggregate(desired, [](const Ref<Dictionary>&, const Ref<Dictionary>&) { return 0; });
    return sub;
}

// Has the hub refresh the buffer behind the mapping, named by the memory type that configuring
// returned. The status is returned and, on failure, also stored in error.
Return updateKernelBuffer(const IOReportSubscriptionRef& subscription, Ref<Error>* error) {
    if (!subscription || !subscription->connection) {
        detail::storeError(error, kIOReturnBadArgument, nullptr);
        return kIOReturnBadArgument;
    }
    const uint64_t type = subscription->memoryType;
    auto r = subscription->connection->call(kIOReportUserClientUpdateKernelBuffer, {&type, 1});
    if (!r.ok()) detail::storeError(error, r.status, nullptr);
    return r.status;
}

IOReportSample IOReportCreateSamples(const IOReportSubscriptionRef& subscription, const Ref<Dictionary>& subscribed,
                                     Ref<Error>* error) {
    if (!subscription || !subscribed) {
        detail::storeError(error, kIOReturnBadArgument, nullptr);
        return nullptr;
    }
    // The refresh comes first, or the mapping would be read without the current values. It has
    // already stored its own error when it fails.
    if (updateKernelBuffer(subscription, error) != kIOReturnSuccess) return nullptr;
    // The mapping is read in place; only the runs found are copied out.
    auto bytes = subscription->mapping.bytes();
    return detail::cutSamples(subscribed, bytes.data(), bytes.size(), error);
}

} // namespace tessel::ioreport
