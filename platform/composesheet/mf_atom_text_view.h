// MFAtomTextView: a text field whose content is an ordered list of
// represented objects (tokens drawn by views its delegate supplies, and
// plain strings) followed by the text still being typed, the editing string.
// Tokens are selected by tap or by deleting backwards into them; typing over
// a selection replaces it unless the delegate says otherwise; copy and paste
// of tokens go through the delegate, which knows their pasteboard formats.
// The editing surface is a field editor view inside the text view; it is
// what becomes first responder. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_pasteboard.h"
#include "platform/touchviews/tv_text_field.h"
#include "platform/touchviews/tv_text_field_background_view.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::compose {

using TVPasteboardRef = tv::TVPasteboardPtr;

// One represented object: free text, or an object that only the delegate
// knows. Strings compare by text, objects by identity.
class MFRepresentedObject {
public:
    MFRepresentedObject() = default;
    MFRepresentedObject(std::string text) : text_(std::move(text)) {}
    MFRepresentedObject(const char* text) : text_(text ? text : "") {}
    template <class T>
    static MFRepresentedObject withObject(std::shared_ptr<T> object) {
        MFRepresentedObject o;
        o.type_ = std::type_index(typeid(T));
        o.object_ = std::move(object);
        return o;
    }
    bool isString() const { return !object_; }
    // The text of a string; empty for an object.
    const std::string& string() const { return text_; }
    // The object when it was given as a T, else none.
    template <class T>
    std::shared_ptr<T> object() const {
        if (!object_ || type_ != std::type_index(typeid(T))) return nullptr;
        return std::static_pointer_cast<T>(object_);
    }
    const void* identity() const { return object_.get(); }
    bool operator==(const MFRepresentedObject& other) const {
        return object_ || other.object_ ? object_ == other.object_ : text_ == other.text_;
    }

private:
    std::string text_;
    std::shared_ptr<void> object_;
    std::type_index type_ = std::type_index(typeid(void));
};

// Selection styles the text view gives its token views: a lone selected
// token, and selected tokens whose neighbours are selected too (the plate
// joins them: 4 a token with a selected one before it, 8 after it, 12 both).
enum MFAtomSelectionStyle : int64_t {
    MFAtomSelectionStyleNone = 0,
    MFAtomSelectionStyleSelected = 1,
    MFAtomSelectionStyleJoinedBefore = 4,
    MFAtomSelectionStyleJoinedAfter = 8,
    MFAtomSelectionStyleJoinedBoth = 12,
};

// What a token view answers so that the text view can drive it.
class MFAtomTextViewAtomLayout {
public:
    virtual ~MFAtomTextViewAtomLayout() = default;
    virtual bool isEnabled() const = 0;
    virtual void setEnabledAnimated(bool enabled, bool animated) = 0;
    virtual int64_t selectionStyle() const = 0;
    virtual void setSelectionStyleAnimated(int64_t style, bool animated) = 0;
    virtual tv::TVRect selectionBounds() const = 0;
};

class MFAtomTextView;

class MFAtomTextViewDelegate {
public:
    virtual ~MFAtomTextViewDelegate() = default;
    // A view for a token (not asked for strings); it should adopt
    // MFAtomTextViewAtomLayout.
    virtual tv::TVViewPtr atomTextViewAtomViewForRepresentedObject(MFAtomTextView& textView,
                                                                   const MFRepresentedObject& object) = 0;
    virtual void atomTextViewDidChangeSelection(MFAtomTextView&) {}
    // The pasteboard types the text view may read objects from.
    virtual std::vector<std::string> supportedPasteboardTypesForAtomTextView(MFAtomTextView&) { return {}; }
    virtual std::vector<MFRepresentedObject> atomTextViewRepresentedObjectsFromPasteboard(MFAtomTextView&,
                                                                                           const TVPasteboardRef&) {
        return {};
    }
    // True when something was stored.
    virtual bool atomTextViewStoreRepresentedObjectsOnPasteboard(MFAtomTextView&, const std::vector<MFRepresentedObject>&,
                                                                 const TVPasteboardRef&) {
        return false;
    }
};

