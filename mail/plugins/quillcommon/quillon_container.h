// What the mail application's data migrators share: the application's
// preference domain inside its container, where each keeps the layout
// version of the data it brings up to date.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/prefs/prefs.h"
#include "platform/primlib/error.h"

namespace tessel::quillcommon {

inline constexpr const char* MFQuillonPreferenceDomain = "com.corvex.quillon";
// The application's container, under the root (its synced preferences).
inline constexpr const char* MFQuillonContainerPath = "Containers/Data/Application/com.corvex.quillon";
// The user the application runs as. Its preference domains are that user's
// (`prefs::Domain::open(domain, user)`, as the application's user defaults
// open them): the container's preferences are the ones the application
// reads, so whatever a migrator moves there is found by it.
inline constexpr const char* MFQuillonUser = "mobile";

// The application's own domain.
prim::Result<prefs::DomainPtr> openQuillonContainerDomain();
// A domain of another name beside it.
prim::Result<prefs::DomainPtr> openDomainInQuillonContainer(std::string_view domain);
// Where those domains' files are.
std::filesystem::path quillonPreferencesDirectory();

// The integer stored under `key` in the application's container domain; 0
// when it is absent, not an integer or the domain cannot be opened.
int64_t storedLayoutVersion(std::string_view key);
// Writes the version under `key` and synchronises the domain.
prim::Result<void> recordLayoutVersion(std::string_view key, int64_t version);

} // namespace tessel::quillcommon
