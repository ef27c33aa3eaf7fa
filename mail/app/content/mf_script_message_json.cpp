/*
 * Turns JSON text into prim values in one pass: the library's SAX parser reports each token to a
 * ValueBuilder, which hangs every scalar or newly opened container on the innermost open one. A
 * handler that returns false stops the parse and leaves its code and reason in the builder, from
 * which parse makes the error. Text over the length limit is refused before any parsing. A builder
 * serves one text, since its root, stack and failure are not reset.
 */
#include "mail/app/content/mf_script_message_json.h"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessel::quillon {

namespace {

using json = nlohmann::json;

// Builds values as the parser reports them, with a stack of the open
// containers; refuses nesting beyond the limit before it allocates more.
class ValueBuilder final : public nlohmann::json_sax<json> {
public:
    // Set as soon as the outermost value begins, so after a failed parse it may hold a half-filled
    // container.
    prim::Ref<prim::Value> root;
    int64_t failure = 0;
    std::string reason;

    bool null() override { return add(prim::null()); }
    bool boolean(bool value) override { return add(prim::boolean(value)); }
    bool number_integer(number_integer_t value) override { return add(prim::Number::fromInt(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(prim::Number::fromUInt(value)); }
    bool number_float(number_float_t value, const string_t&) override { return add(prim::Number::fromDouble(value)); }
    bool string(string_t& value) override { return add(prim::String::make(std::move(value))); }
    bool binary(binary_t&) override { return fail(MFScriptMessageJSON::kMalformed, "binary value"); }

    bool start_object(std::size_t) override { return open(prim::Dictionary::make()); }
    bool key(string_t& value) override {
        // One slot is enough for nested objects: open attaches the inner container under the outer
        // key before an inner key can overwrite it. In {"a":{"b":1}}, "a" is used up when the
        // inner object opens.
        key_ = prim::String::make(std::move(value));
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(prim::Array::make()); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
        if (failure) return false;
        return fail(MFScriptMessageJSON::kMalformed,
                    "at byte " + std::to_string(position) + ": " + std::string(e.what()));
    }

private:
    bool fail(int64_t code, std::string why) {
        failure = code;
        reason = std::move(why);
        return false;
    }

    bool add(prim::Ref<prim::Value> value) {
        if (open_.empty()) {
            root = std::move(value);
            return true;
        }
        const prim::Ref<prim::Value>& container = open_.back();
        if (auto array = prim::cast<prim::Array>(container)) {
            array->append(std::move(value));
        } else if (auto dictionary = prim::cast<prim::Dictionary>(container)) {
            dictionary->set(key_, std::move(value));
        }
        return true;
    }

    bool open(prim::Ref<prim::Value> container) {
        // The size is taken before the push: with a limit of 64 the 64th nested container opens
        // and the 65th fails.
        if (open_.size() >= MFScriptMessageJSON::kMaximumDepth)
            return fail(MFScriptMessageJSON::kTooDeep, "nested deeper than " +
                                                           std::to_string(MFScriptMessageJSON::kMaximumDepth));
        // Must come before the push, or the container would be added to itself. Parent and stack
        // then share it, so members added later show up in the tree.
        if (!add(container)) return false;
        open_.push_back(std::move(container));
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    std::vector<prim::Ref<prim::Value>> open_;
    prim::Ref<prim::String> key_;
};

} // namespace

prim::Result<prim::Ref<prim::Value>> MFScriptMessageJSON::parse(std::string_view text) {
    if (text.size() > kMaximumLength)
        return prim::makeError(kErrorDomain, kTooLarge, "longer than " + std::to_string(kMaximumLength) + " bytes");
    ValueBuilder builder;
    bool parsed = false;
    try {
        // The last two arguments make text after the value an error and allow no comments.
        parsed = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true, false);
    } catch (const std::exception& e) {
        // The parser reports through the handler; anything else is as bad.
        return prim::makeError(kErrorDomain, kMalformed, e.what());
    }
    if (!parsed || !builder.root)
        return prim::makeError(kErrorDomain, builder.failure ? builder.failure : kMalformed,
                               builder.reason.empty() ? "not JSON" : builder.reason);
    return builder.root;
}

} // namespace tessel::quillon
