/*
 * Runs one keyboard shared by the whole process and tied to the text field being edited. A field
 * that begins editing becomes the target of the keys, and its end of editing takes the keyboard
 * down. The field is held weakly, so activeKeyboard also settles the state when the field is gone.
 */
#include "platform/touchviews/tv_keyboard.h"

#include "platform/foundation/gnd_notification_center.h"
#include "platform/touchviews/tv_text_field.h"

namespace tessel::tv {

namespace {

TVKeyboard& keyboard() {
    static TVKeyboard k;
    return k;
}

bool& shown() {
    static bool s = false;
    return s;
}

} // namespace

TVKeyboard* TVKeyboard::activeKeyboard() {
    // A field that went away while it held the focus took the keyboard with it.
    if (shown() && keyboard().field_.expired()) {
        shown() = false;
        keyboard().orderedOut_ = false;
    }
    return shown() ? &keyboard() : nullptr;
}

bool TVKeyboard::typeText(const std::string& text) {
    if (orderedOut_) return false;
    auto field = textField();
    return field && field->insertText(text);
}

bool TVKeyboard::deleteBackward() {
    if (orderedOut_) return false;
    auto field = textField();
    return field && field->deleteBackward();
}

bool TVKeyboard::pressReturnKey() {
    if (orderedOut_) return false;
    auto field = textField();
    return field && field->pressReturnKey();
}

int64_t TVUTF16Length(const std::string& text) {
    int64_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Continuation bytes are skipped, so a code point counts once, at its lead byte: C3 A9
        // gives 1, F0 9F 98 80 gives 2.
        if ((c & 0xC0) == 0x80) continue;
        // Four-byte sequences lie outside the basic plane: a surrogate pair.
        n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

void TVKeyboardFieldDidBeginEditing(TVTextField& field) {
    auto& k = keyboard();
    // Asked before field_ is replaced, or an expired old field would go unnoticed and no
    // notification would be posted.
    const bool wasShown = TVKeyboard::activeKeyboard() != nullptr;
    k.field_ = std::static_pointer_cast<TVTextField>(field.weak_from_this().lock());
    k.orderedOut_ = false;
    if (wasShown) return;
    shown() = true;
    k.returnKeyEnabled_ = true;
    // Posted last, so an observer finds the keyboard active and can disable the return key.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(TVKeyboardWillShowNotification);
}

void TVKeyboardFieldDidEndEditing(TVTextField& field) {
    auto& k = keyboard();
    // If another field has already taken over, the late end of the old one must not hide the
    // keyboard.
    if (k.field_.lock().get() != &field) return;
    k.field_.reset();
    k.orderedOut_ = false;
    shown() = false;
}

void TVKeyboardReturnKeyWasPressed() {
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(TVKeyboardReturnKeyPressed);
}

} // namespace tessel::tv
