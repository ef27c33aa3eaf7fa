/*
 * Turns message and conversation flags into option bits, and option bits into small tinted
 * pictures. The view manager walks an ordered list of masks, asks for one picture for each mask
 * that meets the effective options, and puts it into a pool of reused image views. Pictures come
 * from a cache shared by the whole process and guarded by a lock. The flag style affects both the
 * masks and the pictures, so the two have to agree on which combinations exist.
 */
#include "mail/app/content/message_status_indicators.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>

#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "StatusIndicators");
    return kLog;
}

// Sizes of the pictures in the settings bundle, in points.
constexpr tv::TVSize kDotSize{10, 10};
constexpr tv::TVSize kMiniDotSize{7, 7};
// Each ring is two points larger than its dot, so a centred dot sits one point in from the ring's
// box: (12 - 10) / 2 and (9 - 7) / 2 are both 1.
constexpr tv::TVSize kRingSize{12, 12};
constexpr tv::TVSize kMiniRingSize{9, 9};
constexpr tv::TVSize kSymbolSize{12, 12};
constexpr tv::TVSize kMiniSymbolSize{9, 9};

// The voice assistant's view service draws on its own background.
bool isVesperViewService() {
    // Read once, as the main bundle does not change while the process runs.
    static const bool vesper = gnd::GndBundle::mainBundle().bundleIdentifier() == "com.corvex.VesperViewService";
    return vesper;
}
tv::TVColor interactiveColor() {
    return isVesperViewService() ? TVColorQuillon::mailVesperInteractiveColor() : TVColorQuillon::mailInteractiveColor();
}
tv::TVColor flaggedColor() {
    return isVesperViewService() ? TVColorQuillon::mailVesperFlaggedColor() : TVColorQuillon::mailFlaggedColor();
}
tv::TVColor lightGrayColor() {
    return isVesperViewService() ? TVColorQuillon::mailVesperTransparentLightGrayColor()
                                 : TVColorQuillon::mailTransparentLightGrayColor();
}

tv::TVImagePtr settingsImage(const std::string& name, tv::TVSize size) { return tv::TVImage::imageNamed(name, size); }

// Passes a null picture through, so callers need no check of their own before tinting.
tv::TVImagePtr tinted(const tv::TVImagePtr& image, const tv::TVColor& color) {
    return image ? image->_flatImageWithColor(color) : nullptr;
}

// One picture per option combination and size, made on first request and
// kept for the process. The flag style is part of the key, since flagged
// alone has a picture per style.
tv::TVImagePtr makeImageForOptions(MessageStatusIndicatorOptions options, bool mini, bool shape) {
    using M = MessageStatusIndicatorManager;
    const tv::TVSize symbol = mini ? kMiniSymbolSize : kSymbolSize;
    // Matches the whole value, not single bits: a combination without a case of its own, such as
    // unread with VIP, ends in the default and gives null. Callers therefore have to mask the
    // options down to a listed combination first.
    switch (options) {
    case MessageStatusIndicatorOptionUnread:
        return tinted(mini ? M::miniDotIndicatorImage() : M::dotIndicatorImage(), interactiveColor());
    case MessageStatusIndicatorOptionVIP:
        return tinted(settingsImage(mini ? "MFMiniVIPIndicator" : "star", symbol), lightGrayColor());
    case MessageStatusIndicatorOptionFlagged:
        if (shape) return tinted(mini ? M::miniFlagShapeImage() : M::flagShapeImage(), flaggedColor());
        return tinted(mini ? settingsImage("MFMiniStandaloneIndicatorDot", kMiniDotSize) : M::dotIndicatorImage(),
                      flaggedColor());
    // The flag style makes no difference here: both bits together give a dot inside a ring.
    case MessageStatusIndicatorOptionUnread | MessageStatusIndicatorOptionFlagged:
        return M::unreadFlaggedImageWithUnreadColorFlaggedColorMini(interactiveColor(), flaggedColor(), mini);
    case MessageStatusIndicatorOptionReplied:
    // Replied wins over forwarded when both are set.
    case MessageStatusIndicatorOptionReplied | MessageStatusIndicatorOptionForwarded:
        return tinted(settingsImage(mini ? "MFMiniReplyIndicator" : "arrow-reply", symbol), lightGrayColor());
    case MessageStatusIndicatorOptionForwarded:
        return tinted(settingsImage(mini ? "MFMiniForwardIndicator" : "arrow-forward", symbol), lightGrayColor());
    case MessageStatusIndicatorOptionAttachment:
        return tinted(settingsImage(mini ? "MFMiniAttachmentIndicator" : "attachment", symbol), lightGrayColor());
    case MessageStatusIndicatorOptionNotify:
        return tinted(settingsImage(mini ? "MFMiniNotifyMeIndicator" : "bell-sm-filled", symbol), lightGrayColor());
    case MessageStatusIndicatorOptionMute:
        return tinted(settingsImage("bell-mute-sm-outline", kSymbolSize), lightGrayColor());
    default:
        return nullptr;
    }
}

