// The recipients line of a message header with its "Details" toggle:
// closed, one summary line; open, labelled lists of address atoms (To,
// Cc, Bcc, other signers, each only when not empty) and, when the owner
// asks, the full date, in the summary line's place. The delegate hears
// before every change, with a coordinator, so it can animate in step.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/content/mf_expandable_caption_view_detail_toggle_button.h"
#include "mail/app/content/mf_header_atom_list.h"
#include "platform/composesheet/mf_caption_label.h"
#include "platform/composesheet/mf_simple_animation_coordinator.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::quillon {

inline constexpr const char* kMFFromAtomsKey = "FromAtomsKey";
inline constexpr const char* kMFToAtomsKey = "ToAtomsKey";
inline constexpr const char* kMFCcAtomsKey = "CcAtomsKey";
inline constexpr const char* kMFBccAtomsKey = "BccAtomsKey";
inline constexpr const char* kMFOtherSignersAtomsKey = "OtherSignersAtomsKey";

// The spring every opening and closing runs with (0.35 s in single precision).
inline constexpr double kMFExpandableCaptionAnimationDuration = 0.3499999940395355;

// Whether the message header parts lay out right to left: the window's
// choice (the application's), else the view's traits.
bool MFHeaderPrefersRightToLeft(const tv::TVView& view);
// A value on the main screen's pixels.
double MFHeaderRoundToPixels(double value);

// Where a header view's first and last baselines lie below its top, at `height`.
struct MFViewBaselines {
    double first = 0, last = 0;
};
MFViewBaselines MFBaselinesOfView(const tv::TVView& view, double height);
// A view's height at `width`: a label's wrapped text, else its intrinsic height.
double MFHeaderViewHeight(const tv::TVView& view, double width);

// The headers' baseline-aligned column: its owner places the arranged views
// baseline to baseline (TouchViews stacks lay out by frames).
class MFBaselineAlignedStackView : public tv::TVStackView {
public:
    std::string className() const override { return "TVStackView"; }
    void layoutSubviews() override {}
    // Places (when `apply`) the shown arranged views from `firstBaseline`
    // down, each first baseline `spacing` below the last baseline above,
    // `width` wide; answers the bottom of the last one.
    double placeArrangedSubviews(double firstBaseline, double spacing, double width, bool apply) const;
};
std::shared_ptr<MFBaselineAlignedStackView> MFMakeBaselineAlignedStackView();

class MFExpandableCaptionView;

class MFExpandableCaptionViewDelegate {
public:
    virtual ~MFExpandableCaptionViewDelegate() = default;
    virtual std::string expandableCaptionViewDisplayNameForEmailAddressAbbreviated(MFExpandableCaptionView& caption,
                                                                                   const std::string& address,
                                                                                   bool abbreviated) = 0;
    virtual void expandableCaptionViewWillBecomeExpandedWithAnimationCoordinator(
        MFExpandableCaptionView& caption, bool expanded, compose::MFSimpleAnimationCoordinator& coordinator) {
        (void)caption, (void)expanded, (void)coordinator;
    }
    virtual void expandableCaptionViewDidTapAtomForSender(MFExpandableCaptionView& caption, tv::TVView& atom,
                                                          bool forSender) {
        (void)caption, (void)atom, (void)forSender;
    }
};

class MFExpandableCaptionView : public tv::TVView, public compose::MFCaptionLabelDataSource {
public:
    // Participant key → the display list of its addresses.
    using Participants = std::map<std::string, std::vector<std::string>>;

    MFExpandableCaptionView() = default;
    ~MFExpandableCaptionView() override;
    // Builds the views and follows the user's text size; `listMaker` makes
    // the atom lists of the open details.
    void initWithFrame(const tv::TVRect& frame, MFHeaderAtomListMaker listMaker);
    std::string className() const override { return "MFExpandableCaptionView"; }

    MFExpandableCaptionViewDelegate* delegate() const { return delegate_; }
    void setDelegate(MFExpandableCaptionViewDelegate* delegate) { delegate_ = delegate; }

