// Status indicators: the small images beside a message that say it is
// unread, from a VIP, flagged, replied to or forwarded, has attachments,
// or belongs to a notified or muted thread. The message views' manager
// lives here beside the shared base; the list cell's column is the list's.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/touchviews/tv_controls.h"

namespace tessel::quillon {

using MessageStatusIndicatorOptions = uint64_t;
inline constexpr MessageStatusIndicatorOptions MessageStatusIndicatorOptionUnread = 1;
inline constexpr MessageStatusIndicatorOptions MessageStatusIndicatorOptionVIP = 2;
inline constexpr MessageStatusIndicatorOptions MessageStatusIndicatorOptionFlagged = 4;
inline constexpr MessageStatusIndicatorOptions MessageStatusIndicatorOptionReplied = 8;
inline constexpr MessageStatusIndicatorOptions MessageStatusIndicatorOptionForwarded = 16;
inline constexpr MessageStatusIndicatorOptions MessageStatusIndicatorOptionAttachment = 32;
inline constexpr MessageStatusIndicatorOptions MessageStatusIndicatorOptionNotify = 64;
inline constexpr MessageStatusIndicatorOptions MessageStatusIndicatorOptionMute = 128;

// Whether a new indicator takes the place of one already placed: replied
// or forwarded gives way to anything else, an attachment to anything but
// replied, forwarded or attachment; the others never give way.
bool OptionShouldEvictOption(MessageStatusIndicatorOptions newOption, MessageStatusIndicatorOptions placedOption);

class MessageStatusIndicatorManager {
public:
    virtual ~MessageStatusIndicatorManager() = default;

    static tv::TVImagePtr dotIndicatorImage();
    static tv::TVImagePtr miniDotIndicatorImage();
    static tv::TVImagePtr flagShapeImage();
    static tv::TVImagePtr miniFlagShapeImage();
    static tv::TVImagePtr unreadFlaggedImageWithUnreadColorFlaggedColorMini(const tv::TVColor& unread,
                                                                           const tv::TVColor& flagged, bool mini);
    static MessageStatusIndicatorOptions statusIndicatorOptionsForMessageFlagsConversationFlags(uint64_t messageFlags,
                                                                                                uint64_t conversationFlags);

    MessageStatusIndicatorOptions indicatorOptions() const { return indicatorOptions_; }
    void setIndicatorOptions(MessageStatusIndicatorOptions o) { indicatorOptions_ = o; }
    MessageStatusIndicatorOptions disabledIndicatorOptions() const { return disabledIndicatorOptions_; }
    bool useMiniIcons() const { return useMiniIcons_; }
    void setUseMiniIcons(bool m) { useMiniIcons_ = m; }
    MessageStatusIndicatorOptions effectiveIndicatorOptions() const { return indicatorOptions_ & ~disabledIndicatorOptions_; }

    void setHidesUnreadIndicator(bool h) { _setIndicatorOptionsDisabled(MessageStatusIndicatorOptionUnread, h); }
    void setHidesVIPIndicator(bool h) { _setIndicatorOptionsDisabled(MessageStatusIndicatorOptionVIP, h); }
    void setHidesAttachmentIndicator(bool h) { _setIndicatorOptionsDisabled(MessageStatusIndicatorOptionAttachment, h); }
    bool hidesUnreadIndicator() const { return _indicatorOptionsAreDisabled(MessageStatusIndicatorOptionUnread); }
    bool hidesVIPIndicator() const { return _indicatorOptionsAreDisabled(MessageStatusIndicatorOptionVIP); }
    bool hidesAttachmentIndicator() const { return _indicatorOptionsAreDisabled(MessageStatusIndicatorOptionAttachment); }

    // The image of exactly these options at the current size.
    tv::TVImagePtr statusIndicatorImageWithOptions(MessageStatusIndicatorOptions options) const;
    // The image of the mask's effective options; none when they are empty.
    tv::TVImagePtr statusIndicatorImageWithOptionsMask(MessageStatusIndicatorOptions mask) const;

protected:
    void _setIndicatorOptionsDisabled(MessageStatusIndicatorOptions options, bool disabled);
    bool _indicatorOptionsAreDisabled(MessageStatusIndicatorOptions options) const;

private:
    MessageStatusIndicatorOptions indicatorOptions_ = 0;
    MessageStatusIndicatorOptions disabledIndicatorOptions_ = 0;
    bool useMiniIcons_ = false;
};

// The conversation and message headers' indicators: views in tier order
// that the headers arrange themselves.
class MessageViewStatusIndicatorManager : public MessageStatusIndicatorManager {
public:
    static std::vector<MessageStatusIndicatorOptions> tiers();
    void updateImageViews();
    std::vector<tv::TVImageViewPtr> statusIndicatorImageViews() const;
    uint64_t statusIndicatorImageViewsSize() const { return statusIndicatorImageViewsSize_; }

private:
    std::vector<tv::TVImageViewPtr> statusIndicatorImageViews_;
    uint64_t statusIndicatorImageViewsSize_ = 0;
};

} // namespace tessel::quillon
