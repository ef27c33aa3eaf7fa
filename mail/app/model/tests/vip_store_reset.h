// The VIP store and the address book live under the process's root and last
// the whole run: a case that saves VIPs or people starts by removing those of
// earlier cases.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "mail/app/model/mf_vip_senders_library.h"
#include "platform/cardfile/cardfile.h"
#include "platform/mailengine/em_vip_manager.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {

// Removes every VIP and waits until the senders library has heard of it.
inline void removeEveryVIP(const MFVIPSendersLibraryRef& vips) {
    using namespace std::chrono_literals;
    std::set<std::string> earlier;
    for (const auto& vip : vips->vipManager()->allVIPs()) earlier.insert(vip->identifier());
    if (!earlier.empty()) ASSERT_TRUE(vips->vipManager()->removeVIPsWithIdentifiers(earlier));
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return vips->allVIPSenders().empty(); }, 10s));
}

// Removes every person of the address book and saves it.
inline void removeEveryPerson(const cardfile::CrdCardfileRef& book) {
    for (const auto& person : cardfile::CrdCardfileCopyArrayOfAllPeople(book))
        ASSERT_TRUE(cardfile::CrdCardfileRemoveRecord(book, person));
    ASSERT_TRUE(cardfile::CrdCardfileSave(book));
}

} // namespace tessel::quillon
