// MFMessageURLProtocol: the URL protocol that loads message content by
// Message-ID. The application only registers it; registration is kept so a
// URL loader can ask which protocol handles a URL.
#pragma once

#include <string_view>

namespace tessel::compose {

// The platform message scheme: a message named by its Message-ID header.
inline constexpr const char* MFMessageScheme = "x-corvex-message";

class MFMessageURLProtocol {
public:
    // GndURLProtocol registerClass: for this class; repeated calls are one.
    static void registerClass();
    static void unregisterClass();
    static bool isRegistered();
    // True for a URL of the message scheme (scheme compared without case).
    static bool canInitWithURL(std::string_view url);
};

} // namespace tessel::compose
