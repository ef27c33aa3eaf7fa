// The search screen's search bar: the platform search bar with its text
// field replaced by a token text view that holds search tokens and free
// text, and a row of scope buttons under it while one token with scopes is
// selected. The bar never interprets its represented objects; its delegate
// (the search screen) supplies token views, scopes and pasteboard formats.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/composesheet/mf_atom_text_view.h"
#include "platform/foundation/gnd_progress.h"
#include "platform/touchviews/tv_search_controller.h"
#include "platform/touchviews/tv_text_field_background_view.h"

namespace tessel::quillon {

class MFAtomScopeControl;
class MFAtomSearchBar;
using compose::MFRepresentedObject;
using compose::TVPasteboardRef;

// The only backdrop style whose effect layers the bar draws.
inline constexpr int64_t kMFSearchBarBackdropStyleUltraLight = 2010;

// Whether the field is being touched; shared by the field editor (which
// sees the touches) and the text view (which recolours its effect layers).
class _MFSearchAtomViewTappedStateProtocol {
public:
    virtual ~_MFSearchAtomViewTappedStateProtocol() = default;
    virtual bool isTapped() const = 0;
    virtual void setTapped(bool tapped) = 0;
};

// The rounded background of the field, and the two effect layers inside it.
class _MFAtomSearchBarFieldEditorBackgroundView : public tv::TVTextFieldRoundedRectBackgroundView,
                                                  public _MFSearchAtomViewTappedStateProtocol {
public:
    _MFAtomSearchBarFieldEditorBackgroundView(const tv::TVRect& frame, bool active) : _MFAtomSearchBarFieldEditorBackgroundView(frame, active, false) {}
    _MFAtomSearchBarFieldEditorBackgroundView(const tv::TVRect& frame, bool active, bool updateView);
    std::string className() const override { return "_MFAtomSearchBarFieldEditorBackgroundView"; }

    void updateView() override;
    bool isBackgroundContainer() const { return backgroundContainer_; }
    void setBackgroundContainer(bool container);
    void setBarStyle(int64_t style) override;
    uint64_t searchBarStyle() const { return searchBarStyle_; }
    void setSearchBarStyle(uint64_t style);
    bool isTapped() const override { return tapped_; }
    void setTapped(bool tapped) override;
    void setCornerRadius(double radius) override;
    void setEnabledAnimated(bool enabled, bool animated) override;

    std::optional<tv::TVColor> _fillColor(bool active) const override;
    std::optional<tv::TVColor> _strokeColor(bool active) const override;
    tv::TVColor _ultralightFillColorForOverlayFilterActive(bool overlay, bool active) const;

private:
    bool shouldUpdateView_ = false, backgroundContainer_ = false, tapped_ = false;
    uint64_t searchBarStyle_ = 0;
};
using MFAtomSearchBarFieldEditorBackgroundViewRef = std::shared_ptr<_MFAtomSearchBarFieldEditorBackgroundView>;

// The text view's editing surface: reports touches as the tapped state and
// lets the search controller finish becoming first responder.
class _MFSearchAtomFieldEditor : public compose::_MFAtomFieldEditor {
public:
    std::string className() const override { return "_MFSearchAtomFieldEditor"; }
    std::shared_ptr<_MFSearchAtomViewTappedStateProtocol> searchAtomViewTapStateDelegate() const { return tapState_.lock(); }
    void setSearchAtomViewTapStateDelegate(const std::shared_ptr<_MFSearchAtomViewTappedStateProtocol>& d) { tapState_ = d; }
    std::shared_ptr<class _MFSearchAtomTextView> _hostView() const;
    std::shared_ptr<MFAtomSearchBar> _searchBar() const;
    bool canBecomeFirstResponder() const override;
    double _firstBaselineOffsetFromTop() const { return 0; }
    double _baselineOffsetFromBottom() const { return 0; }
    void touchesBegan(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) override;
    void touchesEnded(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) override;
    void touchesCancelled(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) override;

private:
    std::weak_ptr<_MFSearchAtomViewTappedStateProtocol> tapState_;
};

class _MFSearchAtomTextView : public compose::MFAtomTextView,
                              public tv::TVSearchBarTextFieldOrMailReplacement,
                              public _MFSearchAtomViewTappedStateProtocol {
public:
    using compose::MFAtomTextView::MFAtomTextView;
    std::string className() const override { return "_MFSearchAtomTextView"; }

    std::shared_ptr<MFAtomSearchBar> _searchBar() const;
    std::shared_ptr<_MFSearchAtomFieldEditor> _searchFieldEditor();
    void _setEnabledAnimated(bool enabled, bool animated) override;
    // One string in place of everything, or nothing.
    void setText(const std::optional<std::string>& text);
    std::optional<std::string> searchText() const { return std::nullopt; }

    void _setAnimatesBackgroundCornerRadius(bool animates) override;
    void _setForegroundViewsAlpha(double alpha) override;
    void _setBackgroundViewsAlpha(double alpha) override;

    void updateForBackdropStyle(int64_t style);
    bool isTapped() const override { return tapped_; }
    void setTapped(bool tapped) override;
    const MFAtomSearchBarFieldEditorBackgroundViewRef& effectBackgroundBottom() const { return effectBottom_; }
    const MFAtomSearchBarFieldEditorBackgroundViewRef& effectBackgroundTop() const { return effectTop_; }

protected:
    compose::MFAtomFieldEditorRef _makeFieldEditor() const override;
    std::shared_ptr<tv::TVTextFieldRoundedRectBackgroundView> _makeBackgroundView() const override;

private:
    MFAtomSearchBarFieldEditorBackgroundViewRef makeEffectLayer_(int64_t style, const char* filter);
    MFAtomSearchBarFieldEditorBackgroundViewRef effectBottom_, effectTop_;
    bool tapped_ = false;
};
using MFSearchAtomTextViewRef = std::shared_ptr<_MFSearchAtomTextView>;

// Which optional delegate methods a delegate answers (bits 0 to 6 of the
// bar's flags).
enum MFAtomSearchBarDelegateMethods : uint32_t {
    MFAtomSearchBarDelegateScopeButtonTitles = 1u << 0,
    MFAtomSearchBarDelegateSelectedScopeButtonIndex = 1u << 1,
    MFAtomSearchBarDelegateSelectedScopeButtonIndexDidChange = 1u << 2,
    MFAtomSearchBarDelegateSearchButtonTapped = 1u << 3,
    MFAtomSearchBarDelegateSupportedPasteboardTypes = 1u << 4,
    MFAtomSearchBarDelegateRepresentedObjectsFromPasteboard = 1u << 5,
    MFAtomSearchBarDelegateStoreRepresentedObjects = 1u << 6,
};

class MFAtomSearchBarDelegate : public tv::TVSearchBarDelegate {
public:
    // The optional methods this delegate answers; the bar reads it when the
    // delegate is set and calls only those.
    virtual uint32_t atomSearchBarDelegateMethods() const { return 0; }

