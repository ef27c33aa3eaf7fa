/*
 * Checks the shape of each message body and copies its fields into plain records. A reader ends in
 * parsed, which carries the record, or in problem, which carries a reason and leaves the value
 * unset, so callers test the result first. The two readers of lists share dictionaryEntries, which
 * walks the array and leaves the fields of one entry to a lambda. Nothing is kept between calls,
 * and a body is refused as a whole: one bad field or entry gives no partial record.
 */
#include "mail/app/content/mf_script_message_parser.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace tessel::quillon {

namespace {

template <class T>
MFScriptMessageParse<T> problem(std::string why) {
    MFScriptMessageParse<T> result;
    result.problem = std::move(why);
    return result;
}

// An empty string, an empty list or false still counts as success, since the result is tested by
// whether value is set, not by what it holds.
template <class T>
MFScriptMessageParse<T> parsed(T value) {
    MFScriptMessageParse<T> result;
    result.value = std::move(value);
    return result;
}

// A field that must be a string when present; absent gives nullopt, a
// value of another type sets `bad`.
std::optional<std::string> optionalString(const prim::Dictionary& d, std::string_view key, bool& bad) {
    // An absent field and one of the wrong type both return nullopt, so callers must test `bad` to
    // tell them apart. It is set but not cleared here and has to start out false.
    prim::Ref<prim::Value> value = d.get(key);
    if (!value) return std::nullopt;
    if (auto s = prim::cast<prim::String>(value)) return s->value();
    bad = true;
    return std::nullopt;
}

std::optional<double> finiteNumber(const prim::Ref<prim::Value>& value) {
    auto n = prim::cast<prim::Number>(value);
    if (!n) return std::nullopt;
    double d = n->doubleValue();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// A number, or a text that is one number and nothing else.
std::optional<double> numberOrNumericText(const prim::Ref<prim::Value>& value) {
    if (auto d = finiteNumber(value)) return d;
    auto s = prim::cast<prim::String>(value);
    if (!s || s->value().empty()) return std::nullopt;
    const char* begin = s->value().c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it; a stale value would get a good
    // number refused.
    errno = 0;
    double d = std::strtod(begin, &end);
    // The number must end where the string does: "12.5" stops after 4 of 4 bytes and passes,
    // "12px" stops after 2 of 4 and is refused. "1e999" overflows and is refused through errno.
    if (errno != 0 || end != begin + s->value().size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

// Entries of an array of dictionaries whose fields are all strings.
template <class T, class Read>
MFScriptMessageParse<std::vector<T>> dictionaryEntries(const prim::Ref<prim::Value>& body, Read read) {
    // One bad entry refuses the whole list, so a caller does not get a shortened one. An empty
    // array succeeds with an empty vector.
    auto array = prim::cast<prim::Array>(body);
    if (!array) return problem<std::vector<T>>("the body is not an array");
    std::vector<T> entries;
    entries.reserve(array->size());
    for (size_t i = 0; i < array->size(); ++i) {
        auto entry = array->get<prim::Dictionary>(i);
        if (!entry) return problem<std::vector<T>>("entry " + std::to_string(i) + " is not a dictionary");
        std::string why;
        // The lambda returns the record, or nullopt with the reason in `why`; the index is put in
        // front of it, counting from 0.
        std::optional<T> value = read(*entry, why);
        if (!value) return problem<std::vector<T>>("entry " + std::to_string(i) + ": " + why);
        entries.push_back(std::move(*value));
    }
    return parsed(std::move(entries));
}

} // namespace

MFScriptMessageParse<std::string> MFScriptMessageParser::logText(const prim::Ref<prim::Value>& body) {
    if (!body || prim::cast<prim::Null>(body)) return parsed(std::string());
    if (auto s = prim::cast<prim::String>(body)) return parsed(s->value());
    return problem<std::string>("the body is not a string");
}

MFScriptMessageParse<MFScriptErrorReport> MFScriptMessageParser::errorReport(const prim::Ref<prim::Value>& body) {
    auto d = prim::cast<prim::Dictionary>(body);
    if (!d) return problem<MFScriptErrorReport>("the body is not a dictionary");
    // One flag serves all four fields because each test returns at once; a single test at the end
    // would lose which field was wrong. Absent fields become empty strings.
    bool bad = false;
    MFScriptErrorReport report;
    report.name = optionalString(*d, "name", bad).value_or("");
    if (bad) return problem<MFScriptErrorReport>("\"name\" is not a string");
    report.message = optionalString(*d, "message", bad).value_or("");
    if (bad) return problem<MFScriptErrorReport>("\"message\" is not a string");
    report.stack = optionalString(*d, "stack", bad).value_or("");
    if (bad) return problem<MFScriptErrorReport>("\"stack\" is not a string");
    report.error = optionalString(*d, "error", bad).value_or("");
    if (bad) return problem<MFScriptErrorReport>("\"error\" is not a string");
    return parsed(std::move(report));
}

MFScriptMessageParse<MFAttachmentNodeTap> MFScriptMessageParser::attachmentNodeTap(const prim::Ref<prim::Value>& body) {
    auto d = prim::cast<prim::Dictionary>(body);
    if (!d) return problem<MFAttachmentNodeTap>("the body is not a dictionary");
    auto elementID = d->get<prim::String>("element_id");
    if (!elementID || elementID->value().empty())
        return problem<MFAttachmentNodeTap>("\"element_id\" is missing or not a string");
    auto rect = d->get<prim::Dictionary>("rect");
    if (!rect) return problem<MFAttachmentNodeTap>("\"rect\" is missing or not a dictionary");
    MFAttachmentNodeTap tap;
    tap.elementID = elementID->value();
    // The table points into tap.rect, so tap has to exist first and stay in place until the loop
    // ends. All four numbers are required, but zero and negative ones pass.
    struct Field {
        const char* name;
        double* value;
    } fields[] = {{"x", &tap.rect.x}, {"y", &tap.rect.y}, {"width", &tap.rect.width}, {"height", &tap.rect.height}};
    for (const Field& field : fields) {
        std::optional<double> n = finiteNumber(rect->get(field.name));
        if (!n) return problem<MFAttachmentNodeTap>(std::string("\"rect\" has no number \"") + field.name + "\"");
        *field.value = *n;
    }
    return parsed(std::move(tap));
}

MFScriptMessageParse<std::vector<MFParcelinkNodeEntry>> MFScriptMessageParser::parcelinkNodes(
    const prim::Ref<prim::Value>& body) {
    return dictionaryEntries<MFParcelinkNodeEntry>(body, [](const prim::Dictionary& d, std::string& why) {
        // Pointers to members let one constant table serve whichever entry is being filled. An
        // absent attribute is no error: {} gives an entry with all five members unset, while an
        // empty string gives a member that is set and empty.
        struct Field {
            const char* key;
            std::optional<std::string> MFParcelinkNodeEntry::*member;
        } const fields[] = {{"class", &MFParcelinkNodeEntry::className},
                            {"data-url", &MFParcelinkNodeEntry::url},
                            {"data-size", &MFParcelinkNodeEntry::size},
                            {"data-filename", &MFParcelinkNodeEntry::filename},
                            {"data-expiration", &MFParcelinkNodeEntry::expiration}};
        MFParcelinkNodeEntry entry;
        for (const Field& field : fields) {
            bool bad = false;
            entry.*field.member = optionalString(d, field.key, bad);
            if (bad) {
                why = std::string("\"") + field.key + "\" is not a string";
                return std::optional<MFParcelinkNodeEntry>();
            }
        }
        return std::optional<MFParcelinkNodeEntry>(std::move(entry));
    });
}

MFScriptMessageParse<MFExpandQuoteOffsets> MFScriptMessageParser::expandQuoteOffsets(const prim::Ref<prim::Value>& body) {
    auto d = prim::cast<prim::Dictionary>(body);
    if (!d) return problem<MFExpandQuoteOffsets>("the body is not a dictionary");
    // Both offsets are required, and their forms may differ: "120" and 80.5 give {120, 80.5}.
    std::optional<double> pre = numberOrNumericText(d->get("preOffsetTop"));
    if (!pre) return problem<MFExpandQuoteOffsets>("\"preOffsetTop\" is missing or not a number");
    std::optional<double> current = numberOrNumericText(d->get("currentOffsetTop"));
    if (!current) return problem<MFExpandQuoteOffsets>("\"currentOffsetTop\" is missing or not a number");
    return parsed(MFExpandQuoteOffsets{*pre, *current});
}

MFScriptMessageParse<bool> MFScriptMessageParser::reformattingResult(const prim::Ref<prim::Value>& body) {
    if (auto b = prim::cast<prim::Boolean>(body)) return parsed(b->value());
    // 0 gives false, 0.5 or -1 gives true. A numeric text such as "1" is refused here, unlike in
    // expandQuoteOffsets.
    if (auto n = finiteNumber(body)) return parsed(*n != 0);
    return problem<bool>("the body is not a boolean");
}

MFScriptMessageParse<std::vector<MFImageCIDAttachment>> MFScriptMessageParser::imageCIDAttachments(
    const prim::Ref<prim::Value>& body) {
    return dictionaryEntries<MFImageCIDAttachment>(body, [](const prim::Dictionary& d, std::string& why) {
        MFImageCIDAttachment entry;
        // These pointers lead into the local entry, so the table is built anew for each one.
        // Unlike the parcelink fields, all three are required and must not be empty.
        struct Field {
            const char* key;
            std::string* value;
        } fields[] = {{"src", &entry.src}, {"elementID", &entry.elementID}, {"contentID", &entry.contentID}};
        for (const Field& field : fields) {
            auto s = d.get<prim::String>(field.key);
            if (!s || s->value().empty()) {
                why = std::string("\"") + field.key + "\" is missing or not a string";
                return std::optional<MFImageCIDAttachment>();
            }
            *field.value = s->value();
        }
        return std::optional<MFImageCIDAttachment>(std::move(entry));
    });
}

MFScriptMessageParse<std::string> MFScriptMessageParser::selectedHTML(const prim::Ref<prim::Value>& body) {
    // Unlike in logText, a null body is refused; an empty string passes.
    if (auto s = prim::cast<prim::String>(body)) return parsed(s->value());
    return problem<std::string>("the body is not a string");
}

} // namespace tessel::quillon
