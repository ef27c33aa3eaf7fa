// Records of the watch mail framework that cross the companion link beside
// messages and accounts: the paired watch's screen and the content of one
// message as the watch shows it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessel::banglemail {

struct BGMKPairedDeviceInfo {
    double screenWidth = 0;
    double screenScale = 0;
};

struct BGMKMessageContent {
    std::string messageId;
    bool mainAlternativeValid = false;
    bool hasTextData = false;
    std::vector<uint8_t> textData;
    bool partiallyLoaded = false;
    uint64_t originalContentSize = 0;
};

} // namespace tessel::banglemail
