/*
 * Cuts text into words and makes collation keys that compare words by their base letters.
 * FTSieveEnumerateTokens() walks the word-boundary segments of a text, drops those without letter
 * or digit, brings the rest to NFC and passes them to the block, with a sort key when asked.
 * Tokenizers and collators are cached per thread and locale identifier, which needs no locks but
 * ties the pointers to the thread that obtained them.
 */
#include "platform/fulltextsieve/fts_tokens.h"

#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <map>
#include <memory>

#include "platform/foundation/gnd_string_tokenizer.h"

namespace tessel::fulltextsieve {

namespace {

// Collators are not shared between threads: each thread keeps its own per
// locale, made on first use.
icu::Collator* primaryCollator(const gnd::GndLocaleRef& locale) {
    thread_local std::map<std::string, std::unique_ptr<icu::Collator>> collators;
    const std::string id = locale ? locale->localeIdentifier() : std::string();
    auto it = collators.find(id);
    if (it != collators.end()) return it->second.get();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale(id.empty() ? "root" : id.c_str()), status));
    // A failure is stored as null, so a locale without a collator is not tried again on this
    // thread. At primary strength, words that differ just in case or accents get equal keys.
    if (U_FAILURE(status) || !collator) collator.reset();
    else collator->setStrength(icu::Collator::PRIMARY);
    return collators.emplace(id, std::move(collator)).first->second.get();
}

bool hasLetterOrDigit(const std::u16string& text, gnd::GndRange range, bool& hasDigit) {
    bool found = false;
    hasDigit = false;
    const size_t end = size_t(range.end());
    for (size_t i = size_t(range.location); i < end;) {
        UChar32 c;
        // U16_NEXT moves `i` itself, by two units for a surrogate pair, which is why the loop
        // header has no increment.
        U16_NEXT(text.data(), i, end, c);
        const uint32_t mask = U_GET_GC_MASK(c);
        // The scan goes on after the first hit because a digit may follow, as in "a1". Letter
        // numbers and others such as "½" make a segment a word but do not set hasDigit.
        if (mask & U_GC_ND_MASK) hasDigit = found = true;
        else if (mask & (U_GC_L_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) found = true;
    }
    return found;
}

// Making a word break iterator costs far more than pointing one at a new
// text, and texts come one after another (every cell, every candidate), so
// each thread keeps one tokenizer per locale. A block that enumerates
// again while its tokenizer is busy gets a fresh one.
class TokenizerLease {
public:
    TokenizerLease(const std::u16string& text, const gnd::GndLocaleRef& locale) {
        struct Cached {
            std::unique_ptr<gnd::GndStringTokenizer> tokenizer;
            bool busy = false;
        };
        // References into a std::map survive later insertions, so `cached` and busy_ stay valid
        // when a nested enumeration adds another locale.
        thread_local std::map<std::string, Cached> cache;
        const std::string id = locale ? locale->localeIdentifier() : std::string();
        Cached& cached = cache[id];
        const gnd::GndRange whole{0, int64_t(text.size())};
        if (!cached.busy) {
            if (cached.tokenizer) cached.tokenizer->setString(text, whole);
            else cached.tokenizer = std::make_unique<gnd::GndStringTokenizer>(text, whole, gnd::GndStringTokenizerUnitWordBoundary, locale);
            // Set after the tokenizer is ready, so an exception while making it does not leave the
            // entry busy for good.
            cached.busy = true;
            busy_ = &cached.busy;
            tokenizer_ = cached.tokenizer.get();
        } else {
            own_ = std::make_unique<gnd::GndStringTokenizer>(text, whole, gnd::GndStringTokenizerUnitWordBoundary, locale);
            tokenizer_ = own_.get();
        }
    }
    ~TokenizerLease() {
        // A lease with a tokenizer of its own has a null busy_, and so does not release the entry
        // an outer enumeration is still using.
        if (busy_) *busy_ = false;
    }
    TokenizerLease(const TokenizerLease&) = delete;
    TokenizerLease& operator=(const TokenizerLease&) = delete;
    gnd::GndStringTokenizer& operator*() const { return *tokenizer_; }

private:
    std::unique_ptr<gnd::GndStringTokenizer> own_;
    gnd::GndStringTokenizer* tokenizer_ = nullptr;
    bool* busy_ = nullptr;
};

} // namespace

