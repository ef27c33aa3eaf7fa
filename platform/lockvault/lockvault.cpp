/*
 * Keeps the lock state in one property list file and tells other processes when it is set. Queries
 * read the file anew each time and keep nothing in memory. A change writes the whole record first
 * and is announced only after the write succeeded, so a failed write posts nothing.
 */
#include "platform/lockvault/lockvault.h"

#include "platform/base/paths.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace tessel::lockvault {
namespace {

struct Stored {
    bool locked = true; // a device boots locked
    bool unlockedSinceBoot = false;
};

// Fails only when there is no readable plist or its root is no dictionary. A key that is missing
// or of another kind takes its boot value and still counts as success, so "locked" stored as the
// string "no" reads as locked.
bool decode(const prim::Result<prim::Ref<prim::Value>>& r, Stored* s) {
    if (!r) return false;
    auto d = prim::cast<prim::Dictionary>(r.value());
    if (!d) return false;
    s->locked = d->getBool("locked").value_or(true);
    s->unlockedSinceBoot = d->getBool("unlockedSinceBoot").value_or(false);
    return true;
}

Stored readState() {
    Stored s;
    if (!decode(prim::readPlistFile(statePath()), &s)) return Stored{};
    return s;
}

bool writeState(const Stored& s) {
    if (!paths::ensureDirectory(statePath().parent_path())) return false;
    auto d = prim::dict({{"locked", s.locked}, {"unlockedSinceBoot", s.unlockedSinceBoot}});
    if (!prim::writePlistFile(statePath(), *d, prim::PlistFormat::XML)) return false;
    return true;
}

// Publishes the lock state as the notification's state value, then both posts.
void setNotifyState(const char* name, uint64_t state) {
    int token = 0;
    if (notify::registerCheck(name, &token) != notify::kOK) return;
    // The value stays with the name, not the token, so it outlives the cancel below.
    notify::setState(token, state);
    notify::cancel(token);
}

void announce(const Stored& s) {
    // Both state values are set before either post, so a reader woken by a post finds the new
    // value.
    setNotifyState(kLockStateNotification, s.locked ? 1 : 0);
    // The first-unlock name's state value says whether the device was
    // unlocked since boot (1) or not (0), for readers that ask it.
    setNotifyState(kFirstUnlockNotification, s.unlockedSinceBoot ? 1 : 0);
    notify::post(kLockStateNotification);
    notify::post(kLockStatusNotification);
}

} // namespace

bool parseState(std::string_view bytes, bool* locked, bool* unlockedSinceBoot) {
    Stored s;
    bool ok = decode(prim::readPlist(bytes), &s);
    if (!ok) s = Stored{};
    // Either pointer may be null when the caller wants just one answer.
    if (locked) *locked = s.locked;
    if (unlockedSinceBoot) *unlockedSinceBoot = s.unlockedSinceBoot;
    return ok;
}

std::filesystem::path statePath() { return paths::runDir() / "lockvault" / "state.plist"; }

LockState getLockState() { return readState().locked ? kLockStateLocked : kLockStateUnlocked; }

bool isUnlockedSinceBoot() { return readState().unlockedSinceBoot; }

bool setLockState(LockState state) {
    Stored s = readState();
    // Taken before the change, since afterwards a first unlock looks the same as a later one.
    const bool wasUnlockedSinceBoot = s.unlockedSinceBoot;
    s.locked = state != kLockStateUnlocked;
    // Locking leaves the flag as it was, so it survives later locks.
    if (!s.locked) s.unlockedSinceBoot = true;
    if (!writeState(s)) return false;
    announce(s);
    if (s.unlockedSinceBoot && !wasUnlockedSinceBoot) notify::post(kFirstUnlockNotification);
    return true;
}

bool simulateBoot() {
    Stored s;
    if (!writeState(s)) return false;
    announce(s);
    return true;
}

} // namespace tessel::lockvault
