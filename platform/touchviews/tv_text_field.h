// A one-line editable text field: the text the user types, a placeholder
// shown while it is empty, keyboard traits, and a delegate asked when the
// keyboard's return key is pressed. Typing goes through `insertText` and
// `deleteBackward` (the keyboard, or a test standing in for it); text set by
// code with `setText` does not count as typing and tells no observer.
#pragma once

#include "platform/touchviews/tv_controls.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessel::tv {

class TVTextField;

enum class TVTextFieldViewMode { Never = 0, WhileEditing = 1, UnlessEditing = 2, Always = 3 };
// RoundedRect: a light rounded box around the text, which it insets.
enum class TVTextBorderStyle { None = 0, RoundedRect = 3 };
enum class TVReturnKeyType { Default = 0, Go = 1, Join = 3, Search = 6, Send = 7, Done = 9 };
enum class TVTextAutocorrectionType { Default = 0, No = 1, Yes = 2 };
enum class TVTextAutocapitalizationType { None = 0, Words = 1, Sentences = 2, AllCharacters = 3 };

class TVTextFieldDelegate {
public:
    virtual ~TVTextFieldDelegate() = default;
    // The return key: answer true to let the field insert a line break
    // (a one-line field never does, whatever the answer).
    virtual bool textFieldShouldReturn(TVTextField& textField) { (void)textField; return true; }
    virtual void textFieldDidBeginEditing(TVTextField& textField) { (void)textField; }
    virtual void textFieldDidEndEditing(TVTextField& textField) { (void)textField; }
    // Asked before typing replaces `length` characters at `location` (both
    // in UTF-16 code units) with `replacement`; false refuses the edit.
    virtual bool textFieldShouldChangeCharactersInRangeReplacementString(TVTextField& textField, int64_t location,
                                                                          int64_t length, const std::string& replacement) {
        (void)textField, (void)location, (void)length, (void)replacement;
        return true;
    }
};

class TVTextField : public TVControl {
public:
    using TVControl::TVControl;
    std::string className() const override { return "TVTextField"; }
    // The dump shows the text, else the placeholder in brackets.
    std::string dumpText() const override;
    // The text on one line, else the placeholder in grey, centred top to
    // bottom.
    void drawContent(TVGraphics& graphics) const override;

    const std::string& text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string p) { placeholder_ = std::move(p); }
    TVTextBorderStyle borderStyle() const { return borderStyle_; }
    void setBorderStyle(TVTextBorderStyle style) { borderStyle_ = style; }
    TVFont font() const { return font_; }
    void setFont(TVFont f) { font_ = f; }
    TVTextFieldViewMode clearButtonMode() const { return clearButtonMode_; }
    void setClearButtonMode(TVTextFieldViewMode m) { clearButtonMode_ = m; }
    TVReturnKeyType returnKeyType() const { return returnKeyType_; }
    void setReturnKeyType(TVReturnKeyType t) { returnKeyType_ = t; }
    bool enablesReturnKeyAutomatically() const { return enablesReturnKeyAutomatically_; }
    void setEnablesReturnKeyAutomatically(bool e) { enablesReturnKeyAutomatically_ = e; }
    TVTextAutocapitalizationType autocapitalizationType() const { return autocapitalization_; }
    void setAutocapitalizationType(TVTextAutocapitalizationType t) { autocapitalization_ = t; }
    TVTextAutocorrectionType autocorrectionType() const { return autocorrection_; }
    void setAutocorrectionType(TVTextAutocorrectionType t) { autocorrection_ = t; }
    // A secure field draws and dumps one bullet per character, never its text.
    bool isSecureTextEntry() const { return secureTextEntry_; }
    void setSecureTextEntry(bool secure) { secureTextEntry_ = secure; }
    // The text as it is shown: bullets for a secure field.
    std::string shownText() const;

    // Held weakly, as the platform does.
    std::shared_ptr<TVTextFieldDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<TVTextFieldDelegate>& d) { delegate_ = d; }

    // Editing is holding the keyboard focus.
    bool canBecomeFirstResponder() const override { return isEnabled(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool isEditing() const { return editing_; }

    // The text-changed notification: each observer is told after a typed
    // change. The key identifies the observer for removal.
    void addTextDidChangeObserver(const void* key, std::function<void(TVTextField&)> observer);
    void removeTextDidChangeObserver(const void* key);

    // The keyboard. Typing needs the focus (false without it) and the
    // delegate's consent; the return key is refused while the keyboard has
    // it disabled, or while the field is empty and enables it automatically.
    // A press is posted as the keyboard's return-key notification.
    bool insertText(const std::string& text);
    bool deleteBackward();
    bool pressReturnKey();
    // The clear button, shown by its mode; false when it is not shown.
    bool pressClearButton();
    bool isClearButtonShown() const;

    TVSize sizeThatFits(TVSize size) const override;

private:
    void textDidChange();
    TVTextBorderStyle borderStyle_ = TVTextBorderStyle::None;

    std::string text_;
    std::string placeholder_;
    TVFont font_;
    TVTextFieldViewMode clearButtonMode_ = TVTextFieldViewMode::Never;
    TVReturnKeyType returnKeyType_ = TVReturnKeyType::Default;
    bool enablesReturnKeyAutomatically_ = false;
    TVTextAutocapitalizationType autocapitalization_ = TVTextAutocapitalizationType::Sentences;
    TVTextAutocorrectionType autocorrection_ = TVTextAutocorrectionType::Default;
    bool secureTextEntry_ = false;
    std::weak_ptr<TVTextFieldDelegate> delegate_;
    bool editing_ = false;
    struct Observer { const void* key; std::function<void(TVTextField&)> fn; };
    std::vector<Observer> observers_;
};
using TVTextFieldPtr = std::shared_ptr<TVTextField>;

} // namespace tessel::tv
