// Old section settings as the hub hands them over for migration: decoded
// from any frame, migrated onto the mail section's defaults. The subsections
// offered stay those offered, and an old single-section setting moves onto
// every subsection while the section itself is cleared.
#include <cstddef>
#include <cstdint>
#include <span>

#include "mail/app/background/notifications/mf_mail_bulletin_sections.h"
#include "platform/hopwire/wire.h"
#include "platform/noticehub/wire.h"

using namespace tessel;
using namespace tessel::quillon;
namespace nh = tessel::noticehub;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto frame = hopwire::wire::decode(std::span(data, size), {});
    if (!frame) return 0;
    auto old = nh::wire::decodeSectionInfo(frame->message->get(nh::wire::kOldSectionInfo));
    auto fresh = nh::wire::decodeSectionInfo(frame->message->get(nh::wire::kSectionInfo));
    if (!old) return 0;
    if (!fresh) {
        fresh = MFMailBulletinSections::defaultSectionInfo();
        auto entry = prim::Dictionary::make();
        entry->set(PDAccountResultsKeyAccountReference, "acct");
        fresh->subsections = MFMailBulletinSections::defaultSubsectionInfos({entry});
    }
    const auto before = *fresh;
    bool consumed = false;
    const bool migrated = MFMailBulletinSections::migrateSectionInfoOldSectionInfoPreviewPreference(*fresh, *old, nullptr, &consumed);
    if (consumed) __builtin_trap();
    if (fresh->subsections.size() != before.subsections.size()) __builtin_trap();
    for (size_t i = 0; i < fresh->subsections.size(); ++i)
        if (fresh->subsections[i].subsectionID != before.subsections[i].subsectionID) __builtin_trap();
    const bool single = old->version == 0 && old->suppressedSettings == 0 && old->subsections.empty();
    if (migrated != single) __builtin_trap();
    if (single) {
        if (fresh->alertType != 0 || fresh->pushSettings != 0 || fresh->showsOnLockScreen || fresh->showsInNotificationCenter) __builtin_trap();
        for (const auto& s : fresh->subsections)
            if (s.alertType != old->alertType || s.pushSettings != old->pushSettings) __builtin_trap();
    } else if (!(*fresh == before)) {
        __builtin_trap();
    }
    // The answer goes back to the hub: it must encode.
    auto reply = hopwire::Dictionary::make();
    reply->set(nh::wire::kResult, nh::wire::encodeSectionInfo(*fresh));
    if (!hopwire::wire::encode(frame->header, *reply)) __builtin_trap();
    return 0;
}
