// The rounded-rectangle background a search field draws behind its text.
// It keeps a drawn image (fill and stroke), rebuilt by `updateView` from the
// colour hooks that subclasses may answer differently. Main thread only.
#pragma once

#include <optional>
#include <string>

#include "platform/touchviews/tv_view.h"

namespace tessel::tv {

class TVTextFieldRoundedRectBackgroundView : public TVView {
public:
    TVTextFieldRoundedRectBackgroundView() = default;
    // `active` is the field's enabled state the colours are for.
    TVTextFieldRoundedRectBackgroundView(const TVRect& frame, bool active);
    std::string className() const override { return "TVTextFieldRoundedRectBackgroundView"; }
    void drawContent(TVGraphics& graphics) const override;

    bool isActive() const { return active_; }
    // Applies the state and redraws.
    virtual void setEnabledAnimated(bool enabled, bool animated);
    // Rebuilds the drawn image from the colour hooks.
    virtual void updateView();
    // Forgets the drawn image; nothing is drawn until the next update.
    void clearImage() { hasImage_ = false; }
    bool hasImage() const { return hasImage_; }
    std::optional<TVColor> drawnFillColor() const { return hasImage_ ? fill_ : std::nullopt; }
    std::optional<TVColor> drawnStrokeColor() const { return hasImage_ ? stroke_ : std::nullopt; }

    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double width) { lineWidth_ = width; }
    // The field's corner radius (the view's own, redrawn).
    virtual void setCornerRadius(double radius);
    bool hasFlexibleCornerRadius() const { return flexibleCornerRadius_; }
    void setHasFlexibleCornerRadius(bool flexible) { flexibleCornerRadius_ = flexible; }
    int64_t barStyle() const { return barStyle_; }
    virtual void setBarStyle(int64_t style) { barStyle_ = style; }
    // How the view's layer is composited over what lies below
    // ("overlayBlendMode", "plusD"); empty for normal.
    const std::string& compositingFilter() const { return compositingFilter_; }
    void setCompositingFilter(std::string filter) { compositingFilter_ = std::move(filter); }

    // Colour hooks: the argument is the active state.
    virtual std::optional<TVColor> _fillColor(bool active) const;
    virtual std::optional<TVColor> _strokeColor(bool active) const;

protected:
    void setActive_(bool active) { active_ = active; }

private:
    bool active_ = true, hasImage_ = false, flexibleCornerRadius_ = false;
    double lineWidth_ = 1;
    int64_t barStyle_ = 0;
    std::string compositingFilter_;
    std::optional<TVColor> fill_, stroke_;
};

inline constexpr const char* kTVFilterOverlayBlendMode = "overlayBlendMode";

} // namespace tessel::tv
