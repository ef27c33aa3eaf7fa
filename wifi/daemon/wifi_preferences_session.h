// The lock discipline of the daemon's preference sessions.
#pragma once

#include "platform/netstate/preferences.h"

// Every lock is paired with exactly one unlock, also when the lock failed:
// each begins a keep-alive transaction of the process
// (wifi_process_transactions.h) that the unlock ends.
bool WiFiPreferencesLock(tessel::netstate::Preferences* prefs);
// With `commit`: commit, and apply when the commit worked. Then unlock.
// True when the unlock succeeded.
bool WiFiPreferencesUnlock(tessel::netstate::Preferences* prefs, bool commit);