    virtual tv::TVViewPtr atomSearchBarAtomViewForRepresentedObject(MFAtomSearchBar& bar, const MFRepresentedObject& object) = 0;
    // None means the bar itself.
    virtual tv::TVViewPtr containingViewForAtomSearchBar(MFAtomSearchBar& bar) = 0;

    virtual std::vector<std::string> atomSearchBarScopeButtonTitlesForRepresentedObject(MFAtomSearchBar&, const MFRepresentedObject&) {
        return {};
    }
    virtual int64_t atomSearchBarSelectedScopeButtonIndexForRepresentedObject(MFAtomSearchBar&, const MFRepresentedObject&);
    virtual void atomSearchBarSelectedScopeButtonIndexDidChangeForRepresentedObject(MFAtomSearchBar&, int64_t, const MFRepresentedObject&) {}
    virtual void searchButtonTappedForAtomSearchBar(MFAtomSearchBar&) {}
    virtual std::vector<std::string> supportedPasteboardTypesForAtomSearchBar(MFAtomSearchBar&) { return {}; }
    virtual std::vector<MFRepresentedObject> atomSearchBarRepresentedObjectsFromPasteboard(MFAtomSearchBar&, const TVPasteboardRef&) {
        return {};
    }
    virtual bool atomSearchBarStoreRepresentedObjectsOnPasteboard(MFAtomSearchBar&, const std::vector<MFRepresentedObject>&,
                                                                  const TVPasteboardRef&) {
        return false;
    }
};

class MFAtomSearchBar : public tv::TVSearchBar, public compose::MFAtomTextViewDelegateInternal {
public:
    // A bar with an empty frame; use create() so the bar can be shared.
    MFAtomSearchBar();
    static std::shared_ptr<MFAtomSearchBar> create();
    ~MFAtomSearchBar() override;
    std::string className() const override { return "MFAtomSearchBar"; }

    static tv::TVFont defaultFont();
    tv::TVFont font();
    // None restores the default.
    void setFont(const std::optional<tv::TVFont>& font);
    std::string placeholder();
    void setPlaceholder(std::string placeholder);

    std::vector<MFRepresentedObject> representedObjects();
    void setRepresentedObjects(std::optional<std::vector<MFRepresentedObject>> objects);
    std::vector<MFRepresentedObject> selectedRepresentedObjects();
    std::string currentEditingString();
    void replaceCurrentEditingStringWithRepresentedObject(const MFRepresentedObject& object) {
        replaceCurrentEditingStringWithRepresentedObject(object, false);
    }
    void replaceCurrentEditingStringWithRepresentedObject(const MFRepresentedObject& object, bool autoSelect);
    bool isAutoSelected() const { return (flags_ & kAutoSelected) != 0; }

