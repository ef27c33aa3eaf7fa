// The mail application's extensions and its user-event agent plug-in, each
// run as its own process by its host's stand-in against the Quillon that is
// running on this root, asked what a user of that host would ask. Each
// writes what its host got under `dir` (a text file, and a PNG where the
// host draws something a user sees) and answers false, said on `log`,
// when the host got no answer.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace tessel::quillon::demo {

// The root's policy: each extension's program, and the plug-in host, holds
// the entitlements its host and the application ask for.
bool entitleExtensions(std::ostream& log);

// AlertCenterPanels shows the expanded notification of the message
// `messageReference` (an "x-corvex-mail://message/<id>" URL):
// notification-content.txt and .png.
bool recordNotificationContent(const std::filesystem::path& dir, const std::string& messageReference,
                               std::ostream& log);

// TodayPanel shows the VIP widget, compact: widget.txt and widget.png.
bool recordWidget(const std::filesystem::path& dir, std::ostream& log);

// IndexFeed asks for an index pass of the whole library, then for the
// data of the message with `messageID` (a Message-ID header): search-index.txt.
bool recordIndexPass(const std::filesystem::path& dir, const std::string& messageID, std::ostream& log);

// PurgeBroker asks for an estimate at high urgency, then for a purge:
// cache-purge.txt.
bool recordCachePurge(const std::filesystem::path& dir, std::ostream& log);

// The storage pages of the settings application load the storage-usage
// plug-in in their own process: storage-usage.txt.
bool recordStorageUsage(const std::filesystem::path& dir, std::ostream& log);

// Another application presents the compose service with a new message's
// values: compose-service.txt and .png.
bool recordComposeService(const std::filesystem::path& dir, std::ostream& log);

// The user-event agent host loads the plug-in; the user picks a fetch
// interval and the scheduled fetch the plug-in registers is run, until
// Quillon's log shows it asked for: user-event-agent.txt.
bool recordScheduledFetch(const std::filesystem::path& dir, std::ostream& log);

} // namespace tessel::quillon::demo
