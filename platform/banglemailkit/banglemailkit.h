// BangleMailKitServer stand-in: the watch account record. See README.md.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessel::banglemailkit {

inline constexpr const char* kBGMKFrameworkPath = "/System/Library/PrivateFrameworks/BangleMailKitServer.framework";

class BGMKFramework {
public:
    // Binds the framework on the first call; later calls answer the same.
    static bool load();
    static void setAvailableForTesting(bool available);
};

class BGMKAccount {
public:
    static bool respondsToSetParentAccountIdentifier() { return true; }

    std::string localId;
    std::optional<std::string> parentAccountIdentifier;
    std::string displayName;
    bool shouldArchive = false;
    std::vector<std::string> emailAddresses;
    std::string username;
    std::string defaultEmailAddress;
};

} // namespace tessel::banglemailkit
