// MFQuotedContentAttribution: whom the quoted content below a message comes
// from, for the footer's see-more title. Immutable; shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tessel::quillon {

// Not determined yet (the message is loading).
inline constexpr int64_t MFQuotedContentAttributionTypeUnknown = 0;
// Nobody to name.
inline constexpr int64_t MFQuotedContentAttributionTypeNone = 1;
// A sender, with or without a name.
inline constexpr int64_t MFQuotedContentAttributionTypeSender = 2;

class MFQuotedContentAttribution {
public:
    // Only a sender attribution may carry a name; a name on another type or
    // an unknown type is a caller's bug and stops the process.
    MFQuotedContentAttribution(int64_t type, std::optional<std::string> senderName);
    static std::shared_ptr<const MFQuotedContentAttribution> initWithTypeSenderName(
        int64_t type, std::optional<std::string> senderName);

    // The shared values of the process, made once.
    static std::shared_ptr<const MFQuotedContentAttribution> unknownAttribution();
    static std::shared_ptr<const MFQuotedContentAttribution> noAttribution();
    static std::shared_ptr<const MFQuotedContentAttribution> attributionWithSenderName(std::optional<std::string> name);

    int64_t type() const { return type_; }
    const std::optional<std::string>& senderName() const { return senderName_; }
    std::string debugDescription() const;

private:
    int64_t type_;
    std::optional<std::string> senderName_;
};
using MFQuotedContentAttributionRef = std::shared_ptr<const MFQuotedContentAttribution>;

// "MFQuotedContentAttributionTypeUnknown" and the others; "" for no type.
const char* MFQuotedContentAttributionTypeName(int64_t type);

} // namespace tessel::quillon
