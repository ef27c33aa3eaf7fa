// What the sample benchmarks share: one sample and delta per iteration of a
// subscription, and their plain counterpart: the same channels read from
// the hub's element buffer into plain structs and differenced per format
// with straightforward loops, with the same refresh at the hub when the
// measured side has one.
#pragma once

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/user_client.h"
#include "wifi/driverapi/ioreport/ioreport.h"

namespace tessel::ioreport::bench {

inline void sampleAndDelta(benchmark::State& state, const IOReportSubscriptionRef& sub,
                           const prim::Ref<prim::Dictionary>& subscribed, size_t bufferSize, const char* baseline) {
    auto previous = IOReportCreateSamples(sub, subscribed, nullptr);
    for (auto _ : state) {
        auto sample = IOReportCreateSamples(sub, subscribed, nullptr);
        auto delta = IOReportCreateSamplesDelta(previous, sample, nullptr);
        benchmark::DoNotOptimize(delta);
        previous = sample;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bufferSize));
    state.SetLabel(baseline);
}

// ---- The plain side ---------------------------------------------------------------
// Nothing below calls the library: the hub's buffer is read as the 64-byte
// elements it is made of (this host is little-endian, like the hub).
namespace plain {

static_assert(std::endian::native == std::endian::little);

constexpr uint64_t kNoValue = 0x8000000000000000ull;

struct Element {
    uint64_t driverID;
    uint64_t channelID;
    uint64_t type;
    uint64_t timestamp;
    uint64_t values[4];
};
static_assert(sizeof(Element) == 64);

struct Channel {
    uint64_t driverID = 0;
    uint64_t channelID = 0;
    uint64_t type = 0;
    std::vector<Element> elements; // empty: not in the buffer
};

using Sample = std::vector<Channel>;

inline uint16_t elementCount(uint64_t type) { return uint16_t(type >> 32); }

// The channels one client asked for, in its order, and where each one's
// run goes in a sample.
struct Channels {
    uint64_t driverID = 0;
    std::vector<uint64_t> ids;
    std::vector<uint64_t> types;
    std::unordered_map<uint64_t, size_t> index;

    void add(uint64_t id, uint64_t type) {
        index[id] = ids.size();
        ids.push_back(id);
        types.push_back(type);
    }