tv::TVImagePtr ImageForOptions(MessageStatusIndicatorOptions options, bool mini) {
    // Asked for on each call, so a changed answer leads to another cache entry and not to a stale
    // picture.
    const bool shape = MFFlagStyleIsShape(false);
    static std::mutex lock;
    static std::map<std::tuple<MessageStatusIndicatorOptions, bool, bool>, tv::TVImagePtr> images;
    // Held while the picture is made, so two threads cannot both make the same one. The mutex is
    // not recursive: nothing called from makeImageForOptions may come back into this function.
    std::lock_guard guard(lock);
    auto key = std::make_tuple(options, mini, shape);
    auto it = images.find(key);
    // A null result is stored too, so a combination without a picture is tried once, though the
    // notice below is logged on each request.
    if (it == images.end()) it = images.emplace(key, makeImageForOptions(options, mini, shape)).first;
    if (!it->second)
        logger().notice("#Warning %s: No image pair for options %lu",
                     "TVImage *ImageForOptions(MessageStatusIndicatorOptions, BOOL)",
                     static_cast<unsigned long>(options));
    return it->second;
}

} // namespace

// Decides whether a new option may push out one already placed. Options earlier in the order give
// way first: a new attachment evicts a placed reply, but a new reply does not evict a placed
// attachment, because the reply's entry is passed, and seen set, before the attachment's is
// reached.
bool OptionShouldEvictOption(MessageStatusIndicatorOptions newOption, MessageStatusIndicatorOptions placedOption) {
    if ((newOption & placedOption) != 0) MFProgrammingError("0 == (option1 & option2)");
    static constexpr MessageStatusIndicatorOptions kEvictionOrder[] = {
        MessageStatusIndicatorOptionReplied | MessageStatusIndicatorOptionForwarded,
        MessageStatusIndicatorOptionAttachment};
    bool seen = false;
    for (auto entry : kEvictionOrder) {
        if (newOption & entry) seen = true;
        // Testing the new option first makes options of the same entry equal: forwarded does not
        // evict replied.
        if (placedOption & entry) return !seen;
    }
    // A placed option outside the order, such as unread or VIP, is not evicted.
    return false;
}

// ---- MessageStatusIndicatorManager ----

tv::TVImagePtr MessageStatusIndicatorManager::dotIndicatorImage() {
    // Loaded on first use and kept untinted; callers make their own coloured picture from it.
    static const auto image = settingsImage("MFStandaloneIndicatorDot", kDotSize);
    return image;
}
tv::TVImagePtr MessageStatusIndicatorManager::miniDotIndicatorImage() {
    static const auto image = settingsImage("MFMiniStandaloneIndicatorDot", kMiniDotSize);
    return image;
}
tv::TVImagePtr MessageStatusIndicatorManager::flagShapeImage() {
    static const auto image = settingsImage("list-flag", kSymbolSize);
    return image;
}
tv::TVImagePtr MessageStatusIndicatorManager::miniFlagShapeImage() {
    static const auto image = settingsImage("MFMiniFlagIndicator", kMiniSymbolSize);
    return image;
}

tv::TVImagePtr MessageStatusIndicatorManager::unreadFlaggedImageWithUnreadColorFlaggedColorMini(
    const tv::TVColor& unread, const tv::TVColor& flagged, bool mini) {
    auto dot = mini ? settingsImage("MFMiniIndicatorDot", kMiniDotSize)
                    : tv::TVImage::imageNamed("TVImageNameIndicatorDot", kDotSize);
    auto ring = mini ? settingsImage("MFMiniIndicatorRing", kMiniRingSize)
                     : tv::TVImage::imageNamed("TVImageNameIndicatorRing", kRingSize);
    // Half a picture is not used: without either part the result is null.
    if (!dot || !ring) return nullptr;
    // Each part is coloured before they are joined, since a flat tint over the joined picture
    // would give both the same colour.
    dot = dot->_flatImageWithColor(unread);
    ring = ring->_flatImageWithColor(flagged);
    const tv::TVSize r = ring->size(), d = dot->size();
    // The result takes the ring's size with the dot centred in it; a dot of 10 in a ring of 12
    // starts at (1, 1).
    return tv::TVImage::imageWithParts(
        mini ? "MFMiniUnreadFlaggedIndicator" : "MFUnreadFlaggedIndicator", r,
        {{ring, tv::TVRect({0, 0}, r)}, {dot, tv::TVRect({(r.width - d.width) / 2, (r.height - d.height) / 2}, d)}});
}

