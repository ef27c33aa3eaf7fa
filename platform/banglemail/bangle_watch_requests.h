// What the watch sends the phone besides its questions: the new status of
// messages the user changed on the watch, and a message written there.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tessel::banglemail {

// Watch message id -> the message's new watch status bits.
using BGMKMessageStatusUpdates = std::map<std::string, uint64_t>;

// How a message written on the watch relates to the message it came from.
enum BGMKSendingType : int64_t {
    BGMKSendingTypeNew = 1,
    BGMKSendingTypeReply = 2,
    BGMKSendingTypeReplyAll = 3,
    BGMKSendingTypeForward = 4,
};

// A message written on the watch. Recipients are address texts as typed
// or picked there; the body is plain text.
struct BGMKComposedMessage {
    std::string composedMessageId;
    int64_t sendingType = BGMKSendingTypeNew;
    // Watch message id of the source message (replies and forwards).
    std::string referenceMessageId;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::string subject;
    std::string body;
    bool includeAttachments = false;
};

} // namespace tessel::banglemail
