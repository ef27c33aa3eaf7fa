// Records uses of mailboxes so the most used can be offered first.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tessel::quillon {

inline constexpr const char* kMailboxFrecencyRecentsDomain = "com.corvex.quillon.mailboxes";

class MailboxFrecencyController {
public:
    static std::shared_ptr<MailboxFrecencyController> sharedInstance();
    // Empty strings are not recorded.
    void recordEventWithMailboxURLString(std::string_view mailboxURLString);
    uint64_t eventCountForMailboxURLString(std::string_view mailboxURLString) const;

private:
    MailboxFrecencyController() = default;
    mutable std::mutex mutex_;
    std::map<std::string, uint64_t, std::less<>> counts_;
};

} // namespace tessel::quillon
