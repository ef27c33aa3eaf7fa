// For system tests over the simulated driver: joins an open network by its
// SSID on a bound session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/primlib/values.h"
#include "wifi/driverapi/corvex80211.h"

namespace corvex80211_test {

// The association's result; -1 when the scan fails or finds no network
// named `ssid`.
inline int32_t joinOpenNetwork(CorvexSessionRef session, std::string_view ssid) {
    tessel::prim::Array* raw = nullptr;
    if (Corvex80211Scan(session, &raw, nullptr) != 0) return -1;
    auto results = tessel::prim::Ref<tessel::prim::Array>::adopt(raw);
    for (const auto& item : *results) {
        auto d = tessel::prim::cast<tessel::prim::Dictionary>(item);
        if (d && d->getString("SSID_STR") == std::string(ssid)) return Corvex80211Associate(session, d.get(), nullptr);
    }
    return -1;
}

} // namespace corvex80211_test
