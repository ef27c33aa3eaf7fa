/*
 * Shows and hides a centred word whose trailing characters light up one by one. initWithFrame
 * builds the labels and a layer for each character; setAnimatingFade then moves the alpha of the
 * whole view, and its follow-up starts or ends the characters' loop once that change is over.
 * characterLabels_ and characterLayers_ run in parallel, so one index names the same character in
 * both. A change counter lets a late follow-up see that a newer change has replaced its own.
 */
#include "mail/app/search/mf_search_progress_view.h"

#include "mail/app/content/mf_baseline_stack_views.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/composesheet/mf_font_metric_cache.h"

namespace tessel::quillon {

namespace {

// Each character appears 0.4 s after the one before it, over 0.15 s; all
// vanish in the last 0.05 s of the cycle.
constexpr double kCharacterStep = 0.4;
constexpr double kCharacterAppear = 0.15;
constexpr double kCharactersVanish = 0.05;
constexpr size_t kCharacterCount = 3;

} // namespace

// Views have to be made here: the inherited constructor alone leaves stackView_ and
// searchingLabel_ null, and layoutSubviews and invalidateLayout rely on both.
std::shared_ptr<MFSearchProgressView> MFSearchProgressView::initWithFrame(const tv::TVRect& frame) {
    auto view = std::make_shared<MFSearchProgressView>(frame);
    view->_setupLabels();
    view->setAlpha(0);
    return view;
}

MFSearchProgressView::~MFSearchProgressView() { _endCharacterAnimation(); }

tv::TVFont MFSearchProgressView::searchingFont() {
    return compose::MFFontMetricCache::sharedFontMetricCache().cachedFontForKey(
        "MFSearchProgressView.searchingFont",
        [] { return tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Subheadline); });
}

tv::TVLabelPtr MFSearchProgressView::_newProgressLabelWithText(const std::string& text) const {
    auto label = std::make_shared<tv::TVLabel>();
    label->setTextColor(TVColorQuillon::systemGrayColor());
    label->setFont(searchingFont());
    label->setText(text);
    label->sizeToFit();
    return label;
}

// Each pass adds one label and one layer, which keeps the two vectors the same length; the other
// methods index both with one counter.
void MFSearchProgressView::_setupLabels() {
    stackView_ = mf_baselineAlignedHorizontalStackView();
    addSubview(stackView_);
    searchingLabel_ = _newProgressLabelWithText(MFLocalizedString("SEARCHING"));
    stackView_->addArrangedSubview(searchingLabel_);
    for (size_t i = 0; i < kCharacterCount; ++i) {
        auto label = _newProgressLabelWithText(MFLocalizedString("SEARCHING_ANIMATED_CHARACTER"));
        label->setAlpha(0);
        stackView_->addArrangedSubview(label);
        characterLabels_.push_back(label);
        auto layer = layers::LayerAnimator::shared().makeLayer();
        layer->setModelValue(layers::kOpacity, 0);
        characterLayers_.push_back(std::move(layer));
    }
}

// The stack is centred top to bottom; the word, not the stack, is centred
// across, so the characters trail it.
void MFSearchProgressView::layoutSubviews() {
    tv::TVView::layoutSubviews();
    double width = 0, height = 0;
    for (const auto& v : stackView_->arrangedSubviews()) {
        // A negative intrinsic width counts as zero, so it cannot shrink the sum.
        const tv::TVSize s = v->intrinsicContentSize();
        width += std::max(0.0, s.width);
        height = std::max(height, s.height);
    }
    const tv::TVRect b = bounds();
    const double word = std::max(0.0, searchingLabel_->intrinsicContentSize().width);
    // With bounds 200 wide, a word of 80 and three characters of 5, the stack starts at 100 - 40 =
    // 60 and is 95 wide: the word's middle falls on 100 and the characters run past it to 155.
    stackView_->setFrame({b.midX() - word / 2, b.midY() - height / 2, width, height});
    stackView_->layoutIfNeeded();
}

