// The message list's status indicators, over the options and pictures of
// content/message_status_indicators.h, with the right-to-left answer of
// content/mf_interface_direction.h its users read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "mail/app/content/message_status_indicators.h"
#include "mail/app/content/mf_interface_direction.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::quillon {

// The message list cell's indicators: a column at the leading edge and,
// with large accessibility text, a row under the summary.
class MessageListStatusIndicatorManager : public MessageStatusIndicatorManager {
public:
    static constexpr uint64_t kNotFound = 0x7fffffffffffffffULL;
    using HorizontalRectGenerator = std::function<std::optional<tv::TVRect>()>;

    // The tiers' masks, first to last, for the user's flag style.
    static std::vector<MessageStatusIndicatorOptions> tiers();

    std::vector<tv::TVImageViewPtr> statusIndicatorViews() const { return statusIndicatorViews_; }
    static bool canShowHorizontalIndicator();
    tv::TVImagePtr primaryStatusIndicatorImage() const;
    uint64_t tierForIndicator(MessageStatusIndicatorOptions option) const;
    void layoutStatusIndicatorViewsInRectContentViewHorizontalRectGenerator(const tv::TVRect& rect,
                                                                           tv::TVView& contentView,
                                                                           const HorizontalRectGenerator& generator);
    void layoutHorizontalStatusIndicatorViewsInRect(const tv::TVRect& rect);

private:
    void _setUpIndicatorViews();
    std::vector<tv::TVImageViewPtr> statusIndicatorViews_;
};

} // namespace tessel::quillon
