/*
 * Turns index query strings into a tree of nodes, and supplies the text helpers around them:
 * escaping a value, folding text for comparison and cutting it into words. The parser descends by
 * precedence, from || through && to ! and parentheses and then to a single comparison, and its
 * methods share one read position that only moves forward. The first error ends the parse, and a
 * syntax error names the byte offset where it arose. IFQueryWords works on text that IFQueryFold
 * has already been through.
 */
#include "platform/indexfeed/if_query.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tessel::indexfeed {

namespace {

prim::Ref<prim::Error> syntaxError(const std::string& what, size_t at) {
    return prim::makeError(kIFQueryErrorDomain, kIFQueryErrorSyntax, what + " at " + std::to_string(at));
}

// Holds a view of the query, so the text must outlive the parse. The position is not reset, so one
// object serves one parse.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    prim::Result<IFQueryNodePtr> parse() {
        auto node = parseOr(0);
        if (!node) return node;
        skipSpace();
        // Only space may follow a complete expression: a="x" b="y" stops with "unexpected text at
        // 6".
        if (pos_ != s_.size()) return syntaxError("unexpected text", pos_);
        return node;
    }

private:
    void skipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
    }
    // Space is skipped even when the token is absent. The position never passes the end of the
    // text, which substr needs in order not to throw; near the end it gives a shorter view that
    // does not match.
    bool take(std::string_view token) {
        skipSpace();
        if (s_.substr(pos_, token.size()) != token) return false;
        pos_ += token.size();
        return true;
    }
    static bool isNameChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == ':';
    }

    prim::Result<IFQueryNodePtr> tooDeep() {
        return prim::makeError(kIFQueryErrorDomain, kIFQueryErrorTooComplex, "query nested too deeply");
    }

    // Serves both levels: with orLevel it joins && lists by ||, without it unary terms by &&, so
    // && binds tighter. a="1" || b="2" && c="3" becomes Or(a, And(b, c)). A single operand is
    // returned as it is, without a list node around it.
    prim::Result<IFQueryNodePtr> parseList(int depth, std::string_view op, IFQueryNode::Kind kind, bool orLevel) {
        // Each nested call passes a greater depth, so a long run of "(" or "!" ends in an error
        // before it can exhaust the stack. A pair of parentheses uses three levels (or, and,
        // unary), a "!" one.
        if (depth > kIFQueryMaxDepth) return tooDeep();
        auto first = orLevel ? parseList(depth + 1, "&&", IFQueryNode::Kind::And, false) : parseUnary(depth + 1);
        if (!first) return first;
        if (!take(op)) return first;
        auto list = std::make_unique<IFQueryNode>();
        list->kind = kind;
        list->children.push_back(std::move(*first));
        do {
            auto next = orLevel ? parseList(depth + 1, "&&", IFQueryNode::Kind::And, false) : parseUnary(depth + 1);
            if (!next) return next;
            list->children.push_back(std::move(*next));
        } while (take(op));
        return IFQueryNodePtr(std::move(list));
    }
    prim::Result<IFQueryNodePtr> parseOr(int depth) { return parseList(depth, "||", IFQueryNode::Kind::Or, true); }

    prim::Result<IFQueryNodePtr> parseUnary(int depth) {
        if (depth > kIFQueryMaxDepth) return tooDeep();
        skipSpace();
        // The negation covers the next unary term only: !a="1" && b="2" is And(Not(a), b). A
        // leading != is not taken as a negation and fails in parseCompare for want of an
        // attribute.
        if (pos_ < s_.size() && s_[pos_] == '!' && s_.substr(pos_, 2) != "!=") {
            ++pos_;
            auto inner = parseUnary(depth + 1);
            if (!inner) return inner;
            auto node = std::make_unique<IFQueryNode>();
            node->kind = IFQueryNode::Kind::Not;
            node->children.push_back(std::move(*inner));
            return IFQueryNodePtr(std::move(node));
        }
        if (take("(")) {
            auto inner = parseOr(depth + 1);
            if (!inner) return inner;
            if (!take(")")) return syntaxError("missing )", pos_);
            return inner;
        }
        return parseCompare();
    }

    prim::Result<IFQueryNodePtr> parseCompare() {
        skipSpace();
        const size_t start = pos_;
        std::string name;
        if (pos_ < s_.size() && s_[pos_] == '*') {
            name = "*";
            ++pos_;
        } else {
            while (pos_ < s_.size() && isNameChar(s_[pos_])) name += s_[pos_++];
        }
        if (name.empty()) return syntaxError("expected an attribute", start);
        // These two words are complete terms, so no attribute can bear either name: true="x" stops
        // at the = as unexpected text.
        if (name == "true" || name == "false") {
            auto node = std::make_unique<IFQueryNode>();
            node->kind = name == "true" ? IFQueryNode::Kind::True : IFQueryNode::Kind::False;
            return IFQueryNodePtr(std::move(node));
        }
        auto node = std::make_unique<IFQueryNode>();
        node->kind = IFQueryNode::Kind::Compare;
        node->attribute = std::move(name);
        // The longer == is tried before =, or the second = of a=="x" would stand where the quote
        // is expected.
        if (take("!=")) node->notEqual = true;
        else if (!take("==") && !take("=")) return syntaxError("expected = or !=", pos_);
        skipSpace();
        if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return syntaxError("expected a quoted value", pos_);
        const char quote = s_[pos_++];
        std::string value;
        // Only an unescaped * at the very end is a wildcard. "ab*" gives the value ab with prefix
        // set, and "*" alone gives an empty value with exists set. "a*b" and "ab\*" keep the star
        // as text.
        bool lastWasWildcard = false;
        bool closed = false;
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == quote) {
                closed = true;
                break;
            }
            if (c == '\\') {
                // A backslash at the end of the text has nothing to escape; closed stays false and
                // the value is reported as unterminated.
                if (pos_ >= s_.size()) break;
                value += s_[pos_++];
                lastWasWildcard = false;
                continue;
            }
            value += c;
            lastWasWildcard = c == '*';
        }
        if (!closed) return syntaxError("unterminated value", pos_);
        if (lastWasWildcard) {
            value.pop_back();
            if (value.empty()) node->exists = true;
            else node->prefix = true;
        }
        node->value = std::move(value);
        // Modifiers follow the closing quote without a space. c and d set the same flag, and t is
        // accepted without effect. Another name character is an error at its own place: a="x"cz
        // fails at 6.
        while (pos_ < s_.size()) {
            char m = s_[pos_];
            if (m == 'c' || m == 'd') node->fold = true;
            else if (m == 'w') node->words = true;
            else if (m != 't') break;
            ++pos_;
        }
        if (pos_ < s_.size() && isNameChar(s_[pos_])) return syntaxError("unknown modifier", pos_);
        return IFQueryNodePtr(std::move(node));
    }

    std::string_view s_;
    size_t pos_ = 0;
};

