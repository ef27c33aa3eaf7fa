/*
 * Copies the monitors' plain channel and link-quality structs into newly made model objects, field
 * by field.
 */
#include "wifi/diagd/status/model_values.h"

namespace brisance::status {

namespace prim = tessel::prim;
namespace model = tessel::brisance;

prim::Ref<model::WBWiFiChannel> WBModelChannel(const WiFiChannel& c) {
    auto channel = model::WBWiFiChannel::make();
    channel->setChannel(c.channel);
    // The braces reject a narrowing conversion at compile time, so the flags cannot lose bits
    // here.
    channel->setFlags(int64_t{c.flags});
    return channel;
}

prim::Ref<model::WBWiFiLinkQualityUpdate> WBModelLinkQualityUpdate(const WiFiLinkQualityUpdate& u) {
    auto update = model::WBWiFiLinkQualityUpdate::make();
    update->setCca(u.cca);
    update->setRssi(u.rssi);
    update->setTxRate(double(u.txRate));
    update->setTimestamp(u.timestamp);
    return update;
}

} // namespace brisance::status