    const MFSearchAtomTextViewRef& atomTextView();
    const std::shared_ptr<MFAtomScopeControl>& atomScopeControl();
    // The control when it exists, without making it.
    const std::shared_ptr<MFAtomScopeControl>& existingAtomScopeControl() const { return scopeControl_; }
    const tv::TVViewPtr& scopeBarContainer() const { return scopeContainer_; }

    bool showsScopeBar() const { return (flags_ & kShowsScopeBar) != 0; }
    void setShowsScopeBar(bool shows) { _setShowsScopeBarAnimateOpacity(shows, false); }
    std::optional<std::vector<std::string>> scopeButtonTitles() const;
    void setScopeButtonTitles(const std::optional<std::vector<std::string>>& titles);
    int64_t selectedScopeButtonIndex() const;
    void setSelectedScopeButtonIndex(int64_t index);

    bool showsProgress() const { return showsProgress_; }
    void setShowsProgress(bool shows) { showsProgress_ = shows; }
    const gnd::GndProgressRef& progress() const { return progress_; }
    void setProgress(gnd::GndProgressRef progress) { progress_ = std::move(progress); }

    std::shared_ptr<MFAtomSearchBarDelegate> atomDelegate() const { return atomDelegate_.lock(); }
    void setDelegate(const std::shared_ptr<tv::TVSearchBarDelegate>& delegate) override;
    uint32_t flags() const { return flags_; }

    bool canBecomeFirstResponder() const override;
    bool becomeFirstResponder() override;
    bool canResignFirstResponder() const { return true; }
    bool resignFirstResponder() override;
    bool isFirstResponder() const override;
    void reloadInputViews() {}

    // Hooks of the platform bar.
    void _setupSearchField() override;
    std::shared_ptr<tv::TVTextField> _searchBarTextField() override { return nullptr; }
    tv::TVViewPtr _searchBarTextFieldOrMailReplacementView() override;
    void _setBackdropStyle(int64_t style) override;
    void _setEnabledAnimated(bool enabled, bool animated) override;
    void _setMaskActive(bool active) override;
    bool _scopeBarIsVisible() const override;
    void _setShowsScopeBarAnimateOpacity(bool shows, bool animateOpacity) override;
    void _searchFieldReturnPressed() override;
    tv::TVSize sizeThatFits(tv::TVSize size) const override;
    void layoutSubviews() override;

    // Colours; the argument is whether the colour is for the disabled state.
    tv::TVColor _textColor(bool disabled) const;
    tv::TVColor _glyphAndPlaceholderColor(bool disabled) const;
    void _updateMagnifyingGlassView();

    // As the token text view's delegate.
    tv::TVViewPtr atomTextViewAtomViewForRepresentedObject(compose::MFAtomTextView&, const MFRepresentedObject& object) override;
    void atomTextViewDidChangeSelection(compose::MFAtomTextView&) override;
    std::vector<std::string> supportedPasteboardTypesForAtomTextView(compose::MFAtomTextView&) override;
    std::vector<MFRepresentedObject> atomTextViewRepresentedObjectsFromPasteboard(compose::MFAtomTextView&,
                                                                                   const TVPasteboardRef& pasteboard) override;
    bool atomTextViewStoreRepresentedObjectsOnPasteboard(compose::MFAtomTextView&, const std::vector<MFRepresentedObject>& objects,
                                                         const TVPasteboardRef& pasteboard) override;
    bool _atomTextViewShouldReplaceRepresentedObjectReplacementText(compose::MFAtomTextView&, const MFRepresentedObject&,
                                                                    const std::string&) override;

    // The scope control reported a change.
    void _scopeControlValueChanged();

private:
    static constexpr uint32_t kDelegateBits = 0x7F;
    static constexpr uint32_t kShowsScopeBar = 1u << 7;
    static constexpr uint32_t kAutoSelected = 1u << 8;
    bool has_(uint32_t bit) const { return (flags_ & bit) != 0; }
    tv::TVViewPtr containingView_();
    std::shared_ptr<MFAtomSearchBar> self_();

    MFSearchAtomTextViewRef atomTextView_;
    std::shared_ptr<MFAtomScopeControl> scopeControl_;
    tv::TVViewPtr scopeContainer_;
    std::optional<tv::TVFont> font_;
    std::weak_ptr<MFAtomSearchBarDelegate> atomDelegate_;
    std::vector<uint64_t> textViewTargets_;
    gnd::GndProgressRef progress_;
    uint32_t flags_ = 0;
    bool showsProgress_ = false;
};
using MFAtomSearchBarRef = std::shared_ptr<MFAtomSearchBar>;

} // namespace tessel::quillon