    const Participants& participantDictionary() const { return participants_; }
    void setParticipants(const Participants& participants);
    void setOtherSigners(std::vector<std::string> signers);
    void reloadData();

    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded) { setExpandedAnimatedForce(expanded, false, false); }
    void setExpandedAnimatedForce(bool expanded, bool animated, bool force);

    bool hideDetailsButton() const { return hideDetailsButton_; }
    void setHideDetailsButton(bool hide) { hideDetailsButton_ = hide; }
    bool showsTimestampWhenExpanded() const { return showsTimestampWhenExpanded_; }
    void setShowsTimestampWhenExpanded(bool shows) { showsTimestampWhenExpanded_ = shows; }
    double listSpacing() const { return listSpacing_; }
    void setListSpacing(double spacing);
    // Seconds since the reference date; none for a message without a date.
    std::optional<double> dateSent() const { return dateSent_; }
    void setDateSent(std::optional<double> date) { dateSent_ = date; }
    const std::optional<tv::TVFont>& font() const { return font_; }
    void setFont(const tv::TVFont& font);

    // The labelled atom lists of the open details, in order (not the date).
    void iterateAtomListsWithBlock(const std::function<void(MFHeaderAtomList&)>& block) const;
    // Made on first use; the owner places it (beside the sender line, or in its stack with large text).
    const MFExpandableCaptionViewDetailToggleButtonRef& toggleButton();
    const MFExpandableCaptionViewDetailToggleButtonRef& toggleInfoButton() { return toggleButton(); }
    void _toggleButtonTapped();
    void _recipientAtomPressed(tv::TVView& atom);
    void _senderAtomPressed(tv::TVView& atom);

    // The text size changed (TouchViews posts no notification for it).
    void contentSizeCategoryDidChangeNotification();

    const compose::MFCaptionLabelRef& captionLabel() const { return captionLabel_; }
    const std::shared_ptr<MFBaselineAlignedStackView>& atomListStackView() const { return atomListStackView_; }
    const tv::TVLabelPtr& timestampLabel() const { return timestampLabel_; }
    const tv::TVLabelPtr& lastBaseLineDeceptionLabel() const { return lastBaseLineDeceptionLabel_; }

    // Distances from the caption's top to its first baseline (the summary
    // line's) and its last one (the summary line's when closed; the last
    // list's or the date's when open): what an enclosing stack aligns to.
    double firstBaselineOffset() const;
    double lastBaselineOffset() const;

    void layoutSubviews() override;
    tv::TVSize sizeThatFits(tv::TVSize size) const override;
    tv::TVSize intrinsicContentSize() const override { return sizeThatFits(bounds().size); }

    std::string captionLabelDisplayNameForEmailAddressAbbreviated(compose::MFCaptionLabel& label,
                                                                  const std::string& address,
                                                                  bool abbreviated) override;

private:
    uint64_t sizeObserver_ = 0;
    void _setRecipientDetailsVisible(bool visible);
    void _addAtomListForAddressesLabelTitleKey(const std::vector<std::string>& addresses, const std::string& label,
                                               const std::string& title, const std::string& key);
    void _reattachBottomConstraint();
    double stackHeight() const;
    double captionLabelWidth() const;
    std::vector<std::string> addressesForKey(const std::string& key) const;

    MFExpandableCaptionViewDelegate* delegate_ = nullptr;
    MFHeaderAtomListMaker listMaker_;
    Participants participants_;
    bool expanded_ = false;
    bool hideDetailsButton_ = false;
    bool showsTimestampWhenExpanded_ = false;
    double listSpacing_ = 0;
    std::optional<double> dateSent_;
    std::optional<tv::TVFont> font_;
    compose::MFCaptionLabelRef captionLabel_;
    MFExpandableCaptionViewDetailToggleButtonRef toggle_;
    std::shared_ptr<MFBaselineAlignedStackView> atomListStackView_;
    tv::TVLabelPtr timestampLabel_;
    tv::TVLabelPtr lastBaseLineDeceptionLabel_;
};
using MFExpandableCaptionViewRef = std::shared_ptr<MFExpandableCaptionView>;

// A label's first baseline below its top: its first line centred in the
// label's height as TouchViews draws it.
double MFLabelFirstBaselineOffset(const tv::TVLabel& label);


} // namespace tessel::quillon
