#include "platform/touchviews/tv_text_field.h"

#include "platform/touchviews/tv_graphics.h"
#include "platform/touchviews/tv_keyboard.h"

#include <algorithm>

namespace tessel::tv {

void TVTextField::drawContent(TVGraphics& graphics) const {
    TVRect b = bounds();
    if (borderStyle_ == TVTextBorderStyle::RoundedRect) {
        // At most 34 points tall, centred, so that a field as tall as its
        // row still shows a box inside it.
        const double h = std::min(b.height(), 34.0);
        const TVRect box{b.minX() + 0.5, b.midY() - h / 2 + 0.5, b.width() - 1, h - 1};
        graphics.fillRect(box, TVColor::whiteColor(), 6);
        graphics.strokeRect(box, TVColor::colorWithRedGreenBlueAlpha(60.0 / 255, 60.0 / 255, 67.0 / 255, 0.29), 1, 6);
        b = {b.minX() + 8, b.minY(), std::max(0.0, b.width() - 16), b.height()};
    }
    const bool placeholder = text_.empty();
    const std::string shown = placeholder ? placeholder_ : shownText();
    if (shown.empty()) return;
    TVStringDrawingContext context;
    const auto lines = context.linesForDrawingInRect(TVAttributedString(shown, {font_}), {0, 0, b.width(), 0},
                                                     TVStringDrawingTruncatesLastVisibleLine);
    const TVColor color = placeholder ? TVColor::colorWithRedGreenBlueAlpha(60.0 / 255, 60.0 / 255, 67.0 / 255, 0.3)
                                      : TVColor::blackColor();
    const double h = font_.lineHeight();
    graphics.textLines(lines, {b.minX(), b.midY() - h / 2, b.width(), h}, font_, color, 0, h);
}

std::string TVTextField::dumpText() const {
    return text_.empty() && !placeholder_.empty() ? "[" + placeholder_ + "]" : shownText();
}

std::string TVTextField::shownText() const {
    if (!secureTextEntry_) return text_;
    std::string bullets;
    for (unsigned char c : text_)
        if ((c & 0xC0) != 0x80) bullets += "\u2022";
    return bullets;
}

bool TVTextField::becomeFirstResponder() {
    if (editing_) return true;
    if (!TVControl::becomeFirstResponder()) return false;
    editing_ = true;
    TVKeyboardFieldDidBeginEditing(*this);
    if (auto d = delegate()) d->textFieldDidBeginEditing(*this);
    return true;
}

bool TVTextField::resignFirstResponder() {
    if (!TVControl::resignFirstResponder()) return false;
    if (editing_) {
        editing_ = false;
        TVKeyboardFieldDidEndEditing(*this);
        if (auto d = delegate()) d->textFieldDidEndEditing(*this);
    }
    return true;
}

void TVTextField::addTextDidChangeObserver(const void* key, std::function<void(TVTextField&)> observer) {
    observers_.push_back({key, std::move(observer)});
}

void TVTextField::removeTextDidChangeObserver(const void* key) {
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(), [&](const Observer& o) { return o.key == key; }),
                     observers_.end());
}

void TVTextField::textDidChange() {
    // Observers may remove themselves while told.
    auto observers = observers_;
    for (auto& o : observers) o.fn(*this);
}

bool TVTextField::insertText(const std::string& text) {
    if (!editing_ || text.empty()) return false;
    // One line: a line break typed into the field goes no further.
    if (text.find_first_of("\r\n") != std::string::npos) return false;
    if (auto d = delegate();
        d && !d->textFieldShouldChangeCharactersInRangeReplacementString(*this, TVUTF16Length(text_), 0, text))
        return false;
    text_ += text;
    textDidChange();
    return true;
}

bool TVTextField::deleteBackward() {
    if (!editing_ || text_.empty()) return false;
    // One character, not one byte, of UTF-8.
    size_t end = text_.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80) --end;
    const int64_t removed = TVUTF16Length(text_.substr(end));
    if (auto d = delegate();
        d && !d->textFieldShouldChangeCharactersInRangeReplacementString(*this, TVUTF16Length(text_) - removed, removed, {}))
        return false;
    text_.erase(end);
    textDidChange();
    return true;
}

bool TVTextField::pressReturnKey() {
    if (!editing_) return false;
    if (enablesReturnKeyAutomatically_ && text_.empty()) return false;
    if (auto keyboard = TVKeyboard::activeKeyboard(); keyboard && !keyboard->returnKeyEnabled()) return false;
    if (auto d = delegate()) d->textFieldShouldReturn(*this);
    TVKeyboardReturnKeyWasPressed();
    sendActionsForControlEvents(TVControlEventPrimaryActionTriggered);
    return true;
}

bool TVTextField::isClearButtonShown() const {
    if (text_.empty()) return false;
    switch (clearButtonMode_) {
    case TVTextFieldViewMode::Never: return false;
    case TVTextFieldViewMode::WhileEditing: return editing_;
    case TVTextFieldViewMode::UnlessEditing: return !editing_;
    case TVTextFieldViewMode::Always: return true;
    }
    return false;
}

bool TVTextField::pressClearButton() {
    if (!isClearButtonShown()) return false;
    text_.clear();
    textDidChange();
    return true;
}

TVSize TVTextField::sizeThatFits(TVSize size) const {
    return {size.width, font_.lineHeight()};
}

} // namespace tessel::tv
