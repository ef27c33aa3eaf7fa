// Every argument position of the client service's two interfaces, in a
// fixed order: for the argument decoder's fuzz target and its seeds.
#pragma once

#include <string>
#include <vector>

#include "platform/hopwire/interface.h"

namespace tessel::brisance {

struct WBServicePosition {
    std::string name; // "<selector>.arg<n>" or "<selector>.reply<n>"
    const gnd::GndClassList* classes;
};

// Points into interfaces kept for the life of the process.
std::vector<WBServicePosition> WBServicePositions();

} // namespace tessel::brisance