// The further question the owners inside the framework family may answer:
// whether typing may replace a selected object.
class MFAtomTextViewDelegateInternal : public MFAtomTextViewDelegate {
public:
    virtual bool _atomTextViewShouldReplaceRepresentedObjectReplacementText(MFAtomTextView&, const MFRepresentedObject&,
                                                                            const std::string&) {
        return true;
    }
};

// The editing surface: takes the keyboard for its host text view.
class _MFAtomFieldEditor : public tv::TVView {
public:
    std::string className() const override { return "_MFAtomFieldEditor"; }
    std::shared_ptr<MFAtomTextView> delegate() const { return host_.lock(); }
    void setDelegate(const std::shared_ptr<MFAtomTextView>& host) { host_ = host; }
    // While the host is enabled.
    bool canBecomeFirstResponder() const override;
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    // A tap selects the token under it, or clears the selection.
    void touchesEnded(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) override;

private:
    std::weak_ptr<MFAtomTextView> host_;
};
using MFAtomFieldEditorRef = std::shared_ptr<_MFAtomFieldEditor>;

class MFAtomTextView : public tv::TVControl {
public:
    MFAtomTextView();
    explicit MFAtomTextView(const tv::TVRect& frame);
    ~MFAtomTextView() override;
    std::string className() const override { return "MFAtomTextView"; }
    std::string dumpText() const override;
    // Above the subviews: an owner's field background fills the view.
    void drawAboveSubviews(tv::TVGraphics& graphics) const override;
    void layoutSubviews() override;
    tv::TVSize sizeThatFits(tv::TVSize size) const override;

    std::shared_ptr<MFAtomTextViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<MFAtomTextViewDelegate>& delegate) { delegate_ = delegate; }

    // Content.
    const std::vector<MFRepresentedObject>& representedObjects() const { return objects_; }
    // Replaces the content; the editing string and the selection are cleared.
    void setRepresentedObjects(std::vector<MFRepresentedObject> objects);
    const std::string& editingString() const { return editingString_; }
    void setEditingString(std::string text);
    // The editing string becomes the object, selected when autoSelect.
    void replaceCurrentEditingStringWithRepresentedObject(const MFRepresentedObject& object, bool autoSelect);

    // Selection, in content order.
    std::vector<MFRepresentedObject> selectedRepresentedObjects() const;
    const std::vector<size_t>& selectedIndexes() const { return selected_; }
    // `extend` keeps what is selected already.
    void selectRepresentedObjectAtIndex(size_t index, bool extend = false);
    void deselectAll();
    // The token view of the object at `index` (none for strings).
    tv::TVViewPtr atomViewAtIndex(size_t index) const;

    // Editing, as the keyboard drives it (only while editing).
    bool insertText(const std::string& text);
    bool deleteBackward();
    bool pressReturnKey();
    // Selected objects are copied through the delegate. A paste reads
    // objects through the delegate when the pasteboard holds a type it
    // supports, else the pasteboard's plain text into the editing string.
    // False when nothing was copied or pasted. Without a pasteboard, the
    // general one.
    bool copyToPasteboard(const TVPasteboardRef& pasteboard = nullptr);
    bool cutToPasteboard(const TVPasteboardRef& pasteboard = nullptr);
    bool pasteFromPasteboard(const TVPasteboardRef& pasteboard = nullptr);
    std::vector<std::string> supportedPasteboardTypes();
    // A tap at a point of the text view.
    void tapAtPoint(tv::TVPoint point);

    // Appearance, as a text field has it.
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string placeholder);
    const tv::TVFont& font() const { return font_; }
    void setFont(const tv::TVFont& font);
    tv::TVColor textColor() const { return textColor_; }
    void setTextColor(tv::TVColor color) { textColor_ = color; }
    tv::TVColor placeholderColor() const { return placeholderColor_; }
    void setPlaceholderColor(tv::TVColor color) { placeholderColor_ = color; }
    const tv::TVViewPtr& leftView() const { return leftView_; }
    void setLeftView(tv::TVViewPtr view);
    tv::TVTextFieldViewMode leftViewMode() const { return leftViewMode_; }
    void setLeftViewMode(tv::TVTextFieldViewMode mode) { leftViewMode_ = mode; setNeedsLayout(); }
    const tv::TVViewPtr& rightView() const { return rightView_; }
    void setRightView(tv::TVViewPtr view);
    tv::TVTextFieldViewMode clearButtonMode() const { return clearButtonMode_; }
    void setClearButtonMode(tv::TVTextFieldViewMode mode) { clearButtonMode_ = mode; }
    tv::TVEdgeInsets textInsets() const { return textInsets_; }
    void setTextInsets(tv::TVEdgeInsets insets) { textInsets_ = insets; setNeedsLayout(); }
    tv::TVTextAutocorrectionType autocorrectionType() const { return autocorrection_; }
    void setAutocorrectionType(tv::TVTextAutocorrectionType type) { autocorrection_ = type; }
    tv::TVReturnKeyType returnKeyType() const { return returnKeyType_; }
    void setReturnKeyType(tv::TVReturnKeyType type) { returnKeyType_ = type; }
    // The label the placeholder is drawn in (its alpha fades it).
    const tv::TVLabelPtr& placeholderLabel() const { return placeholderLabel_; }

    bool _isEnabled() const { return isEnabled(); }
    // Enables the token views with the field.
    virtual void _setEnabledAnimated(bool enabled, bool animated);

    // Responder: the field editor takes the keyboard.
    bool canBecomeFirstResponder() const override;
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool isFirstResponder() const override;
    bool isEditing() const { return editing_; }

    // The editing surface and the rounded background, built on first use
    // from the classes the subclass hooks name.
    const MFAtomFieldEditorRef& _fieldEditor();
    const std::shared_ptr<tv::TVTextFieldRoundedRectBackgroundView>& _systemBackgroundView();

    // The field editor's reports.
    void _fieldEditorDidBeginEditing();
    void _fieldEditorDidEndEditing();

