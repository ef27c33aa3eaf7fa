// Test support for what a parsed message shows.
#pragma once

#include <string>
#include <vector>

#include "platform/mailengine/mf_mime.h"

namespace tessel::mail::testing {

// The bodies of the text parts, in order.
inline std::vector<std::string> textBodies(const MFMimePart& part) {
    std::vector<std::string> out;
    if (part.subparts.empty() && part.isText()) out.emplace_back(part.body.begin(), part.body.end());
    for (const auto& sub : part.subparts)
        for (auto& t : textBodies(sub)) out.push_back(std::move(t));
    return out;
}

} // namespace tessel::mail::testing
