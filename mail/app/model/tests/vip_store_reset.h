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
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/em_vip_manager.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {

// Removes every VIP of the store through one of its managers.
inline void removeEveryStoredVIP(mail::EMVIPManager& manager) {
    std::set<std::string> earlier;
    for (const auto& vip : manager.allVIPs()) earlier.insert(vip->identifier());
    if (!earlier.empty()) ASSERT_TRUE(manager.removeVIPsWithIdentifiers(earlier));
}

// For a case that starts a senders library of its own: it reads the store
// when it starts.
inline void removeEveryStoredVIP() {
    auto manager = mail::EMVIPManager::initWithSyncEnabled(true);
    ASSERT_TRUE(manager);
    removeEveryStoredVIP(*manager);
    ASSERT_TRUE(manager->allVIPs().empty());
}

// Removes every VIP and waits until the senders library has heard of it and
// told of it, so that its notification reaches no observer of the case.
inline void removeEveryVIP(const MFVIPSendersLibraryRef& vips) {
    using namespace std::chrono_literals;
    if (vips->vipManager()->allVIPs().empty()) {
        ASSERT_TRUE(vips->allVIPSenders().empty());
        return;
    }
    bool told = false;
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    auto token = center.addObserverForName(MFVIPSendersDidChangeNotification, vips.get(), nullptr,
                                           [&](const gnd::GndNotification&) { told = true; });
    removeEveryStoredVIP(*vips->vipManager());
    const bool removed =
        runloop::RunLoop::main().runUntil([&] { return told && vips->allVIPSenders().empty(); }, 10s);
    center.removeObserver(token);
    ASSERT_TRUE(removed);
}

// Removes every person of the address book and saves it.
inline void removeEveryPerson(const cardfile::CrdCardfileRef& book) {
    for (const auto& person : cardfile::CrdCardfileCopyArrayOfAllPeople(book))
        ASSERT_TRUE(cardfile::CrdCardfileRemoveRecord(book, person));
    ASSERT_TRUE(cardfile::CrdCardfileSave(book));
}

} // namespace tessel::quillon
