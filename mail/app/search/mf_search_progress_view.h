// Tells the user a search still runs: a grey word centred in the view and
// three characters trailing it that appear one after the other and vanish
// together, over and over. The view fades in and out as a whole and runs
// the characters' animation only while shown. TouchViews views carry no
// layers, so each character label has a LayerAnimator layer of its own,
// whose opacity the animation moves. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/layeranimator/keyframe_animation.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::quillon {

// The characters' animation, under this key on each character's layer.
inline constexpr const char* kMFSearchProgressCharacterAnimationKey = "MFSearchProgressCharacterAnimation";
inline constexpr double kMFSearchProgressFadeDuration = 0.15;

class MFSearchProgressView : public tv::TVView {
public:
    // Builds the labels; the view starts fully transparent.
    static std::shared_ptr<MFSearchProgressView> initWithFrame(const tv::TVRect& frame);
    using tv::TVView::TVView;
    ~MFSearchProgressView() override;
    std::string className() const override { return "MFSearchProgressView"; }

    bool isAnimating() const { return animating_; }
    void setAnimating(bool animating) { setAnimatingFade(animating, true); }
    void setAnimatingFade(bool animating, bool fade);
    // Gives every label the searching font of the current text size.
    void invalidateLayout();

    const tv::TVStackViewPtr& stackView() const { return stackView_; }
    const std::vector<tv::TVLabelPtr>& characterLabels() const { return characterLabels_; }
    const tv::TVLabelPtr& searchingLabel() const { return searchingLabel_; }
    // The layer of each character label, in order.
    const std::vector<std::shared_ptr<layers::Layer>>& characterLayers() const { return characterLayers_; }

    static tv::TVFont searchingFont();
    // The cycle the characters repeat, with the drag coefficient applied.
    static double characterCycleDuration(size_t characterCount);
    // The key frames of character `index` in a cycle of `cycle` seconds.
    static std::vector<layers::Keyframe> characterKeyframes(size_t index, double cycle);

    void layoutSubviews() override;

private:
    void _setupLabels();
    tv::TVLabelPtr _newProgressLabelWithText(const std::string& text) const;
    void _startCharacterAnimation();
    void _endCharacterAnimation();
    void setCharacterAlpha_(size_t index, double alpha);

    bool animating_ = false;
    // Counts the show and hide changes; only the latest one's follow-up acts.
    uint64_t change_ = 0;
    tv::TVStackViewPtr stackView_;
    tv::TVLabelPtr searchingLabel_;
    std::vector<tv::TVLabelPtr> characterLabels_;
    std::vector<std::shared_ptr<layers::Layer>> characterLayers_;
};

} // namespace tessel::quillon