icu::UnicodeString fromUTF8(std::string_view text) {
    // FromUTF8 replaces ill-formed sequences with U+FFFD.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

} // namespace

prim::Result<IFQueryNodePtr> IFParseQueryString(std::string_view query) {
    if (query.size() > kIFQueryMaxLength)
        return prim::makeError(kIFQueryErrorDomain, kIFQueryErrorTooComplex, "query too long");
    return Parser(query).parse();
}

// Escapes what the parser treats specially inside either kind of quote, so the text parses back to
// itself: a* becomes a\*, a plain value and not a prefix. The result can be twice as long as the
// text, which counts towards the query's length limit.
std::string IFQueryEscapedString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\\' || c == '"' || c == '\'' || c == '*') out += '\\';
        out += c;
    }
    return out;
}

// With the flag, an E with an acute accent is split into E and the accent, loses the accent and
// becomes e. Without it only NFKC applies, which turns the fi ligature into the letters f and i.
// Texts to be compared must be folded with the same flag. If ICU reports a failure, the text comes
// back unchanged.
std::string IFQueryFold(std::string_view text, bool caseAndDiacritics) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString s = fromUTF8(text);
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    if (caseAndDiacritics) {
        const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
        if (U_FAILURE(status)) return std::string(text);
        icu::UnicodeString decomposed = nfd->normalize(s, status);
        if (U_FAILURE(status)) return std::string(text);
        icu::UnicodeString stripped;
        // Steps by whole code points: a surrogate pair is read as one character and advances i by
        // 2, so it is not split.
        for (int32_t i = 0; i < decomposed.length();) {
            UChar32 c = decomposed.char32At(i);
            i += U16_LENGTH(c);
            if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
        }
        stripped.foldCase();
        s = stripped;
    }
    // Normalizing comes last because removing marks and folding case can leave text that is no
    // longer in normal form.
    icu::UnicodeString normalized = nfkc->normalize(s, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

// Whatever is not a letter, a digit or one of the two kinds of combining mark ends a word:
// "re-index 2" gives re, index and 2. Marks count as part of the word, so decomposed accents and
// vowel signs do not split it.
std::vector<std::string> IFQueryWords(std::string_view foldedText) {
    std::vector<std::string> words;
    std::string current;
    int32_t i = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(foldedText.data());
    const auto length = static_cast<int32_t>(foldedText.size());
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        // Moves i past one code point and gives a negative c for ill-formed bytes, which then
        // separate words as a space does.
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && (u_isalnum(c) || u_charType(c) == U_NON_SPACING_MARK || u_charType(c) == U_COMBINING_SPACING_MARK)) {
            current.append(foldedText.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            // A moved-from string has unspecified content, so it is cleared before the next word
            // starts.
            current.clear();
        }
    }
    // A word that reaches the end of the text has no separator after it to add it.
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

} // namespace tessel::indexfeed
