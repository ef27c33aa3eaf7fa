/*
 * Builds a search bar whose field is a token text view, with a row of scope buttons for a single
 * selected token. The bar creates the text view on first use, registers it as the platform bar's
 * search field and serves as its delegate, passing questions on to its own delegate, several of
 * them guarded by flag bits. A selection change in the field sets the scope titles, index and
 * visibility; a choice in the scope row is reported back with the selected token. Touches in the
 * field editor reach the text view, which changes the look of two stacked background layers.
 */
#include "mail/app/list/mf_atom_search_bar.h"

#include <algorithm>
#include <cmath>

#include "mail/app/list/mf_atom_scope_control.h"
#include "mail/app/list/mf_search_log.h"
#include "mail/app/model/mf_programming_error.h"

namespace tessel::quillon {

namespace {
// Factor for the alpha of text, glyphs and fills while disabled. The 0.35 in setEnabledAnimated is
// a duration in seconds and independent of it.
constexpr double kDisabledAlpha = 0.35;
constexpr double kFieldCornerRadius = 10;
constexpr double kGlassSize = 15;
// The grey of secondary text and glyphs.
const tv::TVColor kSystemGray = tv::TVColor::colorWithRedGreenBlueAlpha(142.0 / 255, 142.0 / 255, 147.0 / 255, 1);

// The two effect layers are of one class and are told apart by their filter alone, so the filter
// has to be set before a layer draws its fill.
bool isOverlay(const tv::TVTextFieldRoundedRectBackgroundView& view) { return view.compositingFilter() == tv::kTVFilterOverlayBlendMode; }
} // namespace

// The answer for a delegate that has no index to give: no scope button is selected.
int64_t MFAtomSearchBarDelegate::atomSearchBarSelectedScopeButtonIndexForRepresentedObject(MFAtomSearchBar&, const MFRepresentedObject&) {
    return gnd::kGndNotFound;
}

// ---- Field background -----------------------------------------------------------------

_MFAtomSearchBarFieldEditorBackgroundView::_MFAtomSearchBarFieldEditorBackgroundView(const tv::TVRect& frame, bool active, bool update)
    : tv::TVTextFieldRoundedRectBackgroundView(frame, active) {
    // The platform's initialisation draws nothing while updates are held.
    setLineWidth(0);
    // Updates are let through from here on even when update is false; that argument just skips the
    // first drawing, which suits makeEffectLayer_, where the filter and styles come later.
    shouldUpdateView_ = true;
    if (update) updateView();
}

// A container draws no picture of its own, because the effect layers inside it paint the field.
void _MFAtomSearchBarFieldEditorBackgroundView::updateView() {
    if (!shouldUpdateView_ || backgroundContainer_) return;
    tv::TVTextFieldRoundedRectBackgroundView::updateView();
}

void _MFAtomSearchBarFieldEditorBackgroundView::setBackgroundContainer(bool container) {
    // The flag changes first: updateView returns early while it is set, so leaving container mode
    // in the other order would draw nothing.
    backgroundContainer_ = container;
    if (container) clearImage();
    else updateView();
}

void _MFAtomSearchBarFieldEditorBackgroundView::setBarStyle(int64_t style) {
    if (style == barStyle()) return;
    tv::TVTextFieldRoundedRectBackgroundView::setBarStyle(style);
    updateView();
}

void _MFAtomSearchBarFieldEditorBackgroundView::setSearchBarStyle(uint64_t style) {
    // An equal style does not redraw. Code that changes something else the fill depends on, such
    // as the filter, has to call updateView itself.
    if (style == searchBarStyle_) return;
    searchBarStyle_ = style;
    updateView();
}

void _MFAtomSearchBarFieldEditorBackgroundView::setTapped(bool tapped) {
    if (tapped == tapped_) return;
    tapped_ = tapped;
    updateView();
}

void _MFAtomSearchBarFieldEditorBackgroundView::setCornerRadius(double radius) {
    tv::TVTextFieldRoundedRectBackgroundView::setCornerRadius(radius);
    // The effect layers are subviews with their own radius, so a new one is handed down; otherwise
    // their corners would differ from the field's.
    for (const auto& sub : subviews())
        if (auto same = std::dynamic_pointer_cast<_MFAtomSearchBarFieldEditorBackgroundView>(sub)) same->setCornerRadius(radius);
}

void _MFAtomSearchBarFieldEditorBackgroundView::setEnabledAnimated(bool enabled, bool animated) {
    // Always animated, so the effect layers fade with the field.
    tv::TVView::animateWithDuration(0.35, [&] {
        tv::TVTextFieldRoundedRectBackgroundView::setEnabledAnimated(enabled, animated);
        // Each layer keeps its own enabled state, and in container mode the layers are what is
        // seen, so the change has to reach them as well.
        for (const auto& sub : subviews())
            if (auto same = std::dynamic_pointer_cast<_MFAtomSearchBarFieldEditorBackgroundView>(sub)) same->setEnabledAnimated(enabled, animated);
    });
}

// The overlay layer carries most of the strength and the other one a faint part; a tap raises
// both. An untouched overlay layer gets 0.72 when active and 0.35 * 0.72 = 0.252 when not, while
// the other layer goes from 0.05 to 0.0175.
tv::TVColor _MFAtomSearchBarFieldEditorBackgroundView::_ultralightFillColorForOverlayFilterActive(bool overlay, bool active) const {
    const double base = overlay ? (tapped_ ? 0.8 : 0.72) : (tapped_ ? 0.16 : 0.05);
    return tv::TVColor::colorWithRedGreenBlueAlpha(0, 7.0 / 255, 25.0 / 255, (active ? 1 : kDisabledAlpha) * base);
}

std::optional<tv::TVColor> _MFAtomSearchBarFieldEditorBackgroundView::_fillColor(bool active) const {
    // For the effect layers this number is the backdrop style, which updateForBackdropStyle hands
    // on as the search bar style.
    switch (searchBarStyle_) {
    case 2010: return _ultralightFillColorForOverlayFilterActive(isOverlay(*this), active);
    case 0:
    case 1: break;
    case 2020:
    case 2030: MFProgrammingError("should only be seeing UltraLight backdrop styles here");
    default: MFSearchSuggestionsLog().error("Unexpected Search Bar Style: %lu", static_cast<unsigned long>(searchBarStyle_)); break;
    }
    return tv::TVColor::whiteColor().colorWithAlphaComponent(active ? 1 : kDisabledAlpha);
}

std::optional<tv::TVColor> _MFAtomSearchBarFieldEditorBackgroundView::_strokeColor(bool active) const {
    // Bar styles other than 0 have no outline. The inactive outline has its own alpha, 0.17
    // against 0.2, and is not scaled by kDisabledAlpha.
    if (barStyle() != 0) return std::nullopt;
    return tv::TVColor::blackColor().colorWithAlphaComponent(active ? 0.2 : 0.17);
}

// ---- Field editor ---------------------------------------------------------------------

std::shared_ptr<_MFSearchAtomTextView> _MFSearchAtomFieldEditor::_hostView() const {
    // The way from editor to bar runs over two delegates: the editor's is the text view and the
    // text view's is the bar. Either cast gives null when the delegate is absent or of another
    // class, so callers have to check.
    return std::dynamic_pointer_cast<_MFSearchAtomTextView>(delegate());
}

std::shared_ptr<MFAtomSearchBar> _MFSearchAtomFieldEditor::_searchBar() const {
    auto host = _hostView();
    return host ? host->_searchBar() : nullptr;
}

// The platform's refusal is final. After that the search controller has a veto, and an editor
// without a bar or without a controller may take focus.
bool _MFSearchAtomFieldEditor::canBecomeFirstResponder() const {
    if (!compose::_MFAtomFieldEditor::canBecomeFirstResponder()) return false;
    auto bar = _searchBar();
    auto controller = bar ? bar->_searchController() : nullptr;
    return controller ? controller->_searchBarShouldFinalizeBecomingFirstResponder() : true;
}

void _MFSearchAtomFieldEditor::touchesBegan(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) {
    compose::_MFAtomFieldEditor::touchesBegan(touches, event);
    // The platform handles the touch first; then the tapped look is switched on through the
    // delegate, which atomTextView sets to the text view.
    if (auto d = searchAtomViewTapStateDelegate()) d->setTapped(true);
}

void _MFSearchAtomFieldEditor::touchesEnded(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) {
    compose::_MFAtomFieldEditor::touchesEnded(touches, event);
    if (auto d = searchAtomViewTapStateDelegate()) d->setTapped(false);
}

void _MFSearchAtomFieldEditor::touchesCancelled(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) {
    compose::_MFAtomFieldEditor::touchesCancelled(touches, event);
    // A cancelled touch gets no touchesEnded, so without this the field would keep its tapped
    // look.
    if (auto d = searchAtomViewTapStateDelegate()) d->setTapped(false);
}

// ---- Token text view ------------------------------------------------------------------

compose::MFAtomFieldEditorRef _MFSearchAtomTextView::_makeFieldEditor() const { return std::make_shared<_MFSearchAtomFieldEditor>(); }

std::shared_ptr<tv::TVTextFieldRoundedRectBackgroundView> _MFSearchAtomTextView::_makeBackgroundView() const {
    // Drawn at once, since no effect layers exist yet. Once the backdrop style changes,
    // _setBackdropStyle turns this view into their container.
    return std::make_shared<_MFAtomSearchBarFieldEditorBackgroundView>(tv::TVRect{}, isEnabled(), true);
}

// Null as soon as the bar has gone, because its destructor clears this delegate.
std::shared_ptr<MFAtomSearchBar> _MFSearchAtomTextView::_searchBar() const { return std::dynamic_pointer_cast<MFAtomSearchBar>(delegate()); }

std::shared_ptr<_MFSearchAtomFieldEditor> _MFSearchAtomTextView::_searchFieldEditor() {
    // The cast relies on _makeFieldEditor creating this class; atomTextView uses the result
    // without a null check.
    return std::dynamic_pointer_cast<_MFSearchAtomFieldEditor>(_fieldEditor());
}

void _MFSearchAtomTextView::_setEnabledAnimated(bool enabled, bool animated) {
    compose::MFAtomTextView::_setEnabledAnimated(enabled, animated);
    auto bar = _searchBar();
    // The colours depend on the bar's backdrop style, so without a bar they stay as they are.
    if (!bar) return;
    if (enabled) {
        setTextColor(bar->_textColor(false));
        setPlaceholderColor(bar->_glyphAndPlaceholderColor(false));
    } else {
        // Disabled text takes the placeholder's colour. On the ultra light backdrop it therefore
        // goes from black to grey at 0.35, not to a paler black.
        setTextColor(bar->_glyphAndPlaceholderColor(true));
        setPlaceholderColor(bar->_glyphAndPlaceholderColor(true));
    }
    setNeedsLayout();
}

void _MFSearchAtomTextView::setText(const std::optional<std::string>& text) {
    // The text becomes one represented object that replaces all tokens in the field; nullopt
    // leaves the field with none.
    if (text) setRepresentedObjects({MFRepresentedObject(*text)});
    else setRepresentedObjects({});
}

void _MFSearchAtomTextView::_setAnimatesBackgroundCornerRadius(bool animates) {
    // The layers exist once updateForBackdropStyle has run; before that, this call and
    // _setBackgroundViewsAlpha have no effect.
    if (effectBottom_) effectBottom_->setHasFlexibleCornerRadius(animates);
    if (effectTop_) effectTop_->setHasFlexibleCornerRadius(animates);
}

void _MFSearchAtomTextView::_setForegroundViewsAlpha(double alpha) {
    // The side views are optional, whereas the placeholder label is taken to exist.
    if (leftView()) leftView()->setAlpha(alpha);
    placeholderLabel()->setAlpha(alpha);
    if (rightView()) rightView()->setAlpha(alpha);
}

void _MFSearchAtomTextView::_setBackgroundViewsAlpha(double alpha) {
    if (effectBottom_) effectBottom_->setAlpha(alpha);
    if (effectTop_) effectTop_->setAlpha(alpha);
}

MFAtomSearchBarFieldEditorBackgroundViewRef _MFSearchAtomTextView::makeEffectLayer_(int64_t style, const char* filter) {
    const auto& system = _systemBackgroundView();
    // Created without drawing, then given the bar style and radius the system background has now.
    // Later sizes arrive through the autoresizing mask and later radii through the background's
    // setCornerRadius.
    auto layer = std::make_shared<_MFAtomSearchBarFieldEditorBackgroundView>(system->bounds(), isEnabled(), false);
    layer->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    layer->setBarStyle(system->barStyle());
    layer->setCornerRadius(system->cornerRadius());
    layer->setCompositingFilter(filter);
    // Follows the filter on purpose: a new style redraws, and the fill's alpha is chosen by the
    // filter.
    layer->setSearchBarStyle(static_cast<uint64_t>(style));
    system->addSubview(layer);
    return layer;
}

void _MFSearchAtomTextView::updateForBackdropStyle(int64_t style) {
    if (style != kMFSearchBarBackdropStyleUltraLight)
        MFProgrammingError("TVSearchBarTextField supports all configurations, we support only the one we expect");
    if (effectBottom_) {
        effectBottom_->setCompositingFilter(tv::kTVFilterOverlayBlendMode);
        effectBottom_->setSearchBarStyle(static_cast<uint64_t>(style));
        // Needed because setSearchBarStyle returns without drawing when the style is the same,
        // which would leave a picture made for an earlier filter.
        effectBottom_->updateView();
    } else {
        effectBottom_ = makeEffectLayer_(style, tv::kTVFilterOverlayBlendMode);
    }
    // Made after the bottom one, so it lies above it.
    if (effectTop_) {
        effectTop_->setCompositingFilter(tv::kTVFilterPlusD);
        effectTop_->setSearchBarStyle(static_cast<uint64_t>(style));
        effectTop_->updateView();
    } else {
        effectTop_ = makeEffectLayer_(style, tv::kTVFilterPlusD);
    }
}

void _MFSearchAtomTextView::setTapped(bool tapped) {
    // Repeated reports of the same state, such as a second finger going down, start no new
    // animation.
    if (tapped == tapped_) return;
    tapped_ = tapped;
    tv::TVView::animateWithDuration(0.3, [&] {
        if (effectBottom_) effectBottom_->setTapped(tapped);
        if (effectTop_) effectTop_->setTapped(tapped);
    });
}

// ---- Bar --------------------------------------------------------------------------------

MFAtomSearchBar::MFAtomSearchBar() {
    // The text view is not created here: it needs self_(), and a shared pointer to the bar is
    // available only after construction.
    setCentersPlaceholder(false);
    setClipsToBounds(true);
}

std::shared_ptr<MFAtomSearchBar> MFAtomSearchBar::create() { return std::make_shared<MFAtomSearchBar>(); }

MFAtomSearchBar::~MFAtomSearchBar() {
    // Nothing may call back into a bar that is going away.
    atomDelegate_.reset();
    // Cleared along with the delegate, so has_ answers false to calls that arrive during teardown.
    flags_ &= ~kDelegateBits;
    _setSearchController(nullptr);
    // Tests the member instead of calling atomTextView(), which would build a field for a bar
    // being destroyed. The view may outlive the bar if something else holds it, so its targets and
    // delegate are taken back.
    if (atomTextView_) {
        for (uint64_t token : textViewTargets_) atomTextView_->removeTargetForControlEvents(token);
        atomTextView_->setDelegate(nullptr);
    }
}

// Valid only for a bar owned by a shared pointer, as create() makes it.
std::shared_ptr<MFAtomSearchBar> MFAtomSearchBar::self_() { return std::static_pointer_cast<MFAtomSearchBar>(sharedView()); }

tv::TVFont MFAtomSearchBar::defaultFont() { return tv::TVFont::systemFontOfSize(17); }

tv::TVFont MFAtomSearchBar::font() {
    // The default is stored on first read, so later reads and the comparison in setFont work with
    // a real value.
    if (!font_) font_ = defaultFont();
    return *font_;
}

void MFAtomSearchBar::setFont(const std::optional<tv::TVFont>& font) {
    if (!font) {
        font_.reset();
        // The call needs this-> because the parameter hides the method. With font_ just reset, it
        // stores and returns the default.
        if (atomTextView_) atomTextView_->setFont(this->font());
        return;
    }
    if (font_ && *font_ == *font) return;
    font_ = *font;
    if (atomTextView_) atomTextView_->setFont(*font_);
}

// Goes through atomTextView(), as the calls below do, so even a plain read builds the field if
// there is none yet.
std::string MFAtomSearchBar::placeholder() { return atomTextView()->placeholder(); }

void MFAtomSearchBar::setPlaceholder(std::string placeholder) { atomTextView()->setPlaceholder(std::move(placeholder)); }

std::vector<MFRepresentedObject> MFAtomSearchBar::representedObjects() { return atomTextView()->representedObjects(); }

void MFAtomSearchBar::setRepresentedObjects(std::optional<std::vector<MFRepresentedObject>> objects) {
    atomTextView()->setRepresentedObjects(objects ? std::move(*objects) : std::vector<MFRepresentedObject>{});
}

std::vector<MFRepresentedObject> MFAtomSearchBar::selectedRepresentedObjects() { return atomTextView()->selectedRepresentedObjects(); }

std::string MFAtomSearchBar::currentEditingString() { return atomTextView()->editingString(); }

// With autoSelect the new token is marked as selected by the program rather than the user. The
// mark lasts until the next selection change, and meanwhile
// _atomTextViewShouldReplaceRepresentedObjectReplacementText refuses to let typed text replace the
// token.
void MFAtomSearchBar::replaceCurrentEditingStringWithRepresentedObject(const MFRepresentedObject& object, bool autoSelect) {
    atomTextView()->replaceCurrentEditingStringWithRepresentedObject(object, autoSelect);
    // After the text view's own selection change, so the flag outlives it.
    if (autoSelect) flags_ |= kAutoSelected;
    else flags_ &= ~kAutoSelected;
}

const MFSearchAtomTextViewRef& MFAtomSearchBar::atomTextView() {
    if (atomTextView_) return atomTextView_;
    auto view = std::make_shared<_MFSearchAtomTextView>(tv::TVRect{});
    // Stored before the set-up below: _updateMagnifyingGlassView uses the member directly, and a
    // call back into atomTextView() during set-up must find this view instead of building another.
    atomTextView_ = view;
    // Set early because the text view and its field editor find the bar through this delegate.
    view->setDelegate(self_());
    view->setFont(font());
    view->setOpaque(false);
    view->setTextColor(_textColor(!_isEnabled()));
    view->setPlaceholderColor(_glyphAndPlaceholderColor(!_isEnabled()));
    view->setLeftViewMode(tv::TVTextFieldViewMode::Always);
    view->setClearButtonMode(tv::TVTextFieldViewMode::Always);
    view->_systemBackgroundView()->setCornerRadius(kFieldCornerRadius);
    view->setTextInsets({0, 5, 0, 0});
    view->setAutocorrectionType(tv::TVTextAutocorrectionType::No);
    view->setReturnKeyType(tv::TVReturnKeyType::Search);
    _updateMagnifyingGlassView();
    // The bar owns the view and the view owns these closures, so they hold the bar weakly.
    std::weak_ptr<MFAtomSearchBar> weak = self_();
    // Turns one of the bar's handler methods into a target closure that does nothing once the bar
    // has gone.
    auto forward = [weak](void (MFAtomSearchBar::*handler)()) {
        return [weak, handler](tv::TVControl&, const tv::TVEvent*) {
            if (auto bar = weak.lock()) ((*bar).*handler)();
        };
    };
    // The tokens are kept so that the destructor can remove exactly these targets.
    textViewTargets_.push_back(view->addTargetActionForControlEvents(forward(&MFAtomSearchBar::_searchFieldBeginEditing),
                                                                     tv::TVControlEventEditingDidBegin));
    textViewTargets_.push_back(view->addTargetActionForControlEvents(forward(&MFAtomSearchBar::_searchFieldEditingChanged),
                                                                     tv::TVControlEventEditingChanged));
    textViewTargets_.push_back(view->addTargetActionForControlEvents(forward(&MFAtomSearchBar::_searchFieldEndEditing),
                                                                     tv::TVControlEventEditingDidEnd));
    textViewTargets_.push_back(view->addTargetActionForControlEvents(forward(&MFAtomSearchBar::_searchFieldReturnPressed),
                                                                     tv::TVControlEventEditingDidEndOnExit));
    // Touches seen by the editor come back to the text view's setTapped, which passes them to the
    // effect layers.
    view->_searchFieldEditor()->setSearchAtomViewTapStateDelegate(view);
    // Through the platform's key, so its editing and appearance handling
    // works on the token field (this also adds it to the bar).
    setValueForKey("searchField", view);
    setNeedsLayout();
    return atomTextView_;
}

void MFAtomSearchBar::_setupSearchField() { atomTextView(); }

tv::TVViewPtr MFAtomSearchBar::_searchBarTextFieldOrMailReplacementView() { return atomTextView(); }

// Text is black on the ultra light backdrop and grey on others, at alpha 1 or, when disabled,
// 0.35.
tv::TVColor MFAtomSearchBar::_textColor(bool disabled) const {
    if (_backdropStyle() == kMFSearchBarBackdropStyleUltraLight)
        return tv::TVColor::blackColor().colorWithAlphaComponent(disabled ? kDisabledAlpha : 1);
    return kSystemGray.colorWithAlphaComponent(disabled ? kDisabledAlpha : 1);
}

tv::TVColor MFAtomSearchBar::_glyphAndPlaceholderColor(bool disabled) const {
    if (_backdropStyle() == kMFSearchBarBackdropStyleUltraLight)
        return kSystemGray.colorWithAlphaComponent(disabled ? kDisabledAlpha : 1);
    // Away from the ultra light backdrop, glyphs and placeholder share the text colour, so the two
    // methods differ on that backdrop alone.
    return _textColor(disabled);
}

void MFAtomSearchBar::_updateMagnifyingGlassView() {
    // The colour is baked into the picture, so a new one is made on each call. The text view must
    // exist already, as the member is used without a check.
    auto glass = tv::TVImage::imageNamed("magnifyingglass", {kGlassSize, kGlassSize})->_flatImageWithColor(_glyphAndPlaceholderColor(!_isEnabled()));
    // The cast is null both for a missing left view and for one of another class; in either case a
    // new image view is put in.
    if (auto imageView = std::dynamic_pointer_cast<tv::TVImageView>(atomTextView_->leftView())) {
        imageView->setImage(glass);
    } else {
        atomTextView_->setLeftView(std::make_shared<tv::TVImageView>(glass));
    }
    setNeedsLayout();
}

void MFAtomSearchBar::_setBackdropStyle(int64_t style) {
    // Read before the platform's setter runs, since afterwards _backdropStyle() gives the new
    // value, the one the colour methods below need.
    const int64_t old = _backdropStyle();
    tv::TVSearchBar::_setBackdropStyle(style);
    if (old == style) return;
    auto background = std::dynamic_pointer_cast<_MFAtomSearchBarFieldEditorBackgroundView>(atomTextView()->_systemBackgroundView());
    // The system background has to stop painting, or its picture would show together with the
    // effect layers added inside it.
    if (background) background->setBackgroundContainer(true);
    // Keeps layers, text and glass from fading at different speeds when the style changes inside a
    // running animation.
    tv::TVView::performWithoutAnimation([&] {
        atomTextView_->updateForBackdropStyle(style);
        atomTextView_->setTextColor(_textColor(!_isEnabled()));
        atomTextView_->setPlaceholderColor(_glyphAndPlaceholderColor(!_isEnabled()));
        _updateMagnifyingGlassView();
    });
    setNeedsLayout();
}

void MFAtomSearchBar::_setEnabledAnimated(bool enabled, bool animated) {
    tv::TVSearchBar::_setEnabledAnimated(enabled, animated);
    atomTextView()->_setEnabledAnimated(enabled, animated);
    if (scopeControl_) scopeControl_->setEnabled(enabled);
}

// The argument is ignored: the platform's mask is kept off whatever is asked for.
void MFAtomSearchBar::_setMaskActive(bool) { tv::TVSearchBar::_setMaskActive(false); }

void MFAtomSearchBar::setDelegate(const std::shared_ptr<tv::TVSearchBarDelegate>& delegate) {
    tv::TVSearchBar::setDelegate(delegate);
    auto atom = std::dynamic_pointer_cast<MFAtomSearchBarDelegate>(delegate);
    atomDelegate_ = atom;
    // Masked on both sides: the bar's own bits, such as kShowsScopeBar and kAutoSelected, survive
    // a new delegate, and a delegate cannot set them. A plain search bar delegate fails the cast
    // and leaves the method bits at 0.
    flags_ = (flags_ & ~kDelegateBits) | (atom ? atom->atomSearchBarDelegateMethods() & kDelegateBits : 0);
}

// Before the field exists the enabled state is the answer, so asking does not build it.
bool MFAtomSearchBar::canBecomeFirstResponder() const { return atomTextView_ ? atomTextView_->canBecomeFirstResponder() : _isEnabled(); }

bool MFAtomSearchBar::becomeFirstResponder() { return atomTextView()->becomeFirstResponder(); }

// Without a field there is no focus to give up, which counts as success.
bool MFAtomSearchBar::resignFirstResponder() { return !atomTextView_ || atomTextView_->resignFirstResponder(); }

bool MFAtomSearchBar::isFirstResponder() const { return atomTextView_ && atomTextView_->isFirstResponder(); }

void MFAtomSearchBar::_searchFieldReturnPressed() {
    tv::TVSearchBar::_searchFieldReturnPressed();
    // Two tests: the bit says whether the delegate offers the method, the pointer whether there
    // still is a delegate.
    if (has_(MFAtomSearchBarDelegateSearchButtonTapped))
        if (auto d = atomDelegate()) d->searchButtonTappedForAtomSearchBar(*this);
}

// ---- As the text view's delegate ------------------------------------------------------

tv::TVViewPtr MFAtomSearchBar::atomTextViewAtomViewForRepresentedObject(compose::MFAtomTextView&, const MFRepresentedObject& object) {
    auto d = atomDelegate();
    return d ? d->atomSearchBarAtomViewForRepresentedObject(*this, object) : nullptr;
}

void MFAtomSearchBar::atomTextViewDidChangeSelection(compose::MFAtomTextView& textView) {
    auto d = atomDelegate();
    // Both methods are required, as titles without an index, or the reverse, would not describe a
    // scope row.
    if (d && has_(MFAtomSearchBarDelegateScopeButtonTitles) && has_(MFAtomSearchBarDelegateSelectedScopeButtonIndex)) {
        const auto selected = textView.selectedRepresentedObjects();
        std::optional<std::vector<std::string>> titles;
        int64_t index = gnd::kGndNotFound;
        // Scopes belong to one token. With none or several selected, titles stay nullopt and the
        // index not found, which empties and hides the row.
        if (selected.size() == 1) {
            titles = d->atomSearchBarScopeButtonTitlesForRepresentedObject(*this, selected.front());
            index = d->atomSearchBarSelectedScopeButtonIndexForRepresentedObject(*this, selected.front());
        }
        // Titles go first, since new ones drop the buttons; the index is then stored and read when
        // the buttons are next built.
        setScopeButtonTitles(titles);
        setSelectedScopeButtonIndex(index);
        setShowsScopeBar(titles && !titles->empty());
    }
    // Outside the condition, so any selection change ends the automatic mark, with or without a
    // delegate.
    flags_ &= ~kAutoSelected;
}

std::vector<std::string> MFAtomSearchBar::supportedPasteboardTypesForAtomTextView(compose::MFAtomTextView&) {
    auto d = atomDelegate();
    // An empty list, as in the next method, is the answer of a bar whose delegate does not handle
    // pasteboards.
    if (!d || !has_(MFAtomSearchBarDelegateSupportedPasteboardTypes)) return {};
    return d->supportedPasteboardTypesForAtomSearchBar(*this);
}

std::vector<MFRepresentedObject> MFAtomSearchBar::atomTextViewRepresentedObjectsFromPasteboard(compose::MFAtomTextView&,
                                                                                                const TVPasteboardRef& pasteboard) {
    auto d = atomDelegate();
    if (!d || !has_(MFAtomSearchBarDelegateRepresentedObjectsFromPasteboard)) return {};
    return d->atomSearchBarRepresentedObjectsFromPasteboard(*this, pasteboard);
}

bool MFAtomSearchBar::atomTextViewStoreRepresentedObjectsOnPasteboard(compose::MFAtomTextView&, const std::vector<MFRepresentedObject>& objects,
                                                                      const TVPasteboardRef& pasteboard) {
    auto d = atomDelegate();
    // False says that the delegate stored nothing.
    if (!d || !has_(MFAtomSearchBarDelegateStoreRepresentedObjects)) return false;
    return d->atomSearchBarStoreRepresentedObjectsOnPasteboard(*this, objects, pasteboard);
}

bool MFAtomSearchBar::_atomTextViewShouldReplaceRepresentedObjectReplacementText(compose::MFAtomTextView&, const MFRepresentedObject&,
                                                                                 const std::string&) {
    return !isAutoSelected();
}

// ---- Scope bar --------------------------------------------------------------------------

tv::TVViewPtr MFAtomSearchBar::containingView_() {
    // The view whose bottom edge the scope row is laid against: the delegate's choice, or the bar
    // itself when it names none.
    auto d = atomDelegate();
    auto view = d ? d->containingViewForAtomSearchBar(*this) : nullptr;
    return view ? view : sharedView();
}

const std::shared_ptr<MFAtomScopeControl>& MFAtomSearchBar::atomScopeControl() {
    if (scopeControl_) return scopeControl_;
    auto control = std::make_shared<MFAtomScopeControl>(tv::TVRect{});
    control->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    std::weak_ptr<MFAtomSearchBar> weak = self_();
    control->addTargetActionForControlEvents(
        [weak](tv::TVControl&, const tv::TVEvent*) {
            if (auto bar = weak.lock()) bar->_scopeControlValueChanged();
        },
        tv::TVControlEventValueChanged);
    // Stored before containingView_ asks the delegate, so a delegate that calls back into the bar
    // gets this control and not a second one.
    scopeControl_ = control;
    scopeContainer_ = std::make_shared<tv::TVView>();
    auto containing = containingView_();
    const tv::TVRect bounds = containing->bounds();
    const tv::TVSize size = control->sizeThatFits({bounds.width(), 44});
    // The container becomes a subview of the bar, so the containing view's origin is converted
    // into the bar's coordinates. This frame is provisional; layoutSubviews moves the row to the
    // bottom.
    const tv::TVPoint origin = convertPointFromView(bounds.origin, containing.get());
    scopeContainer_->setFrame({origin.x, origin.y, size.width, size.height});
    scopeContainer_->addSubview(control);
    addSubview(scopeContainer_);
    return scopeControl_;
}

std::optional<std::vector<std::string>> MFAtomSearchBar::scopeButtonTitles() const {
    // Nullopt means that no control was built; a control without titles gives an empty list.
    if (!scopeControl_) return std::nullopt;
    return scopeControl_->titles();
}

void MFAtomSearchBar::setScopeButtonTitles(const std::optional<std::vector<std::string>>& titles) {
    // None while there is no control is what the bar has already.
    if (!scopeControl_ && !titles) return;
    // The control knows no absent titles, so nullopt becomes an empty list, which removes its
    // buttons.
    const std::vector<std::string> list = titles.value_or(std::vector<std::string>{});
    if (scopeControl_ && scopeControl_->titles() == list) return;
    atomScopeControl()->setTitles(list);
}

int64_t MFAtomSearchBar::selectedScopeButtonIndex() const { return scopeControl_ ? scopeControl_->selectedScopeIndex() : gnd::kGndNotFound; }

void MFAtomSearchBar::setSelectedScopeButtonIndex(int64_t index) {
    // Without a control the current index is kGndNotFound, so clearing the selection does not
    // build one.
    if (index == selectedScopeButtonIndex()) return;
    // Sent without notifying: the delegate supplied this index and must not be told of it as if
    // the user had chosen it.
    atomScopeControl()->setSelectedScopeIndexNotify(index, false);
}

bool MFAtomSearchBar::_scopeBarIsVisible() const { return scopeControl_ && showsScopeBar() && scopeControl_->titles().size() > 1; }

void MFAtomSearchBar::_setShowsScopeBarAnimateOpacity(bool shows, bool) {
    if (shows == showsScopeBar()) return;
    // Has to change before sizeToFit, because sizeThatFits adds the row's height according to this
    // flag.
    if (shows) flags_ |= kShowsScopeBar;
    else flags_ &= ~kShowsScopeBar;
    const double oldHeight = frame().height();
    sizeToFit();
    setNeedsLayout();
    const double delta = frame().height() - oldHeight;
    auto containing = containingView_();
    // The containing view follows the bar's change: if the bar grows from 56 to 100, it gets 44
    // more, and hiding takes 44 away. When the bar is its own containing view, sizeToFit has
    // already done this.
    if (delta != 0 && containing.get() != this) {
        tv::TVRect f = containing->frame();
        f.size.height += delta;
        containing->setFrame(f);
    }
}

tv::TVSize MFAtomSearchBar::sizeThatFits(tv::TVSize size) const {
    tv::TVSize fitted = tv::TVSearchBar::sizeThatFits(size);
    // The 44 used without a control equals the height the control itself answers, so building it
    // later does not change the bar's size.
    if (showsScopeBar()) fitted.height += scopeControl_ ? scopeControl_->sizeThatFits(size).height : 44;
    return fitted;
}

void MFAtomSearchBar::layoutSubviews() {
    tv::TVSearchBar::layoutSubviews();
    if (!scopeContainer_) return;
    if (!showsScopeBar()) {
        scopeContainer_->setHidden(true);
        return;
    }
    auto containing = containingView_();
    // Taken in the bar's coordinates, since the row is the bar's subview even when another view
    // contains it.
    const tv::TVRect bounds = convertRectFromView(containing->bounds(), containing.get());
    const tv::TVSize size = scopeControl_->sizeThatFits({bounds.width(), 44});
    // Aligned to the bottom: with bounds from 0 to 100 and a height of 44, the row starts at 56.
    scopeContainer_->setFrame({bounds.minX(), bounds.maxY() - size.height, size.width, size.height});
    // Relative to the container, hence the zero origin.
    scopeControl_->setFrame({0, 0, size.width, size.height});
    scopeContainer_->setHidden(false);
}

void MFAtomSearchBar::_scopeControlValueChanged() {
    if (!has_(MFAtomSearchBarDelegateSelectedScopeButtonIndexDidChange) || !scopeControl_) return;
    // The selection is read afresh and must be a single token, as in
    // atomTextViewDidChangeSelection; otherwise there is nothing the new index could apply to.
    const auto selected = atomTextView()->selectedRepresentedObjects();
    if (selected.size() != 1) return;
    if (auto d = atomDelegate()) d->atomSearchBarSelectedScopeButtonIndexDidChangeForRepresentedObject(*this, scopeControl_->selectedScopeIndex(), selected.front());
}

} // namespace tessel::quillon