protected:
    virtual MFAtomFieldEditorRef _makeFieldEditor() const;
    virtual std::shared_ptr<tv::TVTextFieldRoundedRectBackgroundView> _makeBackgroundView() const;

private:
    struct TextRun {
        tv::TVRect frame;
        std::string text;
    };
    void contentChanged_();
    // Leaves selected_ as it was; callers clear it.
    void removeSelectedObjects_();
    void selectionChanged_();
    void rebuildAtomViews_();
    void applySelectionStyles_();
    bool leftViewShown_() const;
    std::shared_ptr<MFAtomTextViewDelegateInternal> internalDelegate_() const;

    std::weak_ptr<MFAtomTextViewDelegate> delegate_;
    std::vector<MFRepresentedObject> objects_;
    std::vector<tv::TVViewPtr> atomViews_;  // one per object, none for strings
    std::vector<MFRepresentedObject> previousObjects_;  // what atomViews_ was built for
    std::vector<size_t> selected_;
    std::string editingString_;
    std::string placeholder_;
    tv::TVFont font_ = tv::TVFont::systemFontOfSize(17);
    tv::TVColor textColor_ = tv::TVColor::blackColor();
    tv::TVColor placeholderColor_ = tv::TVColor::colorWithWhiteAlpha(0.55, 1);
    tv::TVViewPtr leftView_, rightView_;
    tv::TVLabelPtr placeholderLabel_;
    tv::TVTextFieldViewMode leftViewMode_ = tv::TVTextFieldViewMode::Never;
    tv::TVTextFieldViewMode clearButtonMode_ = tv::TVTextFieldViewMode::Never;
    tv::TVEdgeInsets textInsets_{};
    tv::TVTextAutocorrectionType autocorrection_ = tv::TVTextAutocorrectionType::Default;
    tv::TVReturnKeyType returnKeyType_ = tv::TVReturnKeyType::Default;
    MFAtomFieldEditorRef fieldEditor_;
    std::shared_ptr<tv::TVTextFieldRoundedRectBackgroundView> backgroundView_;
    std::vector<TextRun> runs_;
    bool editing_ = false;
};
using MFAtomTextViewRef = std::shared_ptr<MFAtomTextView>;

} // namespace tessel::compose
