// Inside the metric submission: the catalogue of message builders, one per
// metric identifier, split by area across the wifi_qrm_catalogue_*.cpp units.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <google/protobuf/message.h>

#include "wifi/daemon/wifi_logging.h"

// Builds the identifier's message from its payload; null (after logging the
// entry's lines) when the message is not made or the payload is refused.
using WiFiQRMBuilder = std::unique_ptr<google::protobuf::Message> (*)(void* payload);

// The builder of a catalogued identifier; null for one the catalogue does
// not list.
WiFiQRMBuilder WiFiQRMCatalogueBuilder(uint32_t metricId);
WiFiQRMBuilder WiFiQRMDeviceCatalogueBuilder(uint32_t metricId);
WiFiQRMBuilder WiFiQRMLinkCatalogueBuilder(uint32_t metricId);
WiFiQRMBuilder WiFiQRMNetworkCatalogueBuilder(uint32_t metricId);
WiFiQRMBuilder WiFiQRMWatchdogCatalogueBuilder(uint32_t metricId);

inline constexpr const char* kWiFiQRMSubmit = "WiFiQRMManagerSubmitMetric";

// Whether message objects may be made (tests turn it off).
bool WiFiQRMMessagesRefused();
// The timestamp messages carry.
uint64_t WiFiQRMTimestamp();

// An OUI as the data value of its three bytes.
inline std::string WiFiQRMOUIBytes(const uint8_t* oui) { return std::string(reinterpret_cast<const char*>(oui), 3); }

// A fresh message; null, after logging the entry's line or lines with
// `function`, when it cannot be made.
template <class M>
std::unique_ptr<M> WiFiQRMNewMessage(const char* function, const char* notCreated, const char* then = nullptr) {
    if (WiFiQRMMessagesRefused()) {
        if (notCreated) WiFiLoggingPrint(kWiFiLogError, notCreated, function);
        if (then) WiFiLoggingPrint(kWiFiLogError, then, function);
        return nullptr;
    }
    return std::make_unique<M>();
}