    // The interest list the hub takes: a count, then (driver, channel, type).
    std::vector<uint8_t> interests() const {
        std::vector<uint8_t> out(8 + 24 * ids.size(), 0);
        const uint32_t n = uint32_t(ids.size());
        std::memcpy(out.data(), &n, 4);
        for (size_t i = 0; i < ids.size(); ++i) {
            const uint64_t entry[3] = {driverID, ids[i], types[i]};
            std::memcpy(out.data() + 8 + 24 * i, entry, 24);
        }
        return out;
    }
};

// One walk over the buffer's runs; each run of ours is copied to its
// channel. A short or malformed tail ends the walk.
inline Sample cut(const Channels& channels, std::span<const uint8_t> buffer) {
    Sample sample(channels.ids.size());
    for (size_t i = 0; i < sample.size(); ++i) {
        sample[i].driverID = channels.driverID;
        sample[i].channelID = channels.ids[i];
        sample[i].type = channels.types[i];
    }
    size_t off = 0;
    while (off + sizeof(Element) <= buffer.size()) {
        Element head;
        std::memcpy(&head, buffer.data() + off, sizeof head);
        const size_t n = elementCount(head.type);
        if (n == 0 || n * sizeof(Element) > buffer.size() - off) break;
        if (head.driverID == channels.driverID) {
            auto it = channels.index.find(head.channelID);
            if (it != channels.index.end()) {
                auto& c = sample[it->second];
                c.type = head.type;
                c.elements.resize(n);
                std::memcpy(c.elements.data(), buffer.data() + off, n * sizeof(Element));
            }
        }
        off += n * sizeof(Element);
    }
    return sample;
}

inline bool absent(uint64_t v) { return v == kNoValue; }

// newer - older per format; the other slots as the newer sample has them.
inline bool delta(const Channel& older, const Channel& newer, Channel& out) {
    const size_t n = newer.elements.size();
    if (older.channelID != newer.channelID || uint8_t(older.type) != uint8_t(newer.type) || n == 0 ||
        n != elementCount(newer.type))
        return false;
    out = newer;
    switch (uint8_t(newer.type)) {
    case 1: { // counter
        if (older.elements.empty()) return false;
        const uint64_t a = older.elements[0].values[0], b = newer.elements[0].values[0];
        if (absent(a) || absent(b)) return false;
        // A counter's delta carries its difference alone, on the older
        // sample's element.
        out.elements[0] = older.elements[0];
        out.elements[0].values[0] = b - a;
        for (int s = 1; s < 4; ++s) out.elements[0].values[s] = kNoValue;
        return true;
    }
    case 2: // state machine: transitions and residency
        if (older.elements.size() < n) return false;
        for (size_t i = 0; i < n; ++i) {
            const auto& a = older.elements[i].values;
            const auto& b = newer.elements[i].values;
            if (absent(a[1]) || absent(b[1]) || absent(a[2]) || absent(b[2])) return false;
            out.elements[i].values[1] = b[1] - a[1];
            out.elements[i].values[2] = b[2] - a[2];
        }
        return true;
    case 3: // histogram: hits, and the sum of the new hits
        if (older.elements.size() < n) return false;
        for (size_t i = 0; i < n; ++i) {
            const auto& a = older.elements[i].values;
            const auto& b = newer.elements[i].values;
            auto& r = out.elements[i].values;
            if (absent(a[0]) || absent(b[0])) return false;
            r[0] = b[0] - a[0];
            if (a[0] == b[0]) {
                r[3] = kNoValue;
                continue;
            }
            if (absent(b[3]) || (a[0] != 0 && absent(a[3]))) return false;
            r[3] = a[0] != 0 ? b[3] - a[3] : b[3];
        }
        return true;
    case 4: // array: every slot, a missing side taken as it is
        if (older.elements.size() != n) return false;
        for (size_t i = 0; i < n; ++i)
            for (int s = 0; s < 4; ++s) {
                const uint64_t a = older.elements[i].values[s], b = newer.elements[i].values[s];
                out.elements[i].values[s] = absent(a) ? b : absent(b) ? a : b - a;
            }
        return true;
    default: return false;
    }
}

// Every channel present in the newer sample, differenced (a channel
// missing from it stays empty); nullopt when one fails.
inline std::optional<Sample> delta(const Sample& older, const Sample& newer) {
    if (older.size() != newer.size()) return std::nullopt;
    Sample out(newer.size());
    for (size_t i = 0; i < newer.size(); ++i)
        if (!newer[i].elements.empty() && !delta(older[i], newer[i], out[i])) return std::nullopt;
    return out;
}

// A client of the hub of its own: the same interest list, its own buffer.
struct HubClient {
    std::shared_ptr<deviceports::UserClient> connection;
    deviceports::MemoryMapping mapping;
    uint64_t memoryType = 0;

    bool open(const Channels& channels) {
        auto hub = deviceports::matchingService(deviceports::Matching::byClass(kHubClassName));
        if (!hub.valid() || deviceports::UserClient::open(hub, 0, &connection) != deviceports::kReturnSuccess ||
            !connection->call(kIOReportUserClientOpen).ok())
            return false;
        auto configured = connection->call(kIOReportUserClientConfigureInterests, {}, channels.interests(), 1, 0);
        if (!configured.ok() || configured.scalars.size() != 1) return false;
        memoryType = configured.scalars[0];
        return connection->mapMemory(uint32_t(memoryType), &mapping) == deviceports::kReturnSuccess;
    }
    // The hub writes the channels' current values into the buffer.
    bool refresh() { return connection->call(kIOReportUserClientUpdateKernelBuffer, {&memoryType, 1}).ok(); }
    std::span<const uint8_t> bytes() const { return mapping.bytes(); }
};

} // namespace plain

// ---- Checks, outside the timed loops ---------------------------------------------------

