// A labelled atom list for the header tests: its label and one label per
// address in a column, every call recorded, the completion run at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mail/app/content/mf_header_atom_list.h"

namespace tessel::quillon::testing {

// Keeps real labels as subviews, so that header tests can measure frames and tap atoms, and
// exposes counters and the last values it was given.
class StandInAtomList : public MFHeaderAtomList {
public:
    // The label is created here but joins the view only in maker(), which has a finished object to
    // add it to. A list constructed directly has its label outside the view tree.
    StandInAtomList(std::string label, std::string title) : title_(std::move(title)) {
        label_ = std::make_shared<tv::TVLabel>();
        label_->setText(std::move(label));
        label_->setTextColor(tv::TVColor::grayColor());
        label_->setFont(font_);
    }
    // The vector is captured as a plain pointer and must outlive the maker. It shares ownership of
    // each list, so a test can still inspect one that its header has dropped.
    static MFHeaderAtomListMaker maker(std::vector<std::shared_ptr<StandInAtomList>>* made = nullptr) {
        return [made](const std::string& label, const std::string& title) {
            auto list = std::make_shared<StandInAtomList>(label, title);
            list->addSubview(list->label_);
            if (made) made->push_back(list);
            return list;
        };
    }

    std::string className() const override { return "StandInAtomList"; }
    std::string dumpText() const override { return label_->text(); }
    const std::string& title() const { return title_; }

    // Old atoms leave the view before their pointers are cleared; otherwise the view would go on
    // showing them. The completion may be empty, and it runs before this method returns and before
    // any new layout, so the atoms have no frames yet when it is called.
    void setAddressesWithCompletion(std::vector<std::string> addresses, Completion completion) override {
        for (auto& atom : atoms_) atom->removeFromSuperview();
        atoms_.clear();
        addresses_ = std::move(addresses);
        for (const auto& address : addresses_) {
            auto atom = std::make_shared<tv::TVLabel>();
            atom->setText(address);
            atom->setFont(font_);
            atom->setTextColor(tv::TVColor::systemBlueColor());
            atoms_.push_back(atom);
            addSubview(atom);
        }
        setNeedsLayout();
        if (completion) completion(*this);
    }
    std::vector<std::string> addresses() const override { return addresses_; }
    size_t atomCount() const override { return atoms_.size(); }
    void setAtomAction(AtomAction action) override { action_ = std::move(action); }
    // A touch may land on something inside an atom, so descendants count as well as the atom
    // itself. The list's own label does not.
    bool isAtomView(const tv::TVView& view) const override {
        for (const auto& atom : atoms_)
            if (&view == atom.get() || view.isDescendantOfView(atom.get())) return true;
        return false;
    }
    void setOverrideFont(tv::TVFont font) override {
        // The font is kept as well as applied, so atoms created by a later address change use it
        // too.
        font_ = font;
        label_->setFont(font);
        for (auto& atom : atoms_) atom->setFont(font);
        ++fontChanges;
    }
    void setLineSpacing(double spacing) override { lineSpacing = spacing; }
    // The siblings are held weakly: the list does not keep them alive, and layout skips any that
    // are gone.
    void setViewsToDodge(std::vector<std::weak_ptr<tv::TVView>> views) override { dodged = std::move(views); }
    bool isLabelHidden() const override { return label_->isHidden(); }
    void setLabelHidden(bool hidden) override {
        label_->setHidden(hidden);
        setNeedsLayout();
    }
    int64_t atomSeparatorStyle() const override { return separatorStyle_; }
    void setAtomSeparatorStyle(int64_t style) override { separatorStyle_ = style; }
    void setAtomsPrimary(bool primary) override { primary_ = primary; }
    bool atomsPrimary() const { return primary_; }
    void crossFadeLabelVisibilityAtomSeparatorStyleWithAnimationCoordinator(
        bool labelVisible, int64_t separatorStyle, compose::MFSimpleAnimationCoordinator& coordinator) override {
        ++crossFades;
        // The call is counted at once, but label and separator change only when the coordinator
        // runs this block. It captures the list by plain pointer, so the list must still exist
        // then.
        coordinator.addAnimations([this, labelVisible, separatorStyle] {
            setLabelHidden(!labelVisible);
            setAtomSeparatorStyle(separatorStyle);
        });
    }
    tv::TVFont labelFont() const override { return label_->font(); }

    void tapAtom(size_t index) {
        // Does nothing when no action is set or the index is past the last atom.
        if (action_ && index < atoms_.size()) action_(*atoms_[index]);
    }
    const std::vector<tv::TVLabelPtr>& atomViews() const { return atoms_; }

    // One atom a line, `lineSpacing` baseline to baseline (at least a line).
    double pitch() const { return std::max(font_.lineHeight(), lineSpacing); }
    // Includes a gap of 4 after the label, so a label 30 wide takes 34. A hidden label takes
    // neither width nor gap, and the atoms move to the left edge.
    double labelWidth() const { return label_->isHidden() ? 0 : label_->sizeThatFits({0, 0}).width + 4; }
    tv::TVSize intrinsicContentSize() const override {
        // An empty list still counts as one row, so the header does not collapse. With a line
        // height of 16 and a spacing of 20, three atoms need 16 + 20 * 2 = 56; with a spacing of 0
        // the pitch is the line height and they need 48.
        const double rows = double(std::max<size_t>(1, atoms_.size()));
        return {labelWidth() + widest(), font_.lineHeight() + pitch() * (rows - 1)};
    }
    void layoutSubviews() override {
        const double line = font_.lineHeight();
        // The gap is taken off again for the frame. For a hidden label this would be 0 - 4, so it
        // is held at 0.
        label_->setFrame({0, 0, std::max(0.0, labelWidth() - 4), line});
        // Atoms stop before the first dodged sibling that lies on their line.
        double right = bounds().size.width;
        for (const auto& weak : dodged)
            if (auto view = weak.lock(); view && view->superview() && superview()) {
                // The sibling's rectangle is brought into this list's coordinates, where it can be
                // compared with the label and the line. That needs both views in a view tree,
                // hence the checks above.
                const tv::TVRect r = view->convertRectToView(view->bounds(), this);
                // A sibling counts only if it overlaps the band from 0 to one line height and
                // starts to the right of the label. In a list 300 wide, one starting at 250 moves
                // the right edge to 246, and with several the leftmost wins.
                if (r.maxY() > 0 && r.minY() < line && r.minX() > labelWidth()) right = std::min(right, r.minX() - 4);
            }
        double y = 0;
        for (auto& atom : atoms_) {
            // If the dodged sibling leaves no room, the width is held at 0 and does not turn
            // negative.
            atom->setFrame({labelWidth(), y, std::max(0.0, right - labelWidth()), line});
            y += pitch();
        }
    }

    // These four are public so that tests can read what the header asked for.
    std::vector<std::weak_ptr<tv::TVView>> dodged;
    double lineSpacing = 0;
    int fontChanges = 0;
    int crossFades = 0;

private:
    double widest() const {
        // Stays 0 without atoms, so the intrinsic width is then that of the label alone.
        double w = 0;
        for (const auto& atom : atoms_) w = std::max(w, atom->sizeThatFits({0, 0}).width);
        return w;
    }
    tv::TVLabelPtr label_;
    std::string title_;
    std::vector<std::string> addresses_;
    std::vector<tv::TVLabelPtr> atoms_;
    AtomAction action_;
    tv::TVFont font_ = tv::TVFont::preferredFontForTextStyle(tv::TVFontTextStyle::Footnote);
    int64_t separatorStyle_ = 0;
    bool primary_ = false;
};

} // namespace tessel::quillon::testing