void MFSearchProgressView::invalidateLayout() {
    // The cache must be emptied first, or searchingFont would hand back the font kept for the old
    // text size.
    compose::MFFontMetricCache::sharedFontMetricCache().invalidate();
    const tv::TVFont font = searchingFont();
    for (const auto& v : stackView_->arrangedSubviews())
        if (auto label = std::dynamic_pointer_cast<tv::TVLabel>(v)) {
            label->setFont(font);
            label->sizeToFit();
        }
    stackView_->setNeedsLayout();
    setNeedsLayout();
}

// animating_ changes at once, so isAnimating tells where the view is heading, not what it shows
// yet. A call that asks for the current state does nothing, even while a fade is under way.
void MFSearchProgressView::setAnimatingFade(bool animating, bool fade) {
    if (animating == animating_) return;
    animating_ = animating;
    const double target = animating ? 1 : 0;
    auto change = [this, target] { setAlpha(target); };
    // An interrupted change still leaves the view where it was going,
    // unless a later change took over: the fade-in cut by a fade-out must
    // not show the view again.
    const uint64_t serial = ++change_;
    // If a show (serial 1) is followed by a hide (serial 2) before its fade ends, the show's
    // follow-up finds 1 != 2 and starts nothing; the hide's follow-up clears the characters.
    auto followUp = [this, target, animating, serial](bool finished) {
        if (serial != change_) return;
        if (!finished) setAlpha(target);
        if (animating) _startCharacterAnimation();
        else _endCharacterAnimation();
    };
    if (fade) {
        // The fade ends on the render loop, when the view may be gone.
        std::weak_ptr<tv::TVResponder> weak = shared_from_this();
        // followUp holds a plain pointer to the view, so the weak reference is tested before it
        // runs.
        tv::TVView::animateWithDuration(kMFSearchProgressFadeDuration, change, [weak, followUp](bool finished) {
            if (weak.lock()) followUp(finished);
        });
    } else {
        change();
        followUp(true);
    }
}

// One step more than there are characters leaves the last one a full step on screen before the
// vanishing: three give 4 * 0.4 + 0.05 = 1.65 s at a drag coefficient of 1.
double MFSearchProgressView::characterCycleDuration(size_t characterCount) {
    return (double(characterCount + 1) * kCharacterStep + kCharactersVanish) * tv::TVView::animationDragCoefficient();
}

std::vector<layers::Keyframe> MFSearchProgressView::characterKeyframes(size_t index, double cycle) {
    if (cycle <= 0) return {};
    // Times are fractions of the cycle. In 1.65 s, character 0 starts to appear at 0.4 / 1.65,
    // about 0.24, and character 2 at 1.2 / 1.65, about 0.73; both vanish from about 0.97 to the
    // end.
    return {
        {kCharacterStep * double(index + 1) / cycle, kCharacterAppear / cycle, 1},
        {1 - kCharactersVanish / cycle, kCharactersVanish / cycle, 0},
    };
}

void MFSearchProgressView::setCharacterAlpha_(size_t index, double alpha) {
    characterLabels_[index]->setAlpha(alpha);
    characterLayers_[index]->setModelValue(layers::kOpacity, alpha);
}

void MFSearchProgressView::_startCharacterAnimation() {
    for (size_t i = 0; i < characterLabels_.size(); ++i) setCharacterAlpha_(i, 0);
    // All characters share one cycle length, which is what makes them vanish together on every
    // repeat.
    const double cycle = characterCycleDuration(characterLabels_.size());
    for (size_t i = 0; i < characterLayers_.size(); ++i) {
        auto animation = std::make_shared<layers::KeyframeAnimation>(layers::kOpacity, 0, cycle, characterKeyframes(i, cycle));
        animation->repeatCount = layers::KeyframeAnimation::kRepeatForever;
        characterLayers_[i]->addAnimationForKey(animation, kMFSearchProgressCharacterAnimationKey);
    }
}

// The animation repeats forever, so it has to be removed explicitly. Opacity goes back to zero so
// that the next show begins with the word alone. Without labels, as in a view that was never set
// up, this does nothing.
void MFSearchProgressView::_endCharacterAnimation() {
    for (size_t i = 0; i < characterLabels_.size(); ++i) {
        characterLayers_[i]->removeAllAnimations();
        setCharacterAlpha_(i, 0);
    }
}

} // namespace tessel::quillon
