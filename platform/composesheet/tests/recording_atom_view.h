// A token view for tests of token text views: a fixed size, a grey plate,
// and what the text view last told it.
#pragma once

#include "platform/composesheet/mf_atom_text_view.h"

namespace tessel::compose::testing {

class RecordingAtomView : public tv::TVView, public MFAtomTextViewAtomLayout {
public:
    explicit RecordingAtomView(tv::TVSize size = {60, 22}) : size_(size) {}
    bool isEnabled() const override { return enabled; }
    void setEnabledAnimated(bool e, bool) override { enabled = e; }
    int64_t selectionStyle() const override { return style; }
    void setSelectionStyleAnimated(int64_t s, bool) override { style = s; }
    tv::TVRect selectionBounds() const override { return bounds(); }
    tv::TVSize intrinsicContentSize() const override { return size_; }
    std::optional<tv::TVColor> drawnBackgroundColor() const override { return tv::TVColor::grayColor(); }
    bool enabled = false;
    int64_t style = -1;

private:
    tv::TVSize size_;
};

} // namespace tessel::compose::testing