std::vector<uint8_t> FTSieveCopySortKey(const std::u16string& word, const gnd::GndLocaleRef& locale) {
    icu::Collator* collator = primaryCollator(locale);
    if (!collator || word.empty()) return {};
    // Wraps the word's memory without copying, so `word` must stay unchanged while `text` is in
    // use.
    const icu::UnicodeString text(false, word.data(), int32_t(word.size()));
    std::vector<uint8_t> key(word.size() * 4 + 16);
    int32_t length = collator->getSortKey(text, key.data(), int32_t(key.size()));
    // getSortKey() returns the length it needs even when the buffer is too small. A word of 5
    // units starts with 36 bytes, and a longer key costs one more call with the exact size.
    if (length > int32_t(key.size())) {
        key.resize(size_t(length));
        length = collator->getSortKey(text, key.data(), int32_t(key.size()));
    }
    key.resize(size_t(length > 0 ? length : 0));
    return key;
}

std::vector<uint8_t> FTSieveCopySortKeyForTerm(const std::u16string& term, const gnd::GndLocaleRef& locale) {
    std::vector<uint8_t> key = FTSieveCopySortKey(term, locale);
    // ICU ends a sort key with a zero byte. With it in place, a term's key could not be a byte
    // prefix of a longer word's key.
    if (!key.empty() && key.back() == 0) key.pop_back();
    return key;
}

std::vector<uint8_t> FTSieveCopySortKeyForTerm(const std::string& term, const gnd::GndLocaleRef& locale) {
    return FTSieveCopySortKeyForTerm(gnd::GndUTF16FromUTF8(term), locale);
}

void FTSieveEnumerateTokens(const std::u16string& text, uint64_t options, const gnd::GndLocaleRef& locale,
                            const std::function<void(const FTSieveToken& token, bool& stop)>& block) {
    if (text.empty()) return;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // Without the normalizer the words are still reported, just as they stand in the text.
    if (U_FAILURE(status)) nfc = nullptr;
    TokenizerLease lease(text, locale);
    gnd::GndStringTokenizer& tokenizer = *lease;
    bool stop = false;
    while (!stop && tokenizer.advanceToNextToken() != gnd::GndStringTokenizerTokenNone) {
        const gnd::GndRange range = tokenizer.currentTokenRange();
        bool hasDigit = false;
        // Word-boundary segments include spaces and punctuation, which end here.
        if (!hasLetterOrDigit(text, range, hasDigit)) continue;
        FTSieveToken token;
        // The range always refers to the caller's text, even when token.text changes length below:
        // "e" followed by a combining acute has length 2 here and becomes one unit.
        token.range = range;
        token.text = text.substr(size_t(range.location), size_t(range.length));
        if (hasDigit) token.flags |= kFTSieveTokenFlagHasNumbers;
        if (nfc) {
            UErrorCode check = U_ZERO_ERROR;
            const icu::UnicodeString original(false, token.text.data(), int32_t(token.text.size()));
            // Words already in NFC skip the conversion, and the derived flag marks those whose
            // text was replaced.
            if (!nfc->isNormalized(original, check) && U_SUCCESS(check)) {
                icu::UnicodeString normalized = nfc->normalize(original, check);
                if (U_SUCCESS(check)) {
                    token.text.assign(normalized.getBuffer(), size_t(normalized.length()));
                    token.flags |= kFTSieveTokenFlagDerived;
                }
            }
        }
        // Made from the normalized text, so it has to come after the step above.
        if (options & kFTSieveTokenizeWithSortKeys) token.sortKey = FTSieveCopySortKey(token.text, locale);
        // The tokenizer stays leased during the call, so the block may itself enumerate another
        // text. Setting `stop` ends the loop before the next token is fetched.
        block(token, stop);
    }
}

} // namespace tessel::fulltextsieve
