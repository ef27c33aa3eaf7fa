// The library's own steps, shared between its files.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>

#include "wifi/driverapi/ioreport/ioreport.h"

namespace tessel::ioreport::detail {

void storeError(Ref<Error>* error, Return code, const char* message);
// A new dictionary with the same values (containers shared, not copied).
Ref<Dictionary> shallowCopy(const Dictionary& d);
inline Ref<Dictionary> shallowCopy(const Ref<Dictionary>& d) { return shallowCopy(*d); }
// Integral numbers only, read as their 64 bits.
bool readU64(const prim::Value* v, uint64_t* out);
inline bool readU64(const Ref<prim::Value>& v, uint64_t* out) { return readU64(v.get(), out); }
// The value as a T when it is one, borrowed: reading every channel of every
// sample would otherwise take and drop a reference at each step.
template <class T>
const T* peek(const prim::Value* v) {
    return v && v->typeID() == T::staticTypeID() ? static_cast<const T*>(v) : nullptr;
}
// What a channel's legend holds, read once: its channel id
// (kIOReportNoValue when it cannot be read) and its type.
struct Legend {
    uint64_t channelID = kIOReportNoValue;
    uint64_t type = 0;
    bool hasType = false;
};
Legend readLegend(const prim::Value* legend);
Legend readLegend(const Dictionary& channel);

// The keys read for every channel of every sample and delta, made once: a
// channel given them finds them again by identity, without hashing text.
const Ref<prim::String>& driverIDKey();
const Ref<prim::String>& legendKey();
const Ref<prim::String>& rawElementsKey();

Return addChannel(const Ref<Dictionary>& aggregate, const Ref<Dictionary>& channel, uint32_t options,
                  Ref<Error>* error);

// IOReportCreateSamplesRaw over bytes read in place (the hub's mapping).
IOReportSample cutSamples(const Ref<Dictionary>& channels, const uint8_t* bytes, size_t size, Ref<Error>* error);

// Files every channel of a driver's "IOReportLegend" groups.
Return addLegendChannels(const Ref<Dictionary>& aggregate, uint64_t driverID, const Ref<String>& driverName,
                         const Ref<Array>& groups, uint32_t options, Ref<Error>* error);

// Compare gives the block a copy holding the counterpart's elements with
// their values cleared; CompareBare leaves the copy to the block: it gets
// an empty one and, answering 0, puts there a copy of the channel with
// elements of its own; it must fail when the counterpart has none. A
// channel without a counterpart is copied as it is.
// Skeleton is Clone keeping the channels themselves, not copies of them.
enum class WalkMode { Visit, Prune, Clone, Skeleton, Compare, CompareBare };
using WalkBlock =
    std::function<int(const Ref<Dictionary>& counterpart, const Ref<Dictionary>& channel, Ref<Dictionary>& copy)>;
// `ownBlock`: the block is the library's own and changes no list of the
// aggregates walked, so their channels are borrowed, not counted.
int walkAggregate(const Ref<Dictionary>& aggregate, const Ref<Dictionary>& second, WalkMode mode,
                  const WalkBlock& block, Ref<Dictionary>* out, bool ownBlock = false);

__attribute__((format(printf, 1, 2))) inline std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char buf[512];
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return {};
    if (size_t(n) < sizeof buf) return std::string(buf, size_t(n));
    std::string out(size_t(n), '\0');
    va_start(ap, fmt);
    std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
    va_end(ap);
    return out;
}

} // namespace tessel::ioreport::detail
