// The on-screen keyboard: shown while a text field holds the focus, with a
// return key an application may disable, and the two notifications it posts
// on the default notification centre (no object, no user info):
// TVKeyboardWillShowNotification when it comes up and
// TVKeyboardReturnKeyPressed when its return key is pressed. Typing goes to
// the focused field; tests and control tools type through the keyboard as a
// user would. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tessel::tv {

class TVTextField;

inline constexpr const char* TVKeyboardWillShowNotification = "TVKeyboardWillShowNotification";
inline constexpr const char* TVKeyboardReturnKeyPressed = "TVKeyboardReturnKeyPressed";

class TVKeyboard {
public:
    // The keyboard on screen, or null while no text field holds the focus.
    static TVKeyboard* activeKeyboard();

    // Enabled whenever the keyboard comes up, until the application says
    // otherwise.
    bool returnKeyEnabled() const { return returnKeyEnabled_; }
    void setReturnKeyEnabled(bool enabled) { returnKeyEnabled_ = enabled; }

    // The field that holds the focus.
    std::shared_ptr<TVTextField> textField() const { return field_.lock(); }

    // Keys as a user presses them; false when the field refused them, or
    // while the keyboard is ordered out (its keys are not on screen).
    bool typeText(const std::string& text);
    bool deleteBackward();
    bool pressReturnKey();

    // The height the keyboard covers at the bottom of the screen; 0 while
    // it is ordered out.
    static constexpr double kInputViewHeight = 291;
    double inputViewHeight() const { return orderedOut_ ? 0 : kInputViewHeight; }

    // Takes the keyboard off the screen while its field keeps the focus (a
    // drag that needs the room), and brings it back. The focus moving to a
    // field anew, or leaving, brings it back as well.
    void orderOutAutomatically() { orderedOut_ = true; }
    void orderInAutomatically() { orderedOut_ = false; }
    bool isOrderedOut() const { return orderedOut_; }

private:
    friend void TVKeyboardFieldDidBeginEditing(TVTextField& field);
    friend void TVKeyboardFieldDidEndEditing(TVTextField& field);
    std::weak_ptr<TVTextField> field_;
    bool returnKeyEnabled_ = true;
    bool orderedOut_ = false;
};

// Length of UTF-8 text in UTF-16 code units, the unit text fields count
// edits in.
int64_t TVUTF16Length(const std::string& text);

// Told by text fields as they take and give up the focus, and when their
// return key is pressed.
void TVKeyboardFieldDidBeginEditing(TVTextField& field);
void TVKeyboardFieldDidEndEditing(TVTextField& field);
void TVKeyboardReturnKeyWasPressed();

} // namespace tessel::tv
