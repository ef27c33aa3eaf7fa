// Index query strings: a small predicate language over item attributes.
//
//   query    := or
//   or       := and ( "||" and )*
//   and      := unary ( "&&" unary )*
//   unary    := "!" unary | "(" query ")" | "true" | "false" | compare
//   compare  := attribute ( "=" | "==" | "!=" ) value
//   attribute:= name of letters, digits, "_", "." or ":" | "*" (any attribute)
//   value    := quoted string ('...' or "..."; backslash escapes the next
//               character) followed by modifier letters c, d, w, t
//
// In a value an unescaped "*" at the end makes a prefix match and a value
// that is only "*" tests that the attribute is present; every other
// character, escaped or not, stands for itself. Modifiers: c and d fold
// case and diacritics (either one folds both here), w compares words of
// the attribute (the value's words, in order, the last one a prefix when
// the value ends in "*"; words always fold case, diacritics and width),
// t is accepted and means nothing more. Without w the whole attribute
// value is compared. Text from users goes into values only through
// IFQueryEscapedString, so it never changes the query's structure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/primlib/error.h"

namespace tessel::indexfeed {

inline constexpr const char* kIFQueryErrorDomain = "com.corvex.indexfeed.query";
enum IFQueryError : int64_t {
    kIFQueryErrorSyntax = 1,
    kIFQueryErrorTooComplex = 2, // longer than kIFQueryMaxLength or nested deeper than kIFQueryMaxDepth
    kIFQueryErrorIndex = 3,      // the index could not be read or written
    kIFQueryErrorCancelled = 4,
};
inline constexpr size_t kIFQueryMaxLength = 64 * 1024;
inline constexpr int kIFQueryMaxDepth = 64;

struct IFQueryNode {
    enum class Kind { And, Or, Not, True, False, Compare };
    Kind kind = Kind::True;
    std::vector<std::unique_ptr<IFQueryNode>> children; // And, Or: two or more; Not: one

    // Compare.
    std::string attribute; // "*": any attribute
    bool notEqual = false;
    std::string value; // without the closing wildcard, unescaped
    bool prefix = false;
    bool exists = false; // the value was "*" alone
    bool fold = false;   // c or d
    bool words = false;  // w
};
using IFQueryNodePtr = std::unique_ptr<IFQueryNode>;

prim::Result<IFQueryNodePtr> IFParseQueryString(std::string_view query);

// The text with every backslash, quote and "*" escaped, for a quoted value.
std::string IFQueryEscapedString(std::string_view text);

// Width-folded (NFKC) text; with `caseAndDiacritics` also case-folded and
// without combining marks. Invalid UTF-8 is replaced, never trusted.
std::string IFQueryFold(std::string_view text, bool caseAndDiacritics);
// The words (runs of letters and digits) of folded text, in order.
std::vector<std::string> IFQueryWords(std::string_view foldedText);

} // namespace tessel::indexfeed
