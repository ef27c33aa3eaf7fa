#include "wifi/daemon/wifi_preferences_session.h"

#include <string>

#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_process_transactions.h"

namespace prim = tessel::prim;

namespace {

std::string errorText(const prim::Ref<prim::Error>& error) {
    return error && !error->message().empty() ? error->message() : std::string("NZSError Unavailable");
}

} // namespace

bool WiFiPreferencesLock(tessel::netstate::Preferences* prefs) {
    bool locked = false;
    if (prefs) {
        auto r = prefs->lock(true);
        if (!r) {
            prefs->synchronize();
            r = prefs->lock(true);
        }
        if (r) {
            locked = true;
        } else {
            WiFiLoggingPrint(kWiFiLogError, "NZSPreferencesLock() %s", errorText(r.error()));
        }
    } else {
        WiFiLoggingPrint(kWiFiLogError, "NZSPreferencesLock() %s", "NZSError Unavailable");
    }
    WiFiProcessTransactionBegin();
    return locked;
}

bool WiFiPreferencesUnlock(tessel::netstate::Preferences* prefs, bool commit) {
    bool unlocked = false;
    if (prefs) {
        if (commit) {
            auto c = prefs->commitChanges();
            if (!c) {
                WiFiLoggingPrint(kWiFiLogError, "NZSPreferencesCommitChanges() %s", errorText(c.error()));
            } else {
                auto a = prefs->applyChanges();
                if (!a) WiFiLoggingPrint(kWiFiLogError, "NZSPreferencesApplyChanges() %s", errorText(a.error()));
            }
        }
        auto u = prefs->unlock();
        if (u)
            unlocked = true;
        else
            WiFiLoggingPrint(kWiFiLogError, "NZSPreferencesUnlock() %s", errorText(u.error()));
    } else {
        WiFiLoggingPrint(kWiFiLogError, "NZSPreferencesUnlock() %s", "NZSError Unavailable");
    }
    WiFiProcessTransactionEnd();
    return unlocked;
}
