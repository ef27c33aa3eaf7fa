// Preferences sessions: a named client's transactional view of one
// configuration file under TESSEL_ROOT "Library/Preferences/SystemConfiguration".
//
//   auto wifi = netstate::Preferences::create("com.corvex.wifi.manager", "com.corvex.wifi.plist");
//   wifi->setCallback([](netstate::Preferences& p, netstate::PreferencesNotification flags) { ... });
//   (void)wifi->scheduleWithRunLoop(loop, runloop::kDefaultMode);
//   if (wifi->lock(true)) {
//       wifi->setValue("AllowEnable", prim::num(1));
//       if (wifi->commitChanges()) (void)wifi->applyChanges();
//       (void)wifi->unlock();
//   }
//
// A session reads the file on first use and keeps that snapshot; its own
// setValue/removeValue change only the session until commitChanges(), which
// merges them key by key into the file (other keys keep what other writers
// put there). While a session has nothing uncommitted its reads follow the
// file. lock() excludes other sessions on the same file, in this and other
// processes; it fails with kPreferencesStale when the session holds
// uncommitted changes made against a file that has since changed, and
// synchronize() (which drops those changes) makes the next lock succeed.
//
// Insertions into an array value (insertValueInArray) are committed, when
// nothing else is, by appending them to a journal beside the file
// ("<file>.journal") instead of rewriting the file: a commit costs the same
// whatever the array holds. Every session reads the file with its journal;
// any other commit, foldJournal(), and a journal grown past twice the file's
// size write the file whole and remove the journal. The journal names the
// file it extends, so a file replaced by another writer outlives a journal
// of the file before it; an entry cut short by a crash is dropped.
//
// Change callbacks: every session on the file hears kPreferencesNotificationCommit
// after a commit (from any session or writer of the file, itself included)
// that rewrote the file and changed something (a commit that only journals
// is heard through applyChanges alone), and kPreferencesNotificationApply
// after any session's applyChanges(). Secrets never belong in these files.
//
// Every member is thread-safe; nothing throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

namespace tessel::netstate {

inline constexpr const char* kPreferencesErrorDomain = "com.corvex.netstate.preferences";

enum PreferencesStatus : int64_t {
    kPreferencesLocked = 1,       // held by another session (lock without waiting), or already by this one
    kPreferencesStale = 2,        // uncommitted changes against a file that changed since
    kPreferencesNotLocked = 3,    // unlock() without lock()
    kPreferencesAccessError = 4,  // the file or its lock could not be read or written
    kPreferencesInvalidName = 5,  // a file name that is empty, a path, or otherwise unsafe
    kPreferencesInvalidValue = 6, // a key or value a property list cannot hold
    kPreferencesNoCallback = 7,   // schedule without a callback
    kPreferencesInvalidArgument = 8, // scheduled elsewhere already
};

// Readable text of a status: "locked", "stale", ...
const char* preferencesStatusText(int64_t status);

// The file of the default network configuration (network sets and services).
inline constexpr const char* kDefaultPreferencesFile = "preferences.plist";

// Notification flags of a change callback.
using PreferencesNotification = uint32_t;
inline constexpr PreferencesNotification kPreferencesNotificationCommit = 1u << 0;
inline constexpr PreferencesNotification kPreferencesNotificationApply = 1u << 1;

// The Wi-Fi join-mode key of the Wi-Fi preference file and its values.
inline constexpr const char* kPreferencesWiFiJoinModeKey = "JoinMode";
inline constexpr const char* kPreferencesWiFiJoinModeAutomatic = "Automatic";
inline constexpr const char* kPreferencesWiFiJoinModePreferred = "Preferred";
inline constexpr const char* kPreferencesWiFiJoinModeRecent = "Recent";
inline constexpr const char* kPreferencesWiFiJoinModeStrongest = "Strongest";
inline constexpr const char* kPreferencesWiFiJoinModeRanked = "Ranked";

class Preferences;
using PreferencesPtr = std::shared_ptr<Preferences>;
using PreferencesCallback = std::function<void(Preferences& prefs, PreferencesNotification flags)>;

// TESSEL_ROOT/Library/Preferences/SystemConfiguration: where the files live.
std::filesystem::path preferencesDirectory();

class Preferences {
public:
    // A session named `name` (for logs) on `fileName`, a plain file name in
    // preferencesDirectory(); empty means kDefaultPreferencesFile. Null with
    // *error set (kPreferencesInvalidName) for an unsafe file name.
    static PreferencesPtr create(std::string name, std::string_view fileName = {},
                                 prim::Ref<prim::Error>* error = nullptr);

    const std::string& name() const;
    const std::filesystem::path& path() const;

    // Null when absent. Values are deep copies.
    prim::Ref<prim::Value> getValue(std::string_view key);
    // The value itself, without a copy: it is shared with the session's
    // snapshot and with every other reader, so it is only read, never
    // changed in place (getValue gives a copy to change). For readers that
    // build something of their own from a large value.
    prim::Ref<const prim::Value> getSharedValue(std::string_view key);
    std::vector<std::string> copyKeyList();
    prim::Ref<prim::Dictionary> copyAll();

    // Change the session only; kPreferencesInvalidValue leaves it unchanged.
    prim::Result<void> setValue(std::string_view key, prim::ValueArg value);
    prim::Result<void> removeValue(std::string_view key);
    // Inserts `value` into the array under `key` (missing: an empty one) at
    // `index`, or at its end when `index` is past it; the session only, as
    // setValue. kPreferencesInvalidValue for a value a property list cannot
    // hold or a key whose value is not an array.
    prim::Result<void> insertValueInArray(std::string_view key, size_t index, prim::ValueArg value);
    bool hasUncommittedChanges() const;

    // Takes the file's inter-session lock, waiting for another holder when
    // `wait` is set (kPreferencesLocked otherwise).
    prim::Result<void> lock(bool wait);
    // Writes the uncommitted changes (taking the lock for the write when the
    // session does not hold it). Nothing to write is a success.
    prim::Result<void> commitChanges();
    // Tells every session on the file (this one too) that the committed
    // contents are to be used now.
    prim::Result<void> applyChanges();
    prim::Result<void> unlock();
    bool isLocked() const;
    // Writes the file whole with its journal's insertions and removes the
    // journal (one of an earlier file is only removed). Commits nothing of
    // the session's own; takes the lock for the write when not held.
    prim::Result<void> foldJournal();
    // "<file>.journal" beside the file.
    const std::filesystem::path& journalPath() const;
    // Drops the snapshot and any uncommitted changes; the next read
    // sees the file as it is.
    void synchronize();

    // Callback delivery: on a run loop in a mode, or on a queue; the
    // callback must be set first (kPreferencesNoCallback). A session is on
    // one run loop or one queue (kPreferencesInvalidArgument).
    prim::Result<void> setCallback(PreferencesCallback callback);
    prim::Result<void> scheduleWithRunLoop(runloop::RunLoop& loop, const runloop::Mode& mode);
    prim::Result<void> unscheduleFromRunLoop(runloop::RunLoop& loop, const runloop::Mode& mode);
    prim::Result<void> setDispatchQueue(dispatch::QueuePtr queue);

    ~Preferences(); // unlocks a held lock, without committing

    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

private:
    struct State;
    explicit Preferences(std::shared_ptr<State> state);
    std::shared_ptr<State> s_;
};

} // namespace tessel::netstate
