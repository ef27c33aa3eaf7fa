/*
 * Walks a range of text from one ICU word boundary to the next and reports each segment's place
 * and kind. setString copies the range into the iterator's own text and rewinds; each
 * advanceToNextToken then moves the position to the end of the segment it returns. ICU sees only
 * that copy, so its offsets count from the start of the range and are shifted back for the caller.
 */
#include "platform/foundation/gnd_string_tokenizer.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/ubrk.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

namespace tessel::gnd {

struct GndStringTokenizer::Iterator {
    std::unique_ptr<icu::BreakIterator> words;
    // The break iterator keeps a reference to this copy of the range's text.
    icu::UnicodeString text;
    // End of the last token returned, counted from the start of the range.
    int32_t position = 0;
};

namespace {

GndRange clipped(const std::u16string& text, GndRange range) {
    const int64_t size = int64_t(text.size());
    if (!range.found() || range.location < 0 || range.location > size) return {size, 0};
    const int64_t length = range.length < 0 ? 0 : range.length > size - range.location ? size - range.location : range.length;
    return {range.location, length};
}

} // namespace

GndStringTokenizer::GndStringTokenizer(std::u16string text, GndRange range, uint64_t /*unit*/, GndLocaleRef locale)
    : locale_(locale ? std::move(locale) : GndLocale::systemLocale()), iterator_(std::make_unique<Iterator>()) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(locale_->localeIdentifier().empty() ? "root" : locale_->localeIdentifier().c_str());
    iterator_->words.reset(icu::BreakIterator::createWordInstance(icuLocale, status));
    // Without a break iterator the object stays usable, but advanceToNextToken reports the end at
    // once.
    if (U_FAILURE(status)) iterator_->words.reset();
    setString(std::move(text), range);
}

// Defined here because unique_ptr needs the complete Iterator type to destroy it.
GndStringTokenizer::~GndStringTokenizer() = default;

void GndStringTokenizer::setString(std::u16string text, GndRange range) {
    text_ = std::move(text);
    range_ = clipped(text_, range);
    // The copy must be replaced before setText, which ties the break iterator to it.
    iterator_->text = icu::UnicodeString(text_.data() + range_.location, int32_t(range_.length));
    iterator_->position = 0;
    if (iterator_->words) iterator_->words->setText(iterator_->text);
    current_ = {};
}

uint64_t GndStringTokenizer::advanceToNextToken() {
    Iterator& it = *iterator_;
    if (!it.words || it.position >= it.text.length()) {
        current_ = {};
        return GndStringTokenizerTokenNone;
    }
    const int32_t start = it.position;
    int32_t end = it.words->following(start);
    if (end == icu::BreakIterator::DONE || end <= start) end = it.text.length();
    // The rule status belongs to the boundary just found, so it is read after following().
    const int32_t status = it.words->getRuleStatus();
    it.position = end;

    uint64_t type = GndStringTokenizerTokenNormal;
    for (int32_t i = start; i < end;) {
        const UChar32 c = it.text.char32At(i);
        i += U16_LENGTH(c);
        const uint32_t mask = U_GET_GC_MASK(c);
        if (mask & U_GC_M_MASK) continue; // marks belong to their letter
        if (mask & U_GC_L_MASK) continue;
        // Digits set both bits, but other numeric characters, such as ½, set only this one.
        type |= GndStringTokenizerTokenHasNonLettersMask;
        if (mask & U_GC_ND_MASK) type |= GndStringTokenizerTokenHasHasNumbersMask;
    }
    if (status >= UBRK_WORD_IDEO && status < UBRK_WORD_IDEO_LIMIT) type |= GndStringTokenizerTokenIsCJWordMask;
    // For "say hi 42" with range {4, 5}, the tokens are {4, 2} of type 1, {6, 1} of type 17 and
    // {7, 2} of type 25.
    current_ = {range_.location + start, int64_t(end - start)};
    return type;
}

} // namespace tessel::gnd
