// What the message header's caption and sender line use of the mail UI
// library's labelled atom list (a label such as "To:" and one tappable
// atom per address), so they depend on these calls only and the owner
// hands in the maker of the real list.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/composesheet/mf_address_atom.h"
#include "platform/composesheet/mf_popover_manager.h"
#include "platform/composesheet/mf_simple_animation_coordinator.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::quillon {

class MFHeaderAtomList : public tv::TVView, public compose::MFPassthroughViewProvider {
public:
    using Completion = std::function<void(MFHeaderAtomList& list)>;
    using AtomAction = std::function<void(tv::TVView& atom)>;

    std::string className() const override { return "MFHeaderAtomList"; }

    // The completion runs on the main thread once the atoms exist.
    virtual void setAddressesWithCompletion(std::vector<std::string> addresses, Completion completion) = 0;
    virtual std::vector<std::string> addresses() const = 0;
    virtual size_t atomCount() const = 0;
    // What a tap on any of the atoms runs.
    virtual void setAtomAction(AtomAction action) = 0;
    // Whether `view` is one of the atoms (or inside one).
    virtual bool isAtomView(const tv::TVView& view) const = 0;
    virtual void setOverrideFont(tv::TVFont font) = 0;
    virtual void setLineSpacing(double spacing) = 0;
    // Sibling views the atoms keep clear of, by their frames in the common superview.
    virtual void setViewsToDodge(std::vector<std::weak_ptr<tv::TVView>> views) = 0;
    virtual bool isLabelHidden() const = 0;
    virtual void setLabelHidden(bool hidden) = 0;
    // 0 commas, 1 one atom a line, 2 none (a single atom).
    virtual int64_t atomSeparatorStyle() const = 0;
    virtual void setAtomSeparatorStyle(int64_t style) = 0;
    virtual void setAtomsPrimary(bool primary) = 0;
    // Fades the label and the separators with the coordinator's animations.
    virtual void crossFadeLabelVisibilityAtomSeparatorStyleWithAnimationCoordinator(
        bool labelVisible, int64_t separatorStyle, compose::MFSimpleAnimationCoordinator& coordinator) = 0;
    // The point size of the label's font, for aligning beside its first line.
    virtual tv::TVFont labelFont() const = 0;
    // The mail UI library's list over the same atoms, which the atom status
    // manager decorates (VIP, S/MIME); null for a list without real atoms.
    virtual compose::MFModernLabelledAtomListRef atomStatusList() const { return nullptr; }
    // Beside a popover the whole list stays touchable.
    std::vector<std::shared_ptr<tv::TVView>> passthroughViews() override { return {sharedView()}; }
};
using MFHeaderAtomListRef = std::shared_ptr<MFHeaderAtomList>;

// On the tablet idiom, registers the list with the application's popover
// manager as a pass-through view provider (held weakly there); elsewhere,
// or without the application's window, nothing.
void MFRegisterAtomListWithPopoverManager(const MFHeaderAtomListRef& list);

// Makes a list with the localized label ("To:") and title ("To") over the
// shared address book.
using MFHeaderAtomListMaker = std::function<MFHeaderAtomListRef(const std::string& label, const std::string& title)>;

} // namespace tessel::quillon
