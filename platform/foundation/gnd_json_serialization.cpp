/*
 * Converts between prim::Value trees and JSON text, with nlohmann/json as parser and printer.
 * Writing builds an ordered_json copy of the tree through toJSON, then dumps it; a failure is an
 * Error with code 1 when a value has no JSON form and code 2 when the dump throws. Reading parses
 * the text and lets fromJSON rebuild the tree, giving nullptr for a failure, without a reason.
 */
#include "platform/foundation/gnd_json_serialization.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessel::gnd {

namespace {

using nlohmann::ordered_json;

// Keys keep insertion order unless sorted was asked for; sorting then is a
// plain byte-wise order of the UTF-8 keys.
bool toJSON(const prim::Value& value, ordered_json* out, bool sorted, std::string* why) {
    // Containers recurse, and the first value that cannot be converted ends the whole conversion:
    // its message stays in `why`, and `out` may hold a half-built tree that the caller must drop.
    if (auto* d = dynamic_cast<const prim::Dictionary*>(&value)) {
        std::vector<std::pair<std::string, const prim::Value*>> entries;
        for (const auto& e : *d) {
            auto* key = dynamic_cast<const prim::String*>(e.key.get());
            if (!key) {
                *why = "dictionary key is not a string";
                return false;
            }
            // The value pointers are borrowed from the dictionary, so it has to stay unchanged
            // until the loop below has used them.
            entries.emplace_back(key->value(), e.value.get());
        }
        // std::string compares bytes as unsigned, so "Z" (0x5A) sorts before "a" (0x61), and "é"
        // (0xC3 0xA9) after "z".
        if (sorted) std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        *out = ordered_json::object();
        for (const auto& [key, v] : entries) {
            ordered_json child;
            if (!toJSON(*v, &child, sorted, why)) return false;
            (*out)[key] = std::move(child);
        }
        return true;
    }
    if (auto* a = dynamic_cast<const prim::Array*>(&value)) {
        *out = ordered_json::array();
        for (const auto& item : *a) {
            ordered_json child;
            if (!toJSON(*item, &child, sorted, why)) return false;
            out->push_back(std::move(child));
        }
        return true;
    }
    if (auto* s = dynamic_cast<const prim::String*>(&value)) {
        *out = s->value();
        return true;
    }
    if (auto* b = dynamic_cast<const prim::Boolean*>(&value)) {
        *out = b->value();
        return true;
    }
    if (auto* n = dynamic_cast<const prim::Number*>(&value)) {
        if (n->kind() == prim::Number::Kind::Double) {
            const double v = n->doubleValue();
            // JSON has no NaN or infinity, and dump() would quietly write null for them.
            if (!std::isfinite(v)) {
                *why = "number is not finite";
                return false;
            }
            *out = v;
        } else if (n->kind() == prim::Number::Kind::UInt) {
            *out = n->uint64Value();
        } else {
            *out = n->int64Value();
        }
        return true;
    }
    if (dynamic_cast<const prim::Null*>(&value)) {
        *out = nullptr;
        return true;
    }
    *why = "value of type " + value.description() + " has no JSON form";
    return false;
}

// Nesting deeper than this is refused, so that hostile text cannot run
// the conversion out of stack.
constexpr int kMaxDepth = 512;

// nullptr means refusal and passes up through each level; a JSON null becomes the Null object, so
// the two stay distinct.
prim::Ref<prim::Value> fromJSON(const nlohmann::json& j, int depth) {
    // The root is at depth 0: a number inside 512 nested arrays is at depth 512 and passes, inside
    // 513 it is refused.
    if (depth > kMaxDepth) return nullptr;
    switch (j.type()) {
    case nlohmann::json::value_t::object: {
        auto d = prim::Dictionary::make();
        // nlohmann::json holds object members sorted by key, so they are visited in that order and
        // not in the text's; of duplicate keys the last value remains.
        for (auto it = j.begin(); it != j.end(); ++it) {
            auto v = fromJSON(it.value(), depth + 1);
            if (!v) return nullptr;
            d->set(it.key(), v);
        }
        return d;
    }
    case nlohmann::json::value_t::array: {
        auto a = prim::Array::make();
        for (const auto& item : j) {
            auto v = fromJSON(item, depth + 1);
            if (!v) return nullptr;
            a->append(v);
        }
        return a;
    }
    case nlohmann::json::value_t::string: return prim::String::make(j.get<std::string>());
    case nlohmann::json::value_t::boolean: return prim::Boolean::get(j.get<bool>());
    // The parser tags integers without a minus sign as unsigned: -5 comes here, 5 goes to
    // fromUInt, and an integer too large for 64 bits arrives as a float.
    case nlohmann::json::value_t::number_integer: return prim::Number::fromInt(j.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: return prim::Number::fromUInt(j.get<uint64_t>());
    case nlohmann::json::value_t::number_float: return prim::Number::fromDouble(j.get<double>());
    default: return prim::Null::get();
    }
}

} // namespace

prim::Result<std::string> GndJSONSerialization::dataWithJSONObject(const prim::Value& object, unsigned options) {
    ordered_json j;
    std::string why;
    if (!toJSON(object, &j, (options & kGndJSONWritingSortedKeys) != 0, &why))
        return prim::Error::make(kGndJSONErrorDomain, 1, "invalid JSON object: " + why);
    // dump() throws when a string is not valid UTF-8, which toJSON does not check. An indent of -1
    // gives compact text on one line.
    try {
        return j.dump((options & kGndJSONWritingPrettyPrinted) ? 2 : -1);
    } catch (const nlohmann::json::exception& e) {
        return prim::Error::make(kGndJSONErrorDomain, 2, e.what());
    }
}

prim::Ref<prim::Value> GndJSONSerialization::JSONObjectWithData(std::string_view text) {
    // The parser itself keeps its nesting on the heap; deep text is cut
    // short there too.
    int deepest = 0;
    nlohmann::json::parser_callback_t limit = [&deepest](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        deepest = std::max(deepest, depth);
        return depth <= kMaxDepth + 1;
    };
    // With exceptions turned off by the last argument, malformed or empty text gives a discarded
    // value.
    auto j = nlohmann::json::parse(text.begin(), text.end(), limit, false);
    // A false from the callback only drops that value and parsing goes on, so `deepest` is what
    // reveals that something was cut. Depth 513 still gets past this check and is refused by
    // fromJSON.
    if (j.is_discarded() || deepest > kMaxDepth + 1) return nullptr;
    return fromJSON(j, 0);
}

} // namespace tessel::gnd
