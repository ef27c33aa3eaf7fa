// The labelled atom list the message header shows ("From:", "To:" and one
// tappable address atom per address), over ComposeSheet's address atoms:
// the label, then the atoms in a row, wrapping onto more lines as the width
// asks (one a line in separator style 1). Main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mail/app/content/mf_header_atom_list.h"
#include "platform/composesheet/mf_address_atom.h"
#include "platform/touchviews/tv_gesture_recognizer.h"

namespace tessel::quillon {

class MFHeaderLabelledAtomList : public MFHeaderAtomList {
public:
    MFHeaderLabelledAtomList(std::string label, std::string title);
    // The maker the header block and the caption take.
    static MFHeaderAtomListMaker maker();
    std::string className() const override { return "MFHeaderLabelledAtomList"; }
    std::string dumpText() const override { return label_->text(); }
    const std::string& title() const { return title_; }

    void setAddressesWithCompletion(std::vector<std::string> addresses, Completion completion) override;
    std::vector<std::string> addresses() const override { return addresses_; }
    size_t atomCount() const override { return atoms_.size(); }
    const std::vector<compose::MFModernAddressAtomRef>& atoms() const { return atoms_; }
    void setAtomAction(AtomAction action) override { action_ = std::move(action); }
    bool isAtomView(const tv::TVView& view) const override;
    void setOverrideFont(tv::TVFont font) override;
    void setLineSpacing(double spacing) override;
    void setViewsToDodge(std::vector<std::weak_ptr<tv::TVView>> views) override;
    bool isLabelHidden() const override { return label_->isHidden(); }
    void setLabelHidden(bool hidden) override;
    int64_t atomSeparatorStyle() const override { return separatorStyle_; }
    void setAtomSeparatorStyle(int64_t style) override;
    void setAtomsPrimary(bool primary) override;
    void crossFadeLabelVisibilityAtomSeparatorStyleWithAnimationCoordinator(
        bool labelVisible, int64_t separatorStyle, compose::MFSimpleAnimationCoordinator& coordinator) override;
    tv::TVFont labelFont() const override { return font_; }
    compose::MFModernLabelledAtomListRef atomStatusList() const override { return statusList_; }
    // The text an atom shows: its name with its VIP and signature marks.
    static std::string atomText(const compose::MFModernAddressAtom& atom);

    // A tap on the atom at `index` (what its recognizer runs).
    void atomWasTapped(size_t index);

    tv::TVSize intrinsicContentSize() const override { return {-1, -1}; }
    tv::TVSize sizeThatFits(tv::TVSize size) const override;
    void layoutSubviews() override;

private:
    struct Placement {
        std::vector<tv::TVRect> atoms, separators;
        double height = 0;
    };
    Placement place_(double width) const;
    double labelWidth_() const;
    double dodgeLimit_(double width) const;
    void restyle_();

    std::string title_;
    tv::TVLabelPtr label_;
    std::vector<std::string> addresses_;
    std::vector<compose::MFModernAddressAtomRef> atoms_;
    compose::MFModernLabelledAtomListRef statusList_;
    std::vector<tv::TVLabelPtr> atomLabels_, separators_;
    std::vector<std::shared_ptr<tv::TVTapGestureRecognizer>> recognizers_;
    std::vector<std::weak_ptr<tv::TVView>> dodged_;
    AtomAction action_;
    tv::TVFont font_ = tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Footnote);
    double lineSpacing_ = 0;
    int64_t separatorStyle_ = 0;
    bool primary_ = false;
};

} // namespace tessel::quillon
