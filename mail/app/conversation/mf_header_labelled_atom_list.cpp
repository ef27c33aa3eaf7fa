/*
 * Shows a caption followed by tappable address atoms, wrapped over as many lines as the width
 * needs. Setting addresses rebuilds the atoms, their text labels and the separators, then hands
 * the atoms to the status list, whose change handler restyles them when marks or names change.
 * Setters store a value and request layout, some by way of a restyle. Measuring and layout both go
 * through the same placement routine, so the height reported for a width matches the frames set at
 * that width. The vectors of atoms and text labels run in parallel, with one separator fewer.
 */
#include "mail/app/conversation/mf_header_labelled_atom_list.h"

#include <algorithm>

#include "mail/app/model/tv_color_quillon.h"

namespace tessel::quillon {

namespace {

constexpr double kLabelGap = 4;
constexpr const char* kAtomSeparator = ", ";

} // namespace

MFHeaderLabelledAtomList::MFHeaderLabelledAtomList(std::string label, std::string title) : title_(std::move(title)) {
    statusList_ = std::make_shared<compose::MFModernLabelledAtomList>(title_, std::vector<compose::MFModernAddressAtomRef>{});
    // The status manager changes the atoms' marks and addresses through
    // the library's list; the names shown follow.
    statusList_->setAtomsDidChangeHandler([this] { restyle_(); });
    label_ = std::make_shared<tv::TVLabel>();
    label_->setText(std::move(label));
    label_->setTextColor(TVColorQuillon::mailSubtitleGrayColor());
    label_->setFont(font_);
}

// The caption is attached here, once make_shared has returned, and not in the constructor; a list
// built without the maker has no caption in its view tree.
MFHeaderAtomListMaker MFHeaderLabelledAtomList::maker() {
    return [](const std::string& label, const std::string& title) -> MFHeaderAtomListRef {
        auto list = std::make_shared<MFHeaderLabelledAtomList>(label, title);
        list->addSubview(list->label_);
        return list;
    };
}

// Replaces the whole row, with no reuse of old atoms. The completion runs before this returns,
// when texts are set but the new frames still wait for layout.
void MFHeaderLabelledAtomList::setAddressesWithCompletion(std::vector<std::string> addresses, Completion completion) {
    for (const auto& label : atomLabels_) label->removeFromSuperview();
    for (const auto& atom : atoms_) atom->removeFromSuperview();
    for (const auto& separator : separators_) separator->removeFromSuperview();
    atoms_.clear();
    atomLabels_.clear();
    separators_.clear();
    recognizers_.clear();
    addresses_ = std::move(addresses);
    std::weak_ptr<tv::TVView> weak = sharedView();
    for (size_t i = 0; i < addresses_.size(); ++i) {
        auto atom = std::make_shared<compose::MFModernAddressAtom>(addresses_[i]);
        auto text = std::make_shared<tv::TVLabel>();
        text->setLineBreakMode(tv::TVLineBreakMode::TruncatingTail);
        atom->addSubview(text);
        // The list keeps its recognizers, so a strong capture here would form a cycle. The index
        // stays valid because atoms and recognizers are replaced together.
        auto tap = std::make_shared<tv::TVTapGestureRecognizer>([weak, i](tv::TVGestureRecognizer&) {
            if (auto self = std::static_pointer_cast<MFHeaderLabelledAtomList>(weak.lock())) self->atomWasTapped(i);
        });
        atom->addGestureRecognizer(tap);
        addSubview(atom);
        atoms_.push_back(atom);
        atomLabels_.push_back(text);
        recognizers_.push_back(tap);
        if (i + 1 < addresses_.size()) {
            auto separator = std::make_shared<tv::TVLabel>();
            separator->setText(kAtomSeparator);
            addSubview(separator);
            separators_.push_back(separator);
        }
    }
    // Comes after the vectors are filled, so that a change report finds atoms and text labels in
    // step; the restyle then gives the still empty labels their text.
    statusList_->setAtoms(atoms_);
    restyle_();
    if (completion) completion(*this);
}

void MFHeaderLabelledAtomList::atomWasTapped(size_t index) {
    if (action_ && index < atoms_.size()) action_(*atoms_[index]);
}

bool MFHeaderLabelledAtomList::isAtomView(const tv::TVView& view) const {
    for (const auto& atom : atoms_)
        if (&view == atom.get() || view.isDescendantOfView(atom.get())) return true;
    return false;
}

void MFHeaderLabelledAtomList::setOverrideFont(tv::TVFont font) {
    font_ = font;
    restyle_();
}

void MFHeaderLabelledAtomList::setLineSpacing(double spacing) {
    lineSpacing_ = spacing;
    setNeedsLayout();
}

void MFHeaderLabelledAtomList::setViewsToDodge(std::vector<std::weak_ptr<tv::TVView>> views) {
    dodged_ = std::move(views);
    setNeedsLayout();
}

void MFHeaderLabelledAtomList::setLabelHidden(bool hidden) {
    label_->setHidden(hidden);
    setNeedsLayout();
}

void MFHeaderLabelledAtomList::setAtomSeparatorStyle(int64_t style) {
    separatorStyle_ = style;
    setNeedsLayout();
}

void MFHeaderLabelledAtomList::setAtomsPrimary(bool primary) {
    primary_ = primary;
    restyle_();
}

// The list is held weakly until the coordinator runs the block; if it is gone by then, nothing
// happens.
void MFHeaderLabelledAtomList::crossFadeLabelVisibilityAtomSeparatorStyleWithAnimationCoordinator(
    bool labelVisible, int64_t separatorStyle, compose::MFSimpleAnimationCoordinator& coordinator) {
    std::weak_ptr<tv::TVView> weak = sharedView();
    coordinator.addAnimations([weak, labelVisible, separatorStyle] {
        auto self = std::static_pointer_cast<MFHeaderLabelledAtomList>(weak.lock());
        if (!self) return;
        self->setLabelHidden(!labelVisible);
        self->setAtomSeparatorStyle(separatorStyle);
    });
}

std::string MFHeaderLabelledAtomList::atomText(const compose::MFModernAddressAtom& atom) {
    const int64_t options = atom.presentationOptions();
    std::string text = atom.displayString();
    if (options & compose::MFAtomPresentationOptionVIP) text = "\u2605 " + text;
    // Compares with the full mask, so a partial overlap of bits does not count as untrusted.
    // Untrusted wins over signed: a signed VIP "Ann" reads "★ Ann ✓", but with the untrusted bits
    // set it reads "★ Ann ⚠".
    if ((options & compose::MFAtomPresentationOptionUntrusted) == compose::MFAtomPresentationOptionUntrusted)
        text += " \u26a0";
    else if (options & compose::MFAtomPresentationOptionSigned)
        text += " \u2713";
    return text;
}

void MFHeaderLabelledAtomList::restyle_() {
    label_->setFont(font_);
    // The sender reads as a name; recipients as the tappable atoms they are.
    const tv::TVColor color = primary_ ? tv::TVColor::blackColor() : TVColorQuillon::mailInteractiveColor();
    for (size_t i = 0; i < atoms_.size(); ++i) {
        atomLabels_[i]->setFont(font_);
        atomLabels_[i]->setTextColor(color);
        atomLabels_[i]->setText(atomText(*atoms_[i]));
    }
    for (const auto& separator : separators_) {
        separator->setFont(font_);
        separator->setTextColor(TVColorQuillon::mailSubtitleGrayColor());
    }
    setNeedsLayout();
}

// Includes the gap after the caption, so this is also the x where each line of atoms starts; a
// hidden caption gives 0.
double MFHeaderLabelledAtomList::labelWidth_() const {
    return label_->isHidden() ? 0 : label_->sizeThatFits({0, 0}).width + kLabelGap;
}

double MFHeaderLabelledAtomList::dodgeLimit_(double width) const {
    double right = width;
    const double line = font_.lineHeight();
    for (const auto& weak : dodged_) {
        auto view = weak.lock();
        if (!view || !view->superview() || !superview() || view->isHidden() || view->alpha() == 0) continue;
        const tv::TVRect r = view->convertRectToView(view->bounds(), this);
        // Only views that overlap the first line and start right of the caption count, and the
        // leftmost one decides. With width 300 and a view at x 250, atoms must end by 246.
        if (r.maxY() > 0 && r.minY() < line && r.minX() > labelWidth_()) right = std::min(right, r.minX() - kLabelGap);
    }
    return right;
}

// Example with style 0, width 200, start 40, line height and pitch 20, separator 8 and atoms 100
// and 90 wide: the first atom takes 40 to 140 and its separator 140 to 148. Since 148 + 90 exceeds
// 200, the second goes to x 40, y 20, and the height is 40.
MFHeaderLabelledAtomList::Placement MFHeaderLabelledAtomList::place_(double width) const {
    Placement p;
    const double line = font_.lineHeight();
    // Line spacing is the distance between line tops, and has no effect below the font's line
    // height.
    const double pitch = std::max(line, lineSpacing_);
    const double start = labelWidth_();
    const double separatorWidth = separators_.empty() ? 0 : separators_.front()->sizeThatFits({0, 0}).width;
    double x = start, y = 0;
    // A width of zero or less means unlimited room, so only style 1 breaks lines then.
    double right = width > 0 ? dodgeLimit_(width) : 1e9;
    for (size_t i = 0; i < atoms_.size(); ++i) {
        const double natural = atomLabels_[i]->sizeThatFits({0, 0}).width;
        // The first atom never wraps, however narrow the line; it is cut short instead of leaving
        // an empty line above it.
        const bool newLine = i > 0 && (separatorStyle_ == 1 || x + natural > right);
        if (newLine) {
            x = start;
            y += pitch;
            // Dodged views narrow the first line only; later lines get the full width back.
            right = width > 0 ? width : 1e9;
        }
        const double w = std::max(0.0, std::min(natural, right - x));
        p.atoms.push_back({x, y, w, line});
        x += w;
        if (i + 1 < atoms_.size()) {
            // A separator rectangle is stored even when separators are not shown, because layout
            // reads them by index. Styles other than 0 leave half a separator's width as spacing.
            p.separators.push_back({x, y, separatorStyle_ == 0 ? separatorWidth : 0, line});
            if (separatorStyle_ == 0) x += separatorWidth;
            else x += separatorWidth / 2;
        }
    }
    // A list without atoms is still one line high.
    p.height = y + line;
    return p;
}

tv::TVSize MFHeaderLabelledAtomList::sizeThatFits(tv::TVSize size) const {
    const double width = size.width > 0 ? size.width : bounds().size.width;
    return {width, place_(width).height};
}

void MFHeaderLabelledAtomList::layoutSubviews() {
    tv::TVView::layoutSubviews();
    const double line = font_.lineHeight();
    // Takes the gap off again; for a hidden caption that would be negative, hence the clamp to 0.
    label_->setFrame({0, 0, std::max(0.0, labelWidth_() - kLabelGap), line});
    const Placement p = place_(bounds().size.width);
    for (size_t i = 0; i < atoms_.size(); ++i) {
        atoms_[i]->setFrame(p.atoms[i]);
        atomLabels_[i]->setFrame({0, 0, p.atoms[i].size.width, line});
    }
    for (size_t i = 0; i < separators_.size(); ++i) {
        separators_[i]->setFrame(p.separators[i]);
        separators_[i]->setHidden(separatorStyle_ != 0);
    }
}

} // namespace tessel::quillon
