// Records of the watch mail framework that cross the companion link beside
// messages and accounts: the paired watch's screen, a message composed on
// the watch, and the content of one message as the watch shows it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessel::banglemail {

struct BGMKPairedDeviceInfo {
    double screenWidth = 0;
    double screenScale = 0;
};

// A message written on the watch. Sending types: 1 new, 2 reply, 3 reply
// all, 4 forward.
struct BGMKComposedMessage {
    std::string composedMessageId;
    int64_t sendingType = 1;
    std::string referenceMessageId;
    std::vector<std::string> to, cc;
    std::string subject;
    std::string body;
    bool includeAttachments = false;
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
