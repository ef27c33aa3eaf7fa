// TVActivityIndicatorView: the spinning "working" indicator, twelve spokes
// fading round the circle. Nothing spins headlessly: the spokes are drawn
// at rest, and the view keeps whether it is animating, which the dumps show.
#pragma once

#include <memory>
#include <string>

#include "platform/touchviews/tv_view.h"

namespace tessel::tv {

enum class TVActivityIndicatorViewStyle { WhiteLarge = 0, White = 1, Gray = 2 };

class TVActivityIndicatorView : public TVView {
public:
    explicit TVActivityIndicatorView(TVActivityIndicatorViewStyle style = TVActivityIndicatorViewStyle::White);
    std::string className() const override { return "TVActivityIndicatorView"; }
    std::string dumpText() const override { return animating_ ? "animating" : "stopped"; }

    TVActivityIndicatorViewStyle activityIndicatorViewStyle() const { return style_; }
    // 37 points square for the large style, 20 otherwise.
    TVSize sizeThatFits(TVSize size) const override;
    TVSize intrinsicContentSize() const override { return sizeThatFits({0, 0}); }

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    // On by default: the view is hidden while it is not animating.
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool hides);

protected:
    void drawContent(TVGraphics& graphics) const override;

private:
    TVActivityIndicatorViewStyle style_;
    bool animating_ = false;
    bool hidesWhenStopped_ = true;
};
using TVActivityIndicatorViewPtr = std::shared_ptr<TVActivityIndicatorView>;

} // namespace tessel::tv
