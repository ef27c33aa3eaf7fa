// The watch companion server. No watch link exists on this platform; the
// server only names its notification.
#pragma once

#include <memory>

namespace tessel::quillon {

inline constexpr const char* kMFBangleServerRequestWatchAccountReauthenticationNotification =
    "MFBangleServerRequestWatchAccountReauthenticationNotification";

class MFBangleServer {
public:
    static std::shared_ptr<MFBangleServer> sharedInstance();

private:
    MFBangleServer() = default;
};

} // namespace tessel::quillon
