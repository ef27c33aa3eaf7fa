/*
 * Runs a one-line field whose content is a list of tokens and text runs followed by the string
 * being typed. A field editor subview covers it, holds the first-responder state and reports taps
 * and the start and end of editing. Edits change objects_, editingString_ and selected_; then
 * rebuildAtomViews_ matches views to objects, selectionChanged_ restyles and tells the delegate,
 * and contentChanged_ schedules the layout that places the views and fills runs_ for drawing.
 * atomViews_ runs parallel to objects_, null for text, so a change to objects_ needs a rebuild
 * before the next layout.
 */
#include "platform/composesheet/mf_atom_text_view.h"

#include <algorithm>
#include <utility>

#include "platform/touchviews/tv_graphics.h"

namespace tessel::compose {

namespace {
// Between tokens and text runs, and after the leading view.
constexpr double kAtomSpacing = 4;
// A token view that answers no size of its own.
constexpr tv::TVSize kFallbackAtomSize{60, 24};

// Asks for the intrinsic size, then sizeThatFits, then takes the fallback; one missing dimension
// discards both. The result is cut to the limit: the 60 by 24 fallback with 25 left across becomes
// 25 by 24.
tv::TVSize fittingSize(const tv::TVView& view, tv::TVSize limit) {
    tv::TVSize size = view.intrinsicContentSize();
    if (size.width <= 0 || size.height <= 0) size = view.sizeThatFits(limit);
    if (size.width <= 0 || size.height <= 0) size = kFallbackAtomSize;
    return {std::min(size.width, std::max(0.0, limit.width)), std::min(size.height, std::max(0.0, limit.height))};
}

// Drops the last UTF-8 character.
void popCharacter(std::string& text) {
    if (text.empty()) return;
    // Steps back over continuation bytes (10xxxxxx) to the lead byte. For the bytes 61 C3 A9 it
    // goes from index 2 to 1 and erases two bytes, leaving "a". Stopping at 0 keeps malformed text
    // from running off the front.
    size_t end = text.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.erase(end);
}
} // namespace

// ---- Field editor ---------------------------------------------------------------------

bool _MFAtomFieldEditor::canBecomeFirstResponder() const {
    // Without a text view to report to, or with a disabled one, the editor refuses to take the
    // focus.
    auto host = delegate();
    return host && host->isEnabled();
}

bool _MFAtomFieldEditor::becomeFirstResponder() {
    // Read before the base call changes it, so that a repeated call while already first responder
    // does not announce a second start of editing.
    const bool was = isFirstResponder();
    if (!tv::TVView::becomeFirstResponder()) return false;
    if (!was)
        if (auto host = delegate()) host->_fieldEditorDidBeginEditing();
    return true;
}

bool _MFAtomFieldEditor::resignFirstResponder() {
    // The same guard for the end: resigning without being first responder announces nothing.
    const bool was = isFirstResponder();
    if (!tv::TVView::resignFirstResponder()) return false;
    if (was)
        if (auto host = delegate()) host->_fieldEditorDidEndEditing();
    return true;
}

void _MFAtomFieldEditor::touchesEnded(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) {
    auto host = delegate();
    if (!host || touches.empty()) return tv::TVView::touchesEnded(touches, event);
    // Focus comes first, so the start of editing is reported before any change of selection the
    // tap makes.
    if (!host->isFirstResponder()) host->becomeFirstResponder();
    // The point is taken in the text view's coordinates, the ones the token frames are set in.
    host->tapAtPoint(touches.front()->locationInView(host.get()));
}

// ---- Text view ------------------------------------------------------------------------

MFAtomTextView::MFAtomTextView() : MFAtomTextView(tv::TVRect{}) {}

MFAtomTextView::MFAtomTextView(const tv::TVRect& frame) : tv::TVControl(frame), placeholderLabel_(std::make_shared<tv::TVLabel>()) {
    placeholderLabel_->setTextColor(placeholderColor_);
    placeholderLabel_->setUserInteractionEnabled(false);
}

MFAtomTextView::~MFAtomTextView() = default;

std::string MFAtomTextView::dumpText() const {
    std::string text;
    for (const auto& object : objects_) {
        if (!text.empty()) text += " ";
        text += object.isString() ? object.string() : "[token]";
    }
    if (!editingString_.empty()) text += (text.empty() ? "" : " ") + editingString_;
    // With no content the dump shows the placeholder, as the screen does.
    return text.empty() ? placeholder_ : text;
}

MFAtomFieldEditorRef MFAtomTextView::_makeFieldEditor() const { return std::make_shared<_MFAtomFieldEditor>(); }

std::shared_ptr<tv::TVTextFieldRoundedRectBackgroundView> MFAtomTextView::_makeBackgroundView() const {
    return std::make_shared<tv::TVTextFieldRoundedRectBackgroundView>(tv::TVRect{}, isEnabled());
}

// Made on first need, not in the constructor: shared_from_this works only once a shared pointer
// owns the view. Tokens added later are inserted below the editor so that it keeps receiving the
// touches.
const MFAtomFieldEditorRef& MFAtomTextView::_fieldEditor() {
    if (!fieldEditor_) {
        fieldEditor_ = _makeFieldEditor();
        fieldEditor_->setDelegate(std::static_pointer_cast<MFAtomTextView>(shared_from_this()));
        addSubview(fieldEditor_);
        setNeedsLayout();
    }
    return fieldEditor_;
}

const std::shared_ptr<tv::TVTextFieldRoundedRectBackgroundView>& MFAtomTextView::_systemBackgroundView() {
    if (!backgroundView_) {
        backgroundView_ = _makeBackgroundView();
        backgroundView_->setUserInteractionEnabled(false);
        // Index 0 puts the background behind the tokens and the field editor.
        insertSubviewAtIndex(backgroundView_, 0);
        backgroundView_->updateView();
        setNeedsLayout();
    }
    return backgroundView_;
}

std::shared_ptr<MFAtomTextViewDelegateInternal> MFAtomTextView::internalDelegate_() const {
    // Null when the delegate does not also implement the internal interface; insertText then
    // replaces a selection without asking.
    return std::dynamic_pointer_cast<MFAtomTextViewDelegateInternal>(delegate());
}

void MFAtomTextView::setRepresentedObjects(std::vector<MFRepresentedObject> objects) {
    objects_ = std::move(objects);
    editingString_.clear();
    const bool hadSelection = !selected_.empty();
    // Cleared before the rebuild, which styles views by these indexes; they refer to the old list
    // and could mark the wrong tokens in the new one.
    selected_.clear();
    rebuildAtomViews_();
    contentChanged_();
    // The delegate hears of a selection change only if there was a selection to lose. No
    // EditingChanged event is sent from here, unlike the user's edits below.
    if (hadSelection) selectionChanged_();
}

void MFAtomTextView::setEditingString(std::string text) {
    if (text == editingString_) return;
    editingString_ = std::move(text);
    contentChanged_();
}

void MFAtomTextView::replaceCurrentEditingStringWithRepresentedObject(const MFRepresentedObject& object, bool autoSelect) {
    // The typed text is discarded, not kept as an object: the given object stands in for it at the
    // end of the list.
    editingString_.clear();
    objects_.push_back(object);
    rebuildAtomViews_();
    selected_.clear();
    if (autoSelect) selected_.push_back(objects_.size() - 1);
    contentChanged_();
    // Reported on every call, even if nothing was selected before or after.
    selectionChanged_();
    sendActionsForControlEvents(tv::TVControlEventEditingChanged);
}

std::vector<MFRepresentedObject> MFAtomTextView::selectedRepresentedObjects() const {
    std::vector<MFRepresentedObject> out;
    for (size_t i : selected_)
        if (i < objects_.size()) out.push_back(objects_[i]);
    return out;
}

void MFAtomTextView::selectRepresentedObjectAtIndex(size_t index, bool extend) {
    if (index >= objects_.size()) return;
    std::vector<size_t> next = extend ? selected_ : std::vector<size_t>{};
    // The list must stay sorted and free of duplicates: removeSelectedObjects_ erases from the
    // back, and a repeated index would take a neighbour with it.
    if (std::find(next.begin(), next.end(), index) == next.end()) next.push_back(index);
    std::sort(next.begin(), next.end());
    // Selecting what is already selected does not notify the delegate again.
    if (next == selected_) return;
    selected_ = std::move(next);
    selectionChanged_();
}

void MFAtomTextView::deselectAll() {
    if (selected_.empty()) return;
    selected_.clear();
    selectionChanged_();
}

tv::TVViewPtr MFAtomTextView::atomViewAtIndex(size_t index) const { return index < atomViews_.size() ? atomViews_[index] : nullptr; }

bool MFAtomTextView::insertText(const std::string& text) {
    if (!editing_ || !isEnabled() || text.empty()) return false;
    if (!selected_.empty()) {
        // One refusal keeps the whole selection, and once an object is refused the rest are not
        // asked about.
        bool replace = true;
        if (auto internal = internalDelegate_())
            for (const auto& object : selectedRepresentedObjects())
                replace = replace && internal->_atomTextViewShouldReplaceRepresentedObjectReplacementText(*this, object, text);
        // Typing over a selection replaces it, as in any text field.
        if (replace) removeSelectedObjects_();
        // Kept tokens stay; the text goes after them.
        selected_.clear();
        selectionChanged_();
    }
    // Typed text always joins the end of the content, wherever the removed selection stood.
    editingString_ += text;
    contentChanged_();
    sendActionsForControlEvents(tv::TVControlEventEditingChanged);
    return true;
}

// Takes one step per call, in a fixed order: the selection, then the last typed character, then
// the last object. False means there was nothing to delete or the field is not being edited.
bool MFAtomTextView::deleteBackward() {
    if (!editing_ || !isEnabled()) return false;
    if (!selected_.empty()) {
        removeSelectedObjects_();
        selected_.clear();
        selectionChanged_();
    } else if (!editingString_.empty()) {
        popCharacter(editingString_);
    } else if (!objects_.empty()) {
        // Deleting into a token selects it first; the next delete removes it.
        if (!objects_.back().isString()) {
            // Only the selection changes here, so the early return skips the EditingChanged event
            // sent below.
            selectRepresentedObjectAtIndex(objects_.size() - 1);
            return true;
        }
        // Free text before the caret becomes editable again.
        editingString_ = objects_.back().string();
        objects_.pop_back();
        // The keystroke still deletes something: with "Ann" as the last object and nothing typed,
        // the object goes and "An" is left to edit.
        popCharacter(editingString_);
        rebuildAtomViews_();
    } else {
        return false;
    }
    contentChanged_();
    sendActionsForControlEvents(tv::TVControlEventEditingChanged);
    return true;
}

bool MFAtomTextView::pressReturnKey() {
    if (!editing_) return false;
    // Return only reports the events; the typed string stays as it is until a handler acts on it.
    sendActionsForControlEvents(tv::TVControlEventEditingDidEndOnExit | tv::TVControlEventPrimaryActionTriggered);
    return true;
}

std::vector<std::string> MFAtomTextView::supportedPasteboardTypes() {
    auto d = delegate();
    return d ? d->supportedPasteboardTypesForAtomTextView(*this) : std::vector<std::string>{};
}

bool MFAtomTextView::copyToPasteboard(const TVPasteboardRef& given) {
    auto d = delegate();
    const auto objects = selectedRepresentedObjects();
    // Typed text alone cannot be copied here: without a selected object, or without a delegate to
    // store it, nothing reaches the pasteboard.
    if (!d || objects.empty()) return false;
    const auto pasteboard = given ? given : tv::TVPasteboard::generalPasteboard();
    return d->atomTextViewStoreRepresentedObjectsOnPasteboard(*this, objects, pasteboard);
}

bool MFAtomTextView::cutToPasteboard(const TVPasteboardRef& pasteboard) {
    if (!editing_ || !copyToPasteboard(pasteboard)) return false;
    // Copying succeeded, so objects were selected and deleteBackward removes them rather than
    // typed text. A failed copy returns above and deletes nothing.
    return deleteBackward();
}

bool MFAtomTextView::pasteFromPasteboard(const TVPasteboardRef& given) {
    auto d = delegate();
    if (!editing_ || !isEnabled()) return false;
    const auto pasteboard = given ? given : tv::TVPasteboard::generalPasteboard();
    // Objects are asked for only if the pasteboard holds one of the delegate's types; if that
    // yields none, the plain text is tried instead.
    const auto types = supportedPasteboardTypes();
    std::vector<MFRepresentedObject> pasted;
    if (d && !types.empty() && pasteboard->containsPasteboardTypes(types))
        pasted = d->atomTextViewRepresentedObjectsFromPasteboard(*this, pasteboard);
    if (pasted.empty()) {
        // Text pastes as typing does, over a selection.
        const std::string text = pasteboard->string();
        return !text.empty() && insertText(text);
    }
    // Pasted objects go where the caret is: after the objects, before the
    // text being typed, which stays editable.
    if (!selected_.empty()) {
        removeSelectedObjects_();
        selected_.clear();
        selectionChanged_();
    }
    // Typed text becomes an object of its own and std::exchange empties editingString_, so the
    // pasted objects land after it: token A, typed "bo" and pasted C give A, "bo", C.
    if (!editingString_.empty()) objects_.push_back(MFRepresentedObject(std::exchange(editingString_, {})));
    for (auto& object : pasted) objects_.push_back(std::move(object));
    rebuildAtomViews_();
    contentChanged_();
    sendActionsForControlEvents(tv::TVControlEventEditingChanged);
    return true;
}

void MFAtomTextView::tapAtPoint(tv::TVPoint point) {
    for (size_t i = 0; i < atomViews_.size(); ++i) {
        const auto& view = atomViews_[i];
        // Text objects have no view here, so a tap on a text run clears the selection just as one
        // on blank space does.
        if (view && view->frame().containsPoint(point)) {
            selectRepresentedObjectAtIndex(i);
            return;
        }
    }
    deselectAll();
}

void MFAtomTextView::setPlaceholder(std::string placeholder) {
    placeholder_ = std::move(placeholder);
    placeholderLabel_->setText(placeholder_);
    setNeedsLayout();
}

void MFAtomTextView::setFont(const tv::TVFont& font) {
    font_ = font;
    placeholderLabel_->setFont(font);
    setNeedsLayout();
}

void MFAtomTextView::setLeftView(tv::TVViewPtr view) {
    if (leftView_ == view) return;
    if (leftView_) leftView_->removeFromSuperview();
    leftView_ = std::move(view);
    if (leftView_) {
        // Touches on the left view are left to the field; the right view keeps its own interaction
        // setting.
        leftView_->setUserInteractionEnabled(false);
        addSubview(leftView_);
    }
    setNeedsLayout();
}

void MFAtomTextView::setRightView(tv::TVViewPtr view) {
    if (rightView_ == view) return;
    if (rightView_) rightView_->removeFromSuperview();
    rightView_ = std::move(view);
    if (rightView_) addSubview(rightView_);
    setNeedsLayout();
}

void MFAtomTextView::_setEnabledAnimated(bool enabled, bool animated) {
    setEnabled(enabled);
    // Text objects have null entries, and a token view need not implement the layout interface;
    // the cast skips both.
    for (const auto& view : atomViews_)
        if (auto atom = std::dynamic_pointer_cast<MFAtomTextViewAtomLayout>(view)) atom->setEnabledAnimated(enabled, animated);
    if (backgroundView_) backgroundView_->setEnabledAnimated(enabled, animated);
    // Ends editing in a field that was just disabled: the editor's resignation clears editing_ and
    // sends EditingDidEnd.
    if (!enabled && isFirstResponder()) resignFirstResponder();
}

bool MFAtomTextView::canBecomeFirstResponder() const {
    // Answers from the enabled state while there is no editor, so that merely asking does not
    // create one.
    return fieldEditor_ ? fieldEditor_->canBecomeFirstResponder() : isEnabled();
}

// The first call creates the editor. From then on it is the real first responder, and the text
// view only passes the question on.
bool MFAtomTextView::becomeFirstResponder() { return _fieldEditor()->becomeFirstResponder(); }

bool MFAtomTextView::resignFirstResponder() { return !fieldEditor_ || fieldEditor_->resignFirstResponder(); }

bool MFAtomTextView::isFirstResponder() const { return fieldEditor_ && fieldEditor_->isFirstResponder(); }

void MFAtomTextView::_fieldEditorDidBeginEditing() {
    // Set before the event goes out, so a handler can already insert or delete text.
    editing_ = true;
    sendActionsForControlEvents(tv::TVControlEventEditingDidBegin);
}

void MFAtomTextView::_fieldEditorDidEndEditing() {
    editing_ = false;
    sendActionsForControlEvents(tv::TVControlEventEditingDidEnd);
}

void MFAtomTextView::contentChanged_() { setNeedsLayout(); }

// Leaves selected_ as it was, with indexes that no longer match objects_. Callers must clear it
// and then call selectionChanged_, which also corrects the styles the rebuild applied.
void MFAtomTextView::removeSelectedObjects_() {
    // selected_ is sorted: erase from the back so the indexes stay valid.
    for (auto it = selected_.rbegin(); it != selected_.rend(); ++it)
        if (*it < objects_.size()) objects_.erase(objects_.begin() + static_cast<std::ptrdiff_t>(*it));
    rebuildAtomViews_();
}

void MFAtomTextView::selectionChanged_() {
    // Styles are brought up to date first, so the delegate sees tokens that match the selection it
    // reads.
    applySelectionStyles_();
    if (auto d = delegate()) d->atomTextViewDidChangeSelection(*this);
}

void MFAtomTextView::rebuildAtomViews_() {
    std::vector<tv::TVViewPtr> next(objects_.size());
    auto d = delegate();
    for (size_t i = 0; i < objects_.size(); ++i) {
        const auto& object = objects_[i];
        if (object.isString()) continue;
        // A token keeps its view while it stays in the content.
        for (size_t j = 0; j < atomViews_.size(); ++j) {
            // previousObjects_ is the list atomViews_ was built from, so the same index in both
            // names one token; an object is recognised by equality, not by position.
            if (atomViews_[j] && j < previousObjects_.size() && previousObjects_[j] == object) {
                next[i] = atomViews_[j];
                // A claimed view is taken out of the old list. Equal objects thus get a view each,
                // and what remains afterwards is stale: going from A, A to A keeps the first view
                // and removes the second.
                atomViews_[j] = nullptr;
                break;
            }
        }
        if (!next[i] && d) {
            // The delegate may return null; that token then has no view, takes no room in the
            // layout and is asked for again at the next rebuild.
            next[i] = d->atomTextViewAtomViewForRepresentedObject(*this, object);
            if (next[i]) {
                // Tokens take no touches themselves; taps go through the field editor to
                // tapAtPoint.
                next[i]->setUserInteractionEnabled(false);
                if (auto atom = std::dynamic_pointer_cast<MFAtomTextViewAtomLayout>(next[i]))
                    atom->setEnabledAnimated(isEnabled(), false);
            }
        }
    }
    for (const auto& stale : atomViews_)
        if (stale) stale->removeFromSuperview();
    atomViews_ = std::move(next);
    // Copied only after the matching above, which still needs the old list.
    previousObjects_ = objects_;
    for (const auto& view : atomViews_)
        if (view && view->superview().get() != this) {
            // Under the field editor, which takes the touches.
            if (fieldEditor_) insertSubviewBelowSubview(view, fieldEditor_.get());
            else addSubview(view);
        }
    // New views carry no selection style yet, and kept ones may have a new index or new
    // neighbours.
    applySelectionStyles_();
    setNeedsLayout();
}

void MFAtomTextView::applySelectionStyles_() {
    auto isSelected = [&](size_t i) { return std::find(selected_.begin(), selected_.end(), i) != selected_.end(); };
    for (size_t i = 0; i < atomViews_.size(); ++i) {
        auto atom = std::dynamic_pointer_cast<MFAtomTextViewAtomLayout>(atomViews_[i]);
        if (!atom) continue;
        int64_t style = MFAtomSelectionStyleNone;
        if (isSelected(i)) {
            // Selected neighbours are drawn joined: with 1, 2 and 3 selected, 1 is joined after, 2
            // on both sides and 3 before. A neighbour without a view, such as a text run, breaks
            // the join.
            const bool before = i > 0 && isSelected(i - 1) && atomViews_[i - 1];
            const bool after = i + 1 < atomViews_.size() && isSelected(i + 1) && atomViews_[i + 1];
            style = before && after ? MFAtomSelectionStyleJoinedBoth
                    : before        ? MFAtomSelectionStyleJoinedBefore
                    : after         ? MFAtomSelectionStyleJoinedAfter
                                    : MFAtomSelectionStyleSelected;
        }
        atom->setSelectionStyleAnimated(style, false);
    }
}

bool MFAtomTextView::leftViewShown_() const {
    if (!leftView_) return false;
    switch (leftViewMode_) {
    case tv::TVTextFieldViewMode::Always: return true;
    case tv::TVTextFieldViewMode::WhileEditing: return editing_;
    case tv::TVTextFieldViewMode::UnlessEditing: return !editing_;
    case tv::TVTextFieldViewMode::Never: return false;
    }
    return false;
}

tv::TVSize MFAtomTextView::sizeThatFits(tv::TVSize size) const {
    // Takes the offered width and the height of one line, at least that of a fallback token: a
    // line height of 17 with insets of 5 above and below gives 24 + 10 = 34.
    return {size.width, std::max(font_.lineHeight(), kFallbackAtomSize.height) + textInsets_.top + textInsets_.bottom};
}

void MFAtomTextView::layoutSubviews() {
    tv::TVControl::layoutSubviews();
    const tv::TVRect b = bounds();
    // Added here rather than at construction, where the view is not yet shared.
    if (!placeholderLabel_->superview()) insertSubviewAtIndex(placeholderLabel_, backgroundView_ ? 1 : 0);
    if (backgroundView_) backgroundView_->setFrame(b);
    if (fieldEditor_) fieldEditor_->setFrame(b);
    // The maxima keep the content from getting a negative size when the insets exceed the bounds.
    tv::TVRect content{b.minX() + textInsets_.left, b.minY() + textInsets_.top,
                       std::max(0.0, b.width() - textInsets_.left - textInsets_.right),
                       std::max(0.0, b.height() - textInsets_.top - textInsets_.bottom)};
    // x is the left edge of the next item and moves right past each one; `right` below is where
    // the room for tokens ends.
    double x = content.minX();
    if (leftView_) {
        const bool shown = leftViewShown_();
        leftView_->setHidden(!shown);
        if (shown) {
            const tv::TVSize size = fittingSize(*leftView_, content.size);
            leftView_->setFrame({x, content.midY() - size.height / 2, size.width, size.height});
            x += size.width + kAtomSpacing;
        }
    }
    double right = content.maxX();
    // The right view has no display mode and is placed before the content, so its width is already
    // taken off when the tokens are fitted.
    if (rightView_) {
        const tv::TVSize size = fittingSize(*rightView_, content.size);
        right -= size.width;
        rightView_->setFrame({right, content.midY() - size.height / 2, size.width, size.height});
        right -= kAtomSpacing;
    }
    // One line, left to right; what does not fit is clipped at the right.
    runs_.clear();
    const double textHeight = font_.lineHeight();
    auto addText = [&](const std::string& text) {
        // Text keeps its full width even past the right edge; only tokens are narrowed to the room
        // left.
        const double w = font_.widthOfText(text);
        runs_.push_back({{x, content.midY() - textHeight / 2, w, textHeight}, text});
        x += w + kAtomSpacing;
    };
    for (size_t i = 0; i < objects_.size(); ++i) {
        if (objects_[i].isString()) {
            addText(objects_[i].string());
            continue;
        }
        const auto& view = atomViews_[i];
        if (!view) continue;
        // With x at 170 and right at 200, a token 60 wide gets 30. x then stands at 204, so the
        // next token is limited to width 0 rather than a negative one.
        const tv::TVSize size = fittingSize(*view, {std::max(0.0, right - x), content.height()});
        view->setFrame({x, content.midY() - size.height / 2, size.width, size.height});
        x += size.width + kAtomSpacing;
    }
    if (!editingString_.empty()) addText(editingString_);
    // The placeholder gives way to any object or typed character. While hidden it keeps its last
    // frame, which is set again when the field is next empty.
    const bool empty = objects_.empty() && editingString_.empty();
    placeholderLabel_->setHidden(!empty);
    placeholderLabel_->setTextColor(placeholderColor_);
    if (empty)
        placeholderLabel_->setFrame({x, content.midY() - textHeight / 2, std::max(0.0, right - x), textHeight});
    // Needed because text runs are not narrowed and can reach past the bounds.
    setClipsToBounds(true);
}

void MFAtomTextView::drawAboveSubviews(tv::TVGraphics& graphics) const {
    // The frame's top plus the ascender gives the baseline the text is drawn on.
    for (const auto& run : runs_) graphics.text(run.text, {run.frame.minX(), run.frame.minY() + font_.ascender()}, font_, textColor_);
}

} // namespace tessel::compose
