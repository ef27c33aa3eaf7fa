// Preferences: named domains of key/value settings, stored per user as
// property-list files under TESSEL_ROOT and shared between processes.
//
//   auto debug = prefs::Domain::open("com.corvex.KelpClient.debug", "mobile");
//   if (!debug) { log(debug.error()->description()); return; }
//   Ref<Dictionary> traces = (*debug)->getDictionary("HCITraces");
//   (*debug)->setValue("HCITraces", prim::dict({{"MaxTraces", 3}}));
//   (void)(*debug)->synchronize();
//
// A Domain holds this process's view of one file: what was last read from it
// plus the changes this process made since. Reads notice when another
// process replaced the file and read it again; synchronize() writes the
// changes, merged with what other processes wrote meanwhile. Values go in
// and come out as deep copies, so callers may change what they get.
//
// Preferences are not a place for secrets (keys, passwords, tokens): the
// files are plain property lists. Those live in the credential store.
//
// Every member is thread-safe and nothing here throws.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::prefs {

inline constexpr const char* kPrefsErrorDomain = "com.corvex.prefs";

enum PrefsError : int64_t {
    kPrefsInvalidName = 1,  // a domain or user name that is empty, too long, ".", ".." or holds '/' or NUL
    kPrefsInvalidPath = 2,  // openFile: a path outside TESSEL_ROOT, or naming a directory
    kPrefsInvalidValue = 3, // a key or value that a property list cannot hold
    kPrefsFileError = 4,    // reading, locking or writing the file failed; userInfo "path", maybe "errno"
};

// Longest domain and user names accepted, so that the file names made from
// them (with their temporary and quarantine suffixes) stay within limits.
inline constexpr size_t kMaxNameLength = 200;

// The user of domains that belong to no one user.
inline constexpr std::string_view kAnyUser = "";

// The domain of a user's settings that hold for every application.
inline constexpr std::string_view kGlobalDomain = ".GlobalPreferences";

enum class FileFormat { Binary, XML };

class Domain;
using DomainPtr = std::shared_ptr<Domain>;

// Identifies an observer; 0 is never issued.
using ObserverToken = uint64_t;
// Called with the top-level keys whose values changed (added, replaced or
// removed), in no particular order.
using ObserverCallback = std::function<void(const std::vector<std::string>& changedKeys)>;

class Domain {
public:
    // The domain `domain` of `user`, stored in
    //   paths::userPrefsDir(user)/<domain>.plist   (file mode 0600)
    // or, for kAnyUser,
    //   paths::prefsDir()/<domain>.plist           (file mode 0644).
    // One instance per file and process: opening it again returns the same
    // object. Fails with kPrefsInvalidName.
    static prim::Result<DomainPtr> open(std::string_view domain, std::string_view user = kAnyUser);

    // A property-list file given by its path: relative to TESSEL_ROOT, or
    // absolute inside it. `mode` applies to files that are not the file of a
    // domain (those keep the mode that open() gives them); the first opening
    // of a file in a process decides it. The same instance as open() when the
    // path is a domain's file. Fails with kPrefsInvalidPath.
    static prim::Result<DomainPtr> openFile(const std::filesystem::path& path, mode_t mode = 0644);

    // The container variant of open(): the domain `domain` kept in the
    // container directory `container` (inside TESSEL_ROOT), at
    //   <container>/Library/Preferences/<domain>.plist   (file mode 0600,
    // the directories below the container made 0700). Fails with
    // kPrefsInvalidName or kPrefsInvalidPath.
    static prim::Result<DomainPtr> openInContainer(std::string_view domain, const std::filesystem::path& container);

    Domain(const Domain&) = delete;
    Domain& operator=(const Domain&) = delete;
    ~Domain();

    // The domain and user as given to open(); for other files, the path
    // relative to the root and kAnyUser.
    const std::string& name() const;
    const std::string& user() const;
    const std::filesystem::path& path() const;
    // The notification posted after each write of this file (see README.md).
    const std::string& notificationName() const;

    // Null when absent. A deep copy.
    prim::Ref<prim::Value> copyValue(std::string_view key) const;

    // nullopt / null when the key is absent or holds another type.
    std::optional<std::string> getString(std::string_view key) const;
    // A boolean; a number (zero is false, anything else true); or a string
    // "YES", "TRUE", "NO", "FALSE" in any case.
    std::optional<bool> getBool(std::string_view key) const;
    // A number that is exactly an int64 (5.0 too, 5.5 not).
    std::optional<int64_t> getInt(std::string_view key) const;
    // Any number.
    std::optional<double> getDouble(std::string_view key) const;
    prim::Ref<prim::Dictionary> getDictionary(std::string_view key) const;
    prim::Ref<prim::Array> getArray(std::string_view key) const;
    prim::Ref<prim::Data> getData(std::string_view key) const;
    prim::Ref<prim::Date> getDate(std::string_view key) const;

    // Every key and value; an empty dictionary for an empty domain.
    prim::Ref<prim::Dictionary> copyAll() const;
    // The same keys and values without copying the values: the dictionary
    // is the caller's own (its keys may be set and removed), but the values
    // in it are shared with this view and with every other caller of this,
    // so they are only read, never changed in place. For readers that keep
    // a snapshot of their own and copy what they hand on.
    prim::Ref<prim::Dictionary> copyAllSharingValues() const;
    std::vector<std::string> copyKeyList() const;

    // Changes this process's view at once; the file changes on synchronize().
    // A null value (or Null) removes the key. Fails with kPrefsInvalidValue,
    // changing nothing, when the key or the value cannot be written to a
    // property list (NUL or bad UTF-8 in a string, a non-string dictionary
    // key, nesting too deep).
    prim::Result<void> setValue(std::string_view key, prim::ValueArg value);
    prim::Result<void> removeValue(std::string_view key) { return setValue(key, nullptr); }

    // Writes the changes made since the last synchronize (if any) and reads
    // the file again. The write holds an exclusive lock on the file's lock
    // file, reads what is on disk, applies this process's changes to it
    // and replaces the file atomically (temporary file, fsync, rename), so
    // keys this process did not change keep whatever other processes wrote.
    // After a write it posts notificationName(). On failure the changes stay
    // pending and a later call tries again.
    prim::Result<void> synchronize();

    // Whether setValue() calls are waiting for synchronize().
    bool hasPendingChanges() const;

    // Format of the next writes; existing files of either format are read.
    // Binary unless changed; XML suits files that a person edits.
    void setFileFormat(FileFormat format);
    FileFormat fileFormat() const;

    // `callback` runs on `queue` whenever this process's view changes: at
    // once for this process's own setValue() calls, and when another
    // process's write becomes visible (its notification arrives, or a read
    // or synchronize here finds the file changed). After removeObserver()
    // returns, no callback that has not started yet will run. Returns 0 for
    // a null queue or callback.
    ObserverToken addObserver(dispatch::QueuePtr queue, ObserverCallback callback);
    void removeObserver(ObserverToken token);

private:
    struct State;
    explicit Domain(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
    friend struct DomainFactory;
};

// The notification name of the domain `domain` of `user`, as posted after
// each write of it. Does not check the names.
std::string notificationName(std::string_view domain, std::string_view user = kAnyUser);

} // namespace tessel::prefs
