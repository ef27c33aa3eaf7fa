/*
 * Flattens both interfaces into one list, requests before events and each method's arguments
 * before its replies. Seeds store an index into this list, so changing the order makes existing
 * seeds select other positions.
 */
#include "wifi/diagd/engine/fuzz/service_positions.h"

#include "wifi/diagd/engine/wb_hopwire_interfaces.h"

namespace tessel::brisance {

std::vector<WBServicePosition> WBServicePositions() {
    // Static, because the returned entries hold raw pointers to these interfaces' class lists.
    static const hopwire::InterfacePtr interfaces[] = {WBHopwireRequestInterface(), WBHopwireEventInterface()};
    std::vector<WBServicePosition> out;
    for (const auto& iface : interfaces) {
        for (const auto& m : iface->methods()) {
            for (size_t i = 0; i < m.argumentClasses.size(); ++i) {
                out.push_back({m.selector + ".arg" + std::to_string(i), &m.argumentClasses[i]});
            }
            for (size_t i = 0; i < m.replyClasses.size(); ++i) {
                out.push_back({m.selector + ".reply" + std::to_string(i), &m.replyClasses[i]});
            }
        }
    }
    return out;
}

} // namespace tessel::brisance
