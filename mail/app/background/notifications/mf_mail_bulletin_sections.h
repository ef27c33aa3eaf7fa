// The mail application's section at NoticeHub: its identifiers, how its
// notifications read (per section subtype), the default settings of the
// section and of each subsection (one per account, plus VIP senders,
// favourite mailboxes and notified threads), the subsections' names, and
// the one-time migration of settings written by older versions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/background/upkeep/mf_bulletin_subsections.h"
#include "mail/app/model/mf_bulletin_subsection_ids.h"
#include "platform/log/log.h"
#include "platform/noticehub/noticehub.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

inline constexpr const char* kMFMailUniversalSectionIdentifier = "com.corvex.Mail";

// Section subtypes of a notification.
inline constexpr int64_t kMFMailSectionSubtypeAccount = 0;
inline constexpr int64_t kMFMailSectionSubtypeVIP = 1;
inline constexpr int64_t kMFMailSectionSubtypeThreadNotify = 2;
inline constexpr int64_t kMFMailSectionSubtypeFavoriteMailboxes = 3;


// The application preference that older versions used for previews.
inline constexpr const char* kMFShowMessagePreviewKey = "ShowMessagePreview";

// The log of the notifications ("#Bulletins" lines).
const log::Logger& MFBulletinsLog();

// The texts of the notifications' table.
std::string MFMailBulletinLocalized(const std::string& key);

class MFMailBulletinSections {
public:
    // The application's bundle identifier.
    static std::string sectionIdentifier();
    static std::string universalSectionIdentifier() { return kMFMailUniversalSectionIdentifier; }
    // `linesOfText`: the preview lines the user chose for the message list.
    static noticehub::NHSectionParameters sectionParameters(int64_t linesOfText);
    static noticehub::NHSectionInfo defaultSectionInfo();
    // One subsection per account entry, in order; none at all when no entry
    // is a real account (the special subsections are never offered alone).
    static std::vector<noticehub::NHSubsectionInfo> defaultSubsectionInfos(
        const std::vector<prim::Ref<prim::Dictionary>>& accounts);
    static std::optional<std::string> displayNameForSubsectionID(const std::string& subsectionID,
                                                                 const std::vector<prim::Ref<prim::Dictionary>>& accounts);
    // Changes `newInfo` in place; true when anything was migrated. Reads and
    // then removes the old preview preference of the application's domain.
    static bool migrateSectionInfoOldSectionInfo(noticehub::NHSectionInfo& newInfo,
                                                 const noticehub::NHSectionInfo& oldInfo);
    // The same with the preference's value handed in (null: not set); the
    // caller removes the preference when `*consumedPreference` comes back true.
    static bool migrateSectionInfoOldSectionInfoPreviewPreference(noticehub::NHSectionInfo& newInfo,
                                                                  const noticehub::NHSectionInfo& oldInfo,
                                                                  const prim::Ref<prim::Value>& showMessagePreview,
                                                                  bool* consumedPreference);
};

} // namespace tessel::quillon
