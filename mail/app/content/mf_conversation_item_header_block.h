// The participant header above an expanded message's body: the sender as
// tappable atoms, the avatar at the trailing edge, the date, the
// recipients caption with its "Details" toggle, optionally the subject,
// and the status icons in the leading margin. Display options choose the
// conversation look or the single-message look (where the details follow
// a remembered preference). Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/content/mf_address_atom_status_manager.h"
#include "mail/app/content/mf_conversation_item_header_parts.h"
#include "mail/app/content/mf_message_header_view.h"
#include "mail/app/content/mf_expandable_caption_view.h"
#include "mail/app/content/mf_header_atom_list.h"
#include "mail/app/content/message_status_indicators.h"
#include "platform/composesheet/mf_message_loading_context.h"
#include "platform/touchviews/tv_date_label.h"
#include "platform/touchviews/tv_gesture_recognizer.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

// Display options (bits).
inline constexpr int64_t MFConversationItemHeaderBlockOptionConfigured = 0x1; // set by configuring owners, not read
inline constexpr int64_t MFConversationItemHeaderBlockOptionConversationLayout = 0x2;
inline constexpr int64_t MFConversationItemHeaderBlockOptionShowSubject = 0x4;
inline constexpr int64_t MFConversationItemHeaderBlockOptionSupressSubjectPrefix = 0x8;
inline constexpr int64_t MFConversationItemHeaderBlockOptionHideDetailsButton = 0x10;
inline constexpr int64_t MFConversationItemHeaderBlockOptionNeverExpandDetails = 0x20;

inline constexpr const char* kMFShowMessageHeaderDetailsKey = "ShowMessageHeaderDetails";

// The distances the block is laid out by, in points, as the content
// area's display metrics give them.
struct MFConversationItemHeaderMetrics {
    double topToSenderBaseline = 0;
    double topToSenderBaselineInConversation = 0;
    double baselineToBaselineSpacing = 0;
    double baselineToBaselineSpacingInConversation = 0;
    double recipientBaselineToFirstSeparator = 0;
    double recipientBaselineToFirstSeparatorInConversation = 0;
    double minHorizontalSpacing = 0;
    double avatarDiameter = 0;
    bool operator==(const MFConversationItemHeaderMetrics&) const = default;
};

class MFConversationItemHeaderBlock;

class MFConversationItemHeaderBlockDelegate {
public:
    virtual ~MFConversationItemHeaderBlockDelegate() = default;
    virtual tv::TVViewControllerPtr viewControllerForPresentationsFromConversationItemHeader(
        MFConversationItemHeaderBlock& block) = 0;
    virtual void conversationItemHeaderWasTapped(MFConversationItemHeaderBlock& block) = 0;
    virtual std::string conversationItemHeaderDisplayNameForEmailAddressAbbreviated(MFConversationItemHeaderBlock& block,
                                                                                   const std::string& address,
                                                                                   bool abbreviated) = 0;
    virtual void conversationItemHeaderDidSelectAddressAtomForSender(MFConversationItemHeaderBlock& block,
                                                                     tv::TVView& atom, bool forSender) {
        (void)block, (void)atom, (void)forSender;
    }
};

// The address-atom status manager of a loading context, made on the first
// request and kept with the context: every block showing the context shares it.
MFAddressAtomStatusManagerRef MFMessageLoadingContextAtomManager(const compose::MFMessageLoadingContextRef& context);

