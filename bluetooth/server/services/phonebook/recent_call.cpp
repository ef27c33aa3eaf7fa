/*
 * Turns the service's replies into plain values and falls back to defaults for a reply that is no
 * dictionary.
 */
#include "bluetooth/server/services/phonebook/recent_call.h"

#include <cmath>

namespace kelp {

namespace hw = tessel::hopwire;

namespace {

// Hopwire dates count seconds from 2001; the entry counts nanoseconds from
// 1970.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

int64_t nanosecondsSince1970(double secondsSince2001) {
    // A date of 0 gives 978307200000000000. The limits below lie just inside the 64-bit range of
    // about 9.22e18, because converting a double beyond it is undefined.
    const double ns = (secondsSince2001 + kSecondsFrom1970To2001) * 1e9;
    // A date the 64 bits cannot hold (or not a number) reads as missing.
    if (!std::isfinite(ns) || ns >= 9.2e18 || ns <= -9.2e18) return 0;
    return static_cast<int64_t>(ns);
}

std::string stringOf(const hw::Dictionary& d, const char* key) {
    // A std::string must not be built from a null pointer, so a missing text becomes an empty one.
    const char* s = d.getString(key);
    return s != nullptr ? s : "";
}

} // namespace

RecentCall RecentCallFromReply(const hw::Ref<hw::Object>& reply) {
    RecentCall call;
    auto d = tessel::prim::cast<hw::Dictionary>(reply);
    if (!d) return call;
    call.legacyIdentifier = static_cast<uint32_t>(d->getUInt64("kLegacyIdentifier"));
    call.callerId = stringOf(*d, "kCallerId");
    call.status = stringOf(*d, "kStatus");
    if (auto date = d->get<hw::Date>("kDate")) call.date = nanosecondsSince1970(date->value());
    call.label = stringOf(*d, "kLabel");
    call.providerIdentifier = stringOf(*d, "kProviderIdentifier");
    return call;
}

int32_t SizeFromReply(const hw::Ref<hw::Object>& reply) {
    auto d = tessel::prim::cast<hw::Dictionary>(reply);
    if (!d) return 0;
    // Keeps the low 32 bits and reads them as signed: 0x100000005 gives 5 and 0xFFFFFFFF gives -1.
    return static_cast<int32_t>(static_cast<uint32_t>(d->getUInt64("kValue")));
}

} // namespace kelp