// Empty when `ours` (a sample or delta of the library) holds, channel by
// channel, the same elements as `theirs`; otherwise what differs.
inline std::string compare(const prim::Ref<prim::Dictionary>& ours, const plain::Sample& theirs,
                           const plain::Channels& channels) {
    if (!ours) return "no result on our side";
    std::string problem;
    size_t seen = 0;
    IOReportIterate(ours, [&](const prim::Ref<prim::Dictionary>& ch) {
        uint32_t n = 0;
        const uint8_t* e = getRawElements(ch, &n, IOReportChannelGetFormat(ch));
        auto it = channels.index.find(IOReportChannelGetChannelID(ch));
        if (it == channels.index.end()) {
            problem = "a channel the plain side does not have";
            return kIOReportIterFailed;
        }
        const auto& c = theirs.at(it->second);
        if (!e || c.elements.size() != n ||
            std::memcmp(e, c.elements.data(), size_t(n) * kIOReportElementSize) != 0) {
            problem = "different elements for channel " + std::to_string(c.channelID);
            return kIOReportIterFailed;
        }
        ++seen;
        return kIOReportIterOk;
    });
    size_t present = 0;
    for (const auto& c : theirs) present += c.elements.empty() ? 0 : 1;
    if (problem.empty() && seen != present) problem = "different channel counts";
    return problem;
}

// A copy of `buffer` in which two elements of three have other values, so
// a delta against it has differences of every kind to get right.
inline std::vector<uint8_t> movedValues(std::vector<uint8_t> buffer) {
    for (size_t k = 0; (k + 1) * kIOReportElementSize <= buffer.size(); ++k) {
        if (k % 3 == 0) continue;
        for (size_t s = 0; s < 4; ++s) {
            uint8_t* p = buffer.data() + k * kIOReportElementSize + 32 + 8 * s;
            uint64_t v;
            std::memcpy(&v, p, 8);
            v += 7 * k + s + 1;
            std::memcpy(p, &v, 8);
        }
    }
    return buffer;
}

// Both sides' delta between `buffer` and a copy with moved values, and
// both sides' cut of the same buffer, compared.
inline std::string checkCutAndDelta(const prim::Ref<prim::Dictionary>& subscribed, const plain::Channels& channels,
                                    const std::vector<uint8_t>& buffer) {
    const auto moved = movedValues(buffer);
    auto ourOld = IOReportCreateSamplesRaw(subscribed, prim::Data::make(buffer), nullptr);
    auto ourNew = IOReportCreateSamplesRaw(subscribed, prim::Data::make(moved), nullptr);
    const auto plainOld = plain::cut(channels, buffer);
    const auto plainNew = plain::cut(channels, moved);
    if (auto problem = compare(ourNew, plainNew, channels); !problem.empty()) return "cut: " + problem;
    auto plainDelta = plain::delta(plainOld, plainNew);
    if (!plainDelta) return "the plain delta failed";
    if (auto problem = compare(IOReportCreateSamplesDelta(ourOld, ourNew, nullptr), *plainDelta, channels);
        !problem.empty())
        return "delta: " + problem;
    return {};
}

// Per iteration: a refresh at the hub through the plain client, the cut of
// its buffer and the delta against the previous sample. Before the loop,
// one sample of each side (same hub, same values) is compared, and both
// sides' delta against moved values.
inline void plainRefreshAndDelta(benchmark::State& state, const IOReportSubscriptionRef& sub,
                                 const prim::Ref<prim::Dictionary>& subscribed, const plain::Channels& channels) {
    plain::HubClient client;
    if (!client.open(channels) || !client.refresh()) {
        state.SkipWithError("the plain client could not subscribe at the hub");
        return;
    }
    auto previous = plain::cut(channels, client.bytes());
    if (auto problem = compare(IOReportCreateSamples(sub, subscribed, nullptr), previous, channels); !problem.empty()) {
        state.SkipWithError(("sample: " + problem).c_str());
        return;
    }
    const std::vector<uint8_t> buffer(client.bytes().begin(), client.bytes().end());
    if (auto problem = checkCutAndDelta(subscribed, channels, buffer); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    for (auto _ : state) {
        if (!client.refresh()) {
            state.SkipWithError("refresh failed");
            break;
        }
        auto sample = plain::cut(channels, client.bytes());
        auto delta = plain::delta(previous, sample);
        benchmark::DoNotOptimize(delta);
        previous = std::move(sample);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(client.bytes().size()));
}

} // namespace tessel::ioreport::bench