class MFConversationItemHeaderBlock : public MFMessageHeaderViewBlock,
                                      public MFExpandableCaptionViewDelegate,
                                      public tv::TVGestureRecognizerDelegate,
                                      public MFAddressAtomProvider {
public:
    MFConversationItemHeaderBlock() = default;
    // Builds the views (the block base's, then its own); reads
    // "ShowMessageHeaderDetails".
    void initWithFrameContactStore(const tv::TVRect& frame, MFConversationItemHeaderParts parts);
    static std::shared_ptr<MFConversationItemHeaderBlock> create(const tv::TVRect& frame, MFConversationItemHeaderParts parts);
    void createPrimaryViews() override;
    std::string className() const override { return "MFConversationItemHeaderBlock"; }

    MFConversationItemHeaderBlockDelegate* delegate() const { return delegate_; }
    void setDelegate(MFConversationItemHeaderBlockDelegate* delegate) { delegate_ = delegate; }

    // A null context clears the message (its parts stay as they were).
    void displayMessage(const compose::MFMessageLoadingContextRef& context) override;
    void prepareForReuse() override;

    int64_t displayOptions() const { return displayOptions_; }
    // Subject options without the conversation layout stop the program.
    void setDisplayOptions(int64_t options);
    void setMessageFlagsConversationFlags(uint64_t messageFlags, uint64_t conversationFlags) override;
    uint64_t displayedMessageFlags() const { return displayedMessageFlags_; }
    uint64_t displayedConversationFlags() const { return displayedConversationFlags_; }

    // The distances in use: the header view's display metrics, or those given here.
    const std::optional<MFConversationItemHeaderMetrics>& headerMetrics() const { return metrics_; }
    void setDisplayMetrics(const std::optional<MFConversationItemHeaderMetrics>& metrics);
    void setDisplayMetrics(MFMessageDisplayMetricsRef metrics) override;
    static MFConversationItemHeaderMetrics headerMetricsFromDisplayMetrics(const MFMessageDisplayMetrics& metrics);
    // The large-text state is read again (TouchViews has no trait for it).
    void traitCollectionDidChange(const tv::TVTraitCollection* previous) override;
    bool usingLargeTextLayout() const { return largeText_; }

    // The block's separator is always drawn; flush with the trailing edge in the conversation look.
    void setSeparatorIsHidden(bool hidden) override;
    void setSeparatorDrawsFlushWithTrailingEdge(bool flush) override;

    // The displayed lists: the sender's, then the caption's.
    void iterateDisplayedAtomListsWithBlock(const std::function<void(MFHeaderAtomList&)>& block) const;
    bool shouldDecorateAtomListWithSMIMEStatus(const MFHeaderAtomList& list) const { return &list == primaryAtomList_.get(); }
    // MFAddressAtomProvider: the same lists as the mail UI library's.
    void iterateDisplayedAtomListsWithBlock(
        const std::function<void(const compose::MFModernLabelledAtomListRef&)>& block) override;
    bool shouldDecorateAtomListWithSMIMEStatus(const compose::MFModernLabelledAtomList& list) override;
    void setOtherSigners(const std::vector<std::string>& addresses) override;
    // The current loading context's manager (null without a context).
    MFAddressAtomStatusManagerRef atomManager() const;

    // MFExpandableCaptionViewDelegate.
    std::string expandableCaptionViewDisplayNameForEmailAddressAbbreviated(MFExpandableCaptionView& caption,
                                                                           const std::string& address,
                                                                           bool abbreviated) override;
    void expandableCaptionViewDidTapAtomForSender(MFExpandableCaptionView& caption, tv::TVView& atom,
                                                  bool forSender) override;
    void expandableCaptionViewWillBecomeExpandedWithAnimationCoordinator(
        MFExpandableCaptionView& caption, bool expanded, compose::MFSimpleAnimationCoordinator& coordinator) override;

    void _primaryAddressAtomWasTapped(tv::TVView& atom);
    tv::TVViewControllerPtr presentingViewControllerForAvatarView();
    bool gestureRecognizerShouldBegin(tv::TVGestureRecognizer& recognizer) override;
    void _tappedHeader();

    // The last "ShowMessageHeaderDetails" read or written in this process.
    static bool processShowDetailsValue();

    const MFHeaderAtomListRef& primaryAtomList() const { return primaryAtomList_; }
    const MFExpandableCaptionViewRef& captionView() const { return captionView_; }
    const std::shared_ptr<tv::TVDateLabel>& timestampLabel() const { return timestampLabel_; }
    const tv::TVLabelPtr& subjectTextView() const { return subjectTextView_; }
    const std::shared_ptr<MFBaselineAlignedStackView>& primaryStackView() const { return primaryStackView_; }
    const tv::TVViewPtr& avatarView() const { return avatarView_; }
    const std::shared_ptr<tv::TVTapGestureRecognizer>& tapRecognizer() const { return tapRecognizer_; }
    const MessageViewStatusIndicatorManager& statusIndicatorManager() const { return indicators_; }
    std::vector<tv::TVImageViewPtr> statusIndicatorViews() const { return indicators_.statusIndicatorImageViews(); }
    tv::TVRect statusIndicatorLayoutGuideFrame() const;
    bool showDetailsPreference() const { return showDetails_; }

    void layoutSubviews() override;
    tv::TVSize sizeThatFits(tv::TVSize size) const override;

private:
    bool conversationLayout() const { return displayOptions_ & MFConversationItemHeaderBlockOptionConversationLayout; }
    bool savesDetailsPreference() const;
    bool _shouldDisplaySubjectWhenExpanded() const;
    std::string subjectText() const;
    void _updateStyle();
    void _updateFonts();
    void _updateSubviewConstraints();
    void _updateSubjectVisibility();
    void _setUpSubjectTextView();
    void _updateSubjectText();
    void _updateStackViewSpacing();
    void _updateStatusIndicators();
    void _layoutStatusIndicatorsInRect(const tv::TVRect& rect);
    void setSenderDodgesAvatar(bool avatar);
    void insertArranged(const tv::TVViewPtr& view, size_t index);
    void removeArranged(const tv::TVView* view);
    double stackSpacing() const;
    double senderFirstBaseline() const;
    double layoutContent(double width, bool apply);

    MFConversationItemHeaderBlockDelegate* delegate_ = nullptr;
    MFConversationItemHeaderParts parts_;
    std::optional<MFConversationItemHeaderMetrics> metrics_;
    int64_t displayOptions_ = 0;
    uint64_t displayedMessageFlags_ = 0, displayedConversationFlags_ = 0;
    bool flagsShown_ = false;
    bool largeText_ = false;
    bool showDetails_ = false;
    MFHeaderAtomListRef primaryAtomList_;
    tv::TVLabelPtr subjectTextView_;
    std::shared_ptr<tv::TVDateLabel> timestampLabel_;
    std::shared_ptr<MFBaselineAlignedStackView> primaryStackView_;
    // The stack's order (the block places the views by their baselines).
    std::vector<tv::TVViewPtr> arranged_;
    MFExpandableCaptionViewRef captionView_;
    tv::TVViewPtr avatarView_;
    MessageViewStatusIndicatorManager indicators_;
    std::shared_ptr<tv::TVTapGestureRecognizer> tapRecognizer_;
};
using MFConversationItemHeaderBlockRef = std::shared_ptr<MFConversationItemHeaderBlock>;

} // namespace tessel::quillon
