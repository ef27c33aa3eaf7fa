// The user's notification settings: for each application's section (its
// bundle identifier) the subsections it declared, each with how its alerts
// show. Settings screens and tools write them; an application reads its own
// section and hears of every change to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/error.h"

namespace tessel::notifysettings {

// Alert types: none, banner, alert.
inline constexpr int64_t kAlertTypeNone = 0;
inline constexpr int64_t kAlertTypeBanner = 1;
inline constexpr int64_t kAlertTypeAlert = 2;

// Bits of the push settings that callers read: badges on.
inline constexpr int64_t kPushSettingBadges = 8;

struct Subsection {
    std::string subsectionID;
    int64_t alertType = kAlertTypeNone;
    bool showsInNotificationCenter = false;
    bool showsOnLockScreen = false;
    int64_t pushSettings = 0;
    int64_t contentPreviewSetting = 0;
    int64_t subsectionPriority = 0;
    int64_t suppressedSettings = 0;
    bool operator==(const Subsection&) const = default;
};

// A whole section: its own settings and its subsections. Sections written
// by setSubsections alone read back with version 0 and every section-level
// setting 0.
struct SectionInfo {
    std::string sectionID;
    int64_t sectionType = 0;
    int64_t version = 0;
    int64_t suppressedSettings = 0;
    int64_t pushSettings = 0;
    int64_t alertType = kAlertTypeNone;
    bool showsInNotificationCenter = false;
    bool showsOnLockScreen = false;
    int64_t contentPreviewSetting = 0;
    std::vector<Subsection> subsections;
    bool operator==(const SectionInfo&) const = default;
};

// The section's subsections as stored; empty when it has none (entries that
// are not well formed are skipped).
std::vector<Subsection> copySubsections(const std::string& sectionID);
// Replaces them and makes them visible to every process.
prim::Result<void> setSubsections(const std::string& sectionID, const std::vector<Subsection>& subsections);

// The whole section; none when nothing is stored for it.
std::optional<SectionInfo> copySectionInfo(const std::string& sectionID);
// Replaces the section (its sectionID names it) for every process.
prim::Result<void> setSectionInfo(const SectionInfo& info);
// Every section's identifier that has settings stored.
std::vector<std::string> copySectionIDs();

// Watches one section: `changed` runs on `queue` after each change of it,
// here or in another process, until the watch is released.
class SectionWatch {
public:
    virtual ~SectionWatch() = default;
};
std::unique_ptr<SectionWatch> watchSection(const std::string& sectionID, dispatch::QueuePtr queue, std::function<void()> changed);
// Watches every section: `changed` gets the identifier of each section that
// changed.
std::unique_ptr<SectionWatch> watchAllSections(dispatch::QueuePtr queue, std::function<void(const std::string& sectionID)> changed);

} // namespace tessel::notifysettings
