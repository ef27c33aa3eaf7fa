/*
 * Makes immutable attribution values and refuses inconsistent ones. Every factory goes through
 * initWithTypeSenderName to the constructor, the one place where the pairing of type and name is
 * checked. The two nameless kinds are shared objects, while each sender attribution is a new one.
 */
#include "mail/app/content/mf_quoted_content_attribution.h"

#include <cstdio>
#include <cstdlib>

#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

const log::Logger& attributionLog() {
    static const log::Logger logger("com.corvex.quillon", "MessageContent");
    return logger;
}

// The wording reported on failure; it is separate from the condition tested in the constructor, so
// the two must be changed together.
constexpr const char* kInvariant =
    "(type == MFQuotedContentAttributionTypeUnknown && senderName == nil) || "
    "(type == MFQuotedContentAttributionTypeNone && senderName == nil) || "
    "(type == MFQuotedContentAttributionTypeSender)";

} // namespace

const char* MFQuotedContentAttributionTypeName(int64_t type) {
    switch (type) {
    case MFQuotedContentAttributionTypeUnknown: return "MFQuotedContentAttributionTypeUnknown";
    case MFQuotedContentAttributionTypeNone: return "MFQuotedContentAttributionTypeNone";
    case MFQuotedContentAttributionTypeSender: return "MFQuotedContentAttributionTypeSender";
    default: return "";
    }
}

MFQuotedContentAttribution::MFQuotedContentAttribution(int64_t type, std::optional<std::string> senderName)
    : type_(type), senderName_(std::move(senderName)) {
    // Presence of the optional is what counts, not its content: type None with an empty but
    // present name fails, as does a type such as 7. A sender passes with or without a name.
    const bool valid = (type_ == MFQuotedContentAttributionTypeUnknown && !senderName_) ||
                       (type_ == MFQuotedContentAttributionTypeNone && !senderName_) ||
                       type_ == MFQuotedContentAttributionTypeSender;
    if (valid) return;
    // Reported to both the log and stderr before the abort, which does not return to the caller.
    attributionLog().fault("Invalid parameter not satisfying: %{public}s", kInvariant);
    std::fprintf(stderr, "Invalid parameter not satisfying: %s\n", kInvariant);
    std::abort();
}

MFQuotedContentAttributionRef MFQuotedContentAttribution::initWithTypeSenderName(int64_t type,
                                                                                 std::optional<std::string> senderName) {
    return std::make_shared<const MFQuotedContentAttribution>(type, std::move(senderName));
}

MFQuotedContentAttributionRef MFQuotedContentAttribution::unknownAttribution() {
    // A function-local static is made once, safely from any thread.
    static const auto shared = initWithTypeSenderName(MFQuotedContentAttributionTypeUnknown, std::nullopt);
    return shared;
}

MFQuotedContentAttributionRef MFQuotedContentAttribution::noAttribution() {
    static const auto shared = initWithTypeSenderName(MFQuotedContentAttributionTypeNone, std::nullopt);
    return shared;
}

// No name is valid here and still yields the sender type, which keeps it distinct from
// noAttribution.
MFQuotedContentAttributionRef MFQuotedContentAttribution::attributionWithSenderName(std::optional<std::string> name) {
    return initWithTypeSenderName(MFQuotedContentAttributionTypeSender, std::move(name));
}

// Only the fixed head and the pointer go through the buffer, at most 54 characters with a 64-bit
// hexadecimal pointer. The name is appended as a string, so its length is not limited.
std::string MFQuotedContentAttribution::debugDescription() const {
    char head[64];
    std::snprintf(head, sizeof head, "<MFQuotedContentAttribution:%p (Type: ", static_cast<const void*>(this));
    return std::string(head) + MFQuotedContentAttributionTypeName(type_) +
           ", Sender Name: " + (senderName_ ? *senderName_ : "(null)") + ">";
}

} // namespace tessel::quillon
