// A one-line editable text field: the text the user types, a placeholder
// shown while it is empty, keyboard traits, and a delegate asked when the
// keyboard's return key is pressed. Typing goes through `insertText` and
// `deleteBackward` (the keyboard, or a test standing in for it); text set by
// code with `setText` does not count as typing and tells no observer.
#pragma once

#include "platform/touchviews/tv_controls.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessel::tv {

class TVTextField;

enum class TVTextFieldViewMode { Never = 0, WhileEditing = 1, UnlessEditing = 2, Always = 3 };
enum class TVReturnKeyType { Default = 0, Go = 1, Search = 6, Send = 7, Done = 9 };
enum class TVTextAutocapitalizationType { None = 0, Words = 1, Sentences = 2, AllCharacters = 3 };

class TVTextFieldDelegate {
public:
    virtual ~TVTextFieldDelegate() = default;
    // The return key: answer true to let the field insert a line break
    // (a one-line field never does, whatever the answer).
    virtual bool textFieldShouldReturn(TVTextField& textField) { (void)textField; return true; }
    virtual void textFieldDidBeginEditing(TVTextField& textField) { (void)textField; }
    virtual void textFieldDidEndEditing(TVTextField& textField) { (void)textField; }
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

    // The keyboard. Typing needs the focus (false without it); the return
    // key is refused while the field is empty and enables it automatically.
    bool insertText(const std::string& text);
    bool deleteBackward();
    bool pressReturnKey();
    // The clear button, shown by its mode; false when it is not shown.
    bool pressClearButton();
    bool isClearButtonShown() const;

    TVSize sizeThatFits(TVSize size) const override;

private:
    void textDidChange();

    std::string text_;
    std::string placeholder_;
    TVFont font_;
    TVTextFieldViewMode clearButtonMode_ = TVTextFieldViewMode::Never;
    TVReturnKeyType returnKeyType_ = TVReturnKeyType::Default;
    bool enablesReturnKeyAutomatically_ = false;
    TVTextAutocapitalizationType autocapitalization_ = TVTextAutocapitalizationType::Sentences;
    std::weak_ptr<TVTextFieldDelegate> delegate_;
    bool editing_ = false;
    struct Observer { const void* key; std::function<void(TVTextField&)> fn; };
    std::vector<Observer> observers_;
};
using TVTextFieldPtr = std::shared_ptr<TVTextField>;

} // namespace tessel::tv