// Builds the options from two separate flag words. Message flags of 17 (bits 0 and 4) with
// conversation flags of 1 give flagged and notify. Replied, forwarded and attachment are not
// derived here.
MessageStatusIndicatorOptions MessageStatusIndicatorManager::statusIndicatorOptionsForMessageFlagsConversationFlags(
    uint64_t messageFlags, uint64_t conversationFlags) {
    MessageStatusIndicatorOptions o = 0;
    // This bit works in reverse: a clear bit 0 means unread, so message flags of 0 give the unread
    // option.
    if ((messageFlags & 1) == 0) o |= MessageStatusIndicatorOptionUnread;
    if (messageFlags & (1ULL << 24)) o |= MessageStatusIndicatorOptionVIP;
    if (messageFlags & (1ULL << 4)) o |= MessageStatusIndicatorOptionFlagged;
    if (conversationFlags & 1) o |= MessageStatusIndicatorOptionNotify;
    if (conversationFlags & 2) o |= MessageStatusIndicatorOptionMute;
    return o;
}

// Changes only the given bits; options disabled by earlier calls stay as they were.
void MessageStatusIndicatorManager::_setIndicatorOptionsDisabled(MessageStatusIndicatorOptions options, bool disabled) {
    if (disabled) disabledIndicatorOptions_ |= options;
    else disabledIndicatorOptions_ &= ~options;
}

bool MessageStatusIndicatorManager::_indicatorOptionsAreDisabled(MessageStatusIndicatorOptions options) const {
    // True only if all the given bits are disabled: with 5 disabled, asking for 1 or 5 gives true
    // and asking for 33 gives false. Asking for 0 gives true.
    return (disabledIndicatorOptions_ & options) == options;
}

// The options must be a combination that has a picture; they are not limited to the effective
// ones, unlike in the mask variant below.
tv::TVImagePtr MessageStatusIndicatorManager::statusIndicatorImageWithOptions(MessageStatusIndicatorOptions options) const {
    return ImageForOptions(options, useMiniIcons_);
}

tv::TVImagePtr MessageStatusIndicatorManager::statusIndicatorImageWithOptionsMask(MessageStatusIndicatorOptions mask) const {
    // Keeps only the bits of the mask that are in effect, so one mask can lead to different
    // pictures: a mask of 5 may ask for 1, 4 or 5.
    MessageStatusIndicatorOptions m = mask & effectiveIndicatorOptions();
    if (m == 0) return nullptr;
    return statusIndicatorImageWithOptions(m);
}

// ---- MessageViewStatusIndicatorManager ----

std::vector<MessageStatusIndicatorOptions> MessageViewStatusIndicatorManager::tiers() {
    // The order is the order of the views. Here bits 1 and 4 have a tier each and can show two
    // pictures side by side; in the other style the mask 5 joins them into one.
    if (MFFlagStyleIsShape(false)) return {1, 4, 32, 8, 16, 64, 128};
    return {5, 32, 8, 16, 64, 128};
}

void MessageViewStatusIndicatorManager::updateImageViews() {
    // Hides the whole pool first, so views left from a longer earlier row do not stay visible.
    for (auto& view : statusIndicatorImageViews_) view->setHidden(true);
    const auto effective = effectiveIndicatorOptions();
    if (effective == 0) return;
    uint64_t i = 0;
    // Each tier that meets the effective options takes the next view. Effective options of 36 (4
    // and 32) fill view 0 from the tier holding 4 and view 1 from the tier 32, in either flag
    // style.
    for (auto mask : tiers()) {
        if ((mask & effective) == 0) continue;
        auto image = statusIndicatorImageWithOptionsMask(mask);
        // The index is at most the pool's size, so adding one view is enough. Views are reused on
        // later updates, and one handed out earlier may then show another picture.
        if (i == statusIndicatorImageViews_.size()) statusIndicatorImageViews_.push_back(std::make_shared<tv::TVImageView>());
        auto& view = statusIndicatorImageViews_[i];
        view->setHidden(false);
        view->setImage(image);
        // A tier without a picture still takes up a view, with zero size.
        tv::TVSize s = image ? image->size() : tv::TVSize{0, 0};
        // Only the size is set here; the origin is kept, so placing the views is left to their
        // user.
        view->setFrame(tv::TVRect(view->frame().origin, s));
        i += 1;
    }
    statusIndicatorImageViewsSize_ = i;
}

std::vector<tv::TVImageViewPtr> MessageViewStatusIndicatorManager::statusIndicatorImageViews() const {
    // The pool may hold more views than were last filled; only the leading ones are returned, and
    // the limit keeps the range within the vector.
    size_t n = std::min<size_t>(statusIndicatorImageViewsSize_, statusIndicatorImageViews_.size());
    return {statusIndicatorImageViews_.begin(), statusIndicatorImageViews_.begin() + static_cast<long>(n)};
}

} // namespace tessel::quillon
