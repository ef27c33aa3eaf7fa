// MFScriptMessageJSON: the body of a script message, which the web view
// hands over as JSON text, read into values (objects become dictionaries in
// key order, arrays arrays, numbers integers when they are whole and fit,
// else doubles). Page scripts post what they like: the text is bounded in
// size and nesting, and must be valid UTF-8.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

class MFScriptMessageJSON {
public:
    static constexpr const char* kErrorDomain = "com.corvex.quillon.ScriptMessageJSON";
    enum Code : int64_t { kMalformed = 1, kTooDeep = 2, kTooLarge = 3 };

    static constexpr std::size_t kMaximumLength = 64u << 20;
    static constexpr std::size_t kMaximumDepth = 64;

    static prim::Result<prim::Ref<prim::Value>> parse(std::string_view json);
};

} // namespace tessel::quillon
