/*
 * Serves the telephony state from one property list file, which setters write and observers and
 * connections read. There is no cache: each read parses the file again, and each setter takes
 * gFileLock, rereads the file, changes it and writes the whole of it back. Setters that announce a
 * change post only after the write and outside the lock, because a notification carries no data
 * and its receiver goes back to the file for it. Many connection calls first look up an error
 * recorded for their operation, which lets a test make that operation fail.
 */
#include "platform/telephony/telephony.h"

#include "platform/telephony/telephony_state.h"

#include <cerrno>
#include <atomic>
#include <map>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace tessel::telephony {

namespace detail {

// Shared with cellular_client.cpp, since both change the same file. It must cover the read as well
// as the write, or a setter on another thread could lose its change. It is not recursive, so code
// holding it must not call another setter.
std::mutex gFileLock;

// Does not return null: a file that is missing, unreadable or without a dictionary at its root
// gives a new empty dictionary. Callers rely on this and use the result unchecked.
prim::Ref<prim::Dictionary> readState() {
    auto r = prim::readPlistFile(statePath());
    if (r) {
        if (auto d = prim::cast<prim::Dictionary>(r.value())) return d;
    }
    return prim::dict({});
}

bool writeState(const prim::Dictionary& d) {
    // The directory may not exist before the first write.
    if (!paths::ensureDirectory(statePath().parent_path())) return false;
    return static_cast<bool>(prim::writePlistFile(statePath(), d, prim::PlistFormat::XML));
}

// Errors are kept as a pair of domain and code under the operation's name. A recorded [1, 22]
// gives domain 1 and code 22; a missing entry, another length or a value that is no number counts
// as no error.
CYError operationError(const prim::Dictionary& state, const std::string& operation) {
    auto errors = state.getDict("errors");
    auto pair = errors ? errors->getArray(operation) : nullptr;
    if (!pair || pair->size() != 2) return {};
    auto domain = prim::cast<prim::Number>(pair->at(0));
    auto code = prim::cast<prim::Number>(pair->at(1));
    if (!domain || !code) return {};
    return {static_cast<int32_t>(domain->int64Value()), static_cast<int32_t>(code->int64Value())};
}

} // namespace detail

namespace {

using detail::gFileLock;
using detail::operationError;
using detail::readState;
using detail::writeState;

// The user information of the last data-status post.
std::string lastNotifiedIndicator() {
    auto d = readState();
    auto info = d->getDict("userInfo");
    if (!info) return {};
    return info->getString(kDataIndicatorKey).value_or("");
}

class Center final : public NotificationCenter {
public:
    uint64_t addDataStatusObserver(dispatch::QueuePtr queue, DataStatusHandler handler) override {
        if (!queue || !handler) return 0;
        // The map owns the observer and the callback holds it weakly, so erasing it from the map
        // lets it go. Until it is in the map, this local reference keeps it alive for a post that
        // arrives right after registration.
        auto obs = std::make_shared<Observer>();
        obs->handler = std::move(handler);
        std::weak_ptr<Observer> weak = obs;
        int token = 0;
        if (notify::registerDispatch(kDataStatusNotification, &token, std::move(queue), [weak](int) {
                auto o = weak.lock();
                if (!o || o->suspended || o->removed) return; // dropped, not held back
                o->handler(lastNotifiedIndicator());
            }) != notify::kOK)
            return 0;
        obs->token = token;
        std::lock_guard<std::mutex> g(lock_);
        // Incremented before use, so the first id is 1 and 0 is left to mean failure.
        uint64_t id = ++next_;
        observers_[id] = obs;
        return id;
    }

    void removeObserver(uint64_t id) override {
        std::shared_ptr<Observer> o;
        {
            std::lock_guard<std::mutex> g(lock_);
            auto it = observers_.find(id);
            if (it == observers_.end()) return;
            o = it->second;
            observers_.erase(it);
        }
        // Erasing alone would not stop a callback that already holds a strong reference, so the
        // flag is set for it to see before it calls the handler. A handler that is already running
        // still finishes. The cancel happens after lock_ is released.
        o->removed = true;
        notify::cancel(o->token);
    }

    void setSuspended(uint64_t id, bool suspended) override {
        std::lock_guard<std::mutex> g(lock_);
        auto it = observers_.find(id);
        if (it != observers_.end()) it->second->suspended = suspended;
    }

    // Reads the current indicator, not that of the last post. After postDataStatusWithoutIndicator
    // an observer receives empty text, while this still returns the indicator set before.
    std::string copyDataIndicator() override { return readState()->getString("dataIndicator").value_or(""); }

private:
    struct Observer {
        DataStatusHandler handler;
        int token = 0;
        // Atomic because the callback reads both flags without taking lock_.
        std::atomic<bool> suspended{false};
        std::atomic<bool> removed{false};
    };
    std::mutex lock_;
    uint64_t next_ = 0;
    std::map<uint64_t, std::shared_ptr<Observer>> observers_;
};

// A recorded dictionary, read through the operation's error.
CYError copyRecorded(const std::string& operation, const std::function<prim::Ref<prim::Dictionary>(
                                                       const prim::Dictionary&)>& pick,
                     prim::Ref<prim::Dictionary>* out) {
    // On an error `out` is left as it was. Success may still store null, when the operation has no
    // error but nothing is recorded.
    if (!out) return {kCYErrorDomainPOSIX, 22};
    auto state = readState();
    if (CYError e = operationError(*state, operation); !e.ok()) return e;
    *out = pick(*state);
    return {};
}

class Connection final : public ServerConnection {
public:
    Connection(std::string id, EventHandler events) : id_(std::move(id)), events_(std::move(events)) {}
    ~Connection() override {
        for (const auto& [name, token] : tokens_) notify::cancel(token);
    }
    const std::string& clientIdentifier() const override { return id_; }

    // Affects later registrations only; existing ones stay on the queue they were made with.
    void setTargetQueue(dispatch::QueuePtr queue) override {
        std::lock_guard<std::mutex> g(lock_);
        queue_ = std::move(queue);
    }

    CYError registerBlockForNotification(const std::string& name, NotificationHandler handler) override {
        if (name.empty() || !handler) return {kCYErrorDomainPOSIX, 22};
        // Checked before the old handler is removed, so a recorded error leaves an earlier
        // registration for this name in place.
        if (CYError e = operationError(*readState(), name); !e.ok()) return e;
        // Only one handler is kept per name, and without this the old token would be overwritten
        // below and no longer be cancelled. It must run before lock_ is taken, as it takes the
        // lock itself.
        unregisterForNotification(name);
        dispatch::QueuePtr queue;
        {
            std::lock_guard<std::mutex> g(lock_);
            // Created on first need and then kept, so that later registrations without a target
            // queue share it.
            if (!queue_) queue_ = dispatch::Queue::create("com.corvex.telephony.connection");
            queue = queue_;
        }
        int token = 0;
        if (notify::registerDispatch(name, &token, queue, [name, handler](int) {
                // Read at delivery, so the handler gets the information recorded by then, which
                // may belong to a later post. The pointer is null when there is none, and `info`
                // keeps the dictionary alive only for the call.
                auto infos = readState()->getDict("notificationInfo");
                auto info = infos ? infos->getDict(name) : nullptr;
                handler(info.get());
            }) != notify::kOK)
            return {kCYErrorDomainPOSIX, 5};
        std::lock_guard<std::mutex> g(lock_);
        tokens_[name] = token;
        return {};
    }

    void unregisterForNotification(const std::string& name) override {
        int token = 0;
        {
            std::lock_guard<std::mutex> g(lock_);
            auto it = tokens_.find(name);
            if (it == tokens_.end()) return;
            token = it->second;
            tokens_.erase(it);
        }
        notify::cancel(token);
    }

    CYError copyCellularTransmitState(prim::Ref<prim::Dictionary>* out) override {
        return copyRecorded("transmitState", [](const prim::Dictionary& d) { return d.getDict("transmitState"); },
                            out);
    }

    CYError copyReliableNetworkFallbackSettings(prim::Ref<prim::Dictionary>* out) override {
        return copyRecorded("rnfSettings", [](const prim::Dictionary& d) { return d.getDict("rnfSettings"); }, out);
    }

    CYError copyCellularUsagePolicy(const std::string& bundleIdentifier, prim::Ref<prim::Dictionary>* out) override {
        return copyRecorded(
            "usagePolicy",
            [&](const prim::Dictionary& d) -> prim::Ref<prim::Dictionary> {
                // A full policy wins over the plain flag. With no full policy and a flag of false,
                // the result is a dictionary holding just the data-allowed key set to false; with
                // neither, it is null and still a success.
                if (auto usage = d.getDict("usagePolicies"))
                    if (auto policy = usage->getDict(bundleIdentifier)) return policy;
                auto policies = d.getDict("policies");
                auto allowed = policies ? policies->getBool(bundleIdentifier) : std::nullopt;
                if (!allowed) return nullptr;
                return prim::dict({{kCYCellularUsagePolicyDataAllowed, *allowed}});
            },
            out);
    }
    // False means that nothing is recorded, not that data is denied. `allowed` is written only
    // when the result is true, so check the result first.
    bool copyAppCellularDataPolicy(const std::string& bundleIdentifier, bool* allowed) override {
        if (!allowed) return false;
        auto policies = readState()->getDict("policies");
        if (!policies) return false;
        auto v = policies->getBool(bundleIdentifier);
        if (!v) return false;
        *allowed = *v;
        return true;
    }
    // Answers with a pair of numbers and looks up no recorded error. A code that is not recorded
    // gives empty text together with {0, 0}.
    std::pair<int32_t, int32_t> copyMobileCountryCode(std::string* mcc) override {
        if (!mcc) return {1, 2};
        *mcc = readState()->getString("mobileCountryCode").value_or("");
        return {0, 0};
    }

    CYError copyNetworkSelectionMode(std::string* mode) override {
        if (!mode) return {kCYErrorDomainPOSIX, 22};
        auto state = readState();
        if (CYError e = operationError(*state, "networkSelection"); !e.ok()) return e;
        *mode = state->getString("networkSelectionMode").value_or(kCYNetworkSelectionModeAutomatic);
        return {};
    }
    CYError copyInternetDataInterfaceName(std::string* name) override {
        if (!name) return {kCYErrorDomainPOSIX, EINVAL};
        auto state = readState();
        if (CYError e = operationError(*state, "internetDataInterface"); !e.ok()) return e;
        auto recorded = state->getString("internetDataInterface");
        // Recorded but empty text is treated like none, so a success always brings a name.
        if (!recorded || recorded->empty()) return {kCYErrorDomainPOSIX, ENOENT};
        *name = *recorded;
        return {};
    }
    // Does not give null on success: without a recorded type the dictionary says multi-party.
    CYError copySystemCapabilities(prim::Ref<prim::Dictionary>* out) override {
        return copyRecorded(
            "systemCapabilities",
            [](const prim::Dictionary& d) -> prim::Ref<prim::Dictionary> {
                return prim::dict({{kCYSystemCapabilityConferenceCallType,
                                    d.getString("conferenceCallType").value_or(kCYConferenceCallTypeMultiParty)}});
            },
            out);
    }
    CYError copyMobileEquipmentInfo(prim::Ref<prim::Dictionary>* out) override {
        return copyRecorded("equipmentInfo", [](const prim::Dictionary& d) { return d.getDict("equipmentInfo"); },
                            out);
    }
    CYError setEchoCancellationNoiseReduction(bool on) override {
        // Taken before the error check so that the state checked is the same one that is changed
        // and written. No notification is posted.
        std::lock_guard<std::mutex> g(gFileLock);
        auto state = readState();
        if (CYError e = operationError(*state, "ecnr"); !e.ok()) return e;
        state->set("ecnr", on);
        if (!writeState(*state)) return {kCYErrorDomainPOSIX, 5};
        return {};
    }
    // Looks for the exact text in a fixed table and reads no state. Several codes may share a
    // country, as "310" to "316" all give "us", while "31" or "310260" is not found and leaves
    // `iso` unchanged.
    CYError copyIsoCountryCodeForMcc(const std::string& mcc, std::string* iso) override {
        if (!iso) return {kCYErrorDomainPOSIX, 22};
        static const std::map<std::string, const char*> kCountries = {
            {"202", "gr"}, {"204", "nl"}, {"208", "fr"}, {"214", "es"}, {"222", "it"}, {"228", "ch"},
            {"234", "gb"}, {"235", "gb"}, {"240", "se"}, {"262", "de"}, {"302", "ca"}, {"310", "us"},
            {"311", "us"}, {"312", "us"}, {"313", "us"}, {"314", "us"}, {"315", "us"}, {"316", "us"},
            {"334", "mx"}, {"404", "in"}, {"405", "in"}, {"440", "jp"}, {"441", "jp"}, {"450", "kr"},
            {"460", "cn"}, {"466", "tw"}, {"505", "au"}, {"530", "nz"}, {"724", "br"}};
        auto it = kCountries.find(mcc);
        if (it == kCountries.end()) return {kCYErrorDomainPOSIX, 2};
        *iso = it->second;
        return {};
    }

private:
    std::string id_;
    EventHandler events_;
    std::mutex lock_;
    dispatch::QueuePtr queue_;
    std::map<std::string, int> tokens_;
};

// Records under `key` (null removes it), and the notification's information.
bool recordAndPost(const char* key, const prim::Dictionary* value, const char* notification, bool withInfo) {
    {
        std::lock_guard<std::mutex> g(gFileLock);
        auto d = readState();
        // Copied here and again for the notification, so that neither entry shares a dictionary
        // with the caller or with the other.
        if (value)
            d->set(key, value->deepCopy());
        else
            d->remove(key);
        auto infos = d->getDict("notificationInfo");
        if (!infos) {
            infos = prim::dict({});
            d->set("notificationInfo", infos);
        }
        // Without information, any left by an earlier post is removed; otherwise a handler would
        // receive the old dictionary. It gets null instead and can fetch the value through the
        // matching copy call.
        if (value && withInfo)
            infos->set(notification, value->deepCopy());
        else
            infos->remove(notification);
        if (!writeState(*d)) return false;
    }
    return notify::post(notification) == notify::kOK;
}

// Sets one key of a table in the state, or removes it when `value` is null, and posts nothing. A
// missing table is created in either case.
bool setEntry(const char* table, const std::string& key, prim::Ref<prim::Value> value) {
    std::lock_guard<std::mutex> g(gFileLock);
    auto d = readState();
    auto entries = d->getDict(table);
    if (!entries) {
        entries = prim::dict({});
        d->set(table, entries);
    }
    if (value)
        entries->set(key, value);
    else
        entries->remove(key);
    return writeState(*d);
}

bool post(const std::string* indicator) {
    {
        std::lock_guard<std::mutex> g(gFileLock);
        auto d = readState();
        // userInfo is replaced on every post. With a null indicator it becomes empty, so observers
        // do not see the previous post's text, while dataIndicator keeps its value.
        auto info = prim::dict({});
        if (indicator) {
            d->set("dataIndicator", *indicator);
            info->set(kDataIndicatorKey, *indicator);
        }
        d->set("userInfo", info);
        if (!writeState(*d)) return false;
    }
    return notify::post(kDataStatusNotification) == notify::kOK;
}

} // namespace

std::filesystem::path statePath() { return paths::runDir() / "telephony" / "state.plist"; }

// Compares exact texts, so an indicator not listed here counts as not low.
bool isLowBandwidthIndicator(const std::string& indicator) {
    return indicator == kDataIndicatorNone || indicator == kDataIndicator2G || indicator == kDataIndicator2_5G;
}

std::shared_ptr<NotificationCenter> NotificationCenter::getDefault() {
    // Created on the first call, which the language makes safe across threads, and then shared by
    // all callers along with its observers.
    static std::shared_ptr<NotificationCenter> center = std::make_shared<Center>();
    return center;
}

std::shared_ptr<ServerConnection> ServerConnection::create(const std::string& clientIdentifier,
                                                           EventHandler events) {
    if (clientIdentifier.empty()) return nullptr;
    return std::make_shared<Connection>(clientIdentifier, std::move(events));
}

bool parseState(std::string_view bytes, const std::string& bundleIdentifier, State* state) {
    if (!state) return false;
    auto r = prim::readPlist(bytes);
    if (!r) return false;
    auto d = prim::cast<prim::Dictionary>(r.value());
    if (!d) return false;
    // Filled in separately and moved over at the end, so a false result leaves the caller's state
    // untouched. Missing keys are no failure: the texts become empty, and `policy` has no value
    // when none is recorded for the bundle.
    State out;
    out.dataIndicator = d->getString("dataIndicator").value_or("");
    if (auto info = d->getDict("userInfo")) out.notifiedIndicator = info->getString(kDataIndicatorKey).value_or("");
    if (auto policies = d->getDict("policies")) out.policy = policies->getBool(bundleIdentifier);
    *state = std::move(out);
    return true;
}

bool setDataIndicator(const std::string& indicator) { return post(&indicator); }

bool postDataStatusWithoutIndicator() { return post(nullptr); }

bool setAppCellularDataPolicy(const std::string& bundleIdentifier, bool allowed) {
    return setEntry("policies", bundleIdentifier, prim::Boolean::get(allowed));
}

bool setCellularTransmitState(const prim::Dictionary* state, bool withInfo) {
    return recordAndPost("transmitState", state, kCYCellularTransmitStateNotification, withInfo);
}

bool setReliableNetworkFallbackSettings(const prim::Dictionary* settings, bool withInfo) {
    return recordAndPost("rnfSettings", settings, kCYReliableNetworkFallbackToCellularChangedNotification, withInfo);
}

bool postIMSConnection(const prim::Dictionary* info) {
    return recordAndPost("ims", info, kCYIMSConnectionChangedNotification, true);
}

// Null removes the full policy, after which copyCellularUsagePolicy falls back to the flag from
// setAppCellularDataPolicy.
bool setCellularUsagePolicy(const std::string& bundleIdentifier, const prim::Dictionary* policy) {
    return setEntry("usagePolicies", bundleIdentifier, policy ? policy->deepCopy() : nullptr);
}

// Stores the two-number array that operationError expects. An error that is ok removes the entry,
// so the operation works again.
bool setOperationError(const std::string& operation, CYError error) {
    return setEntry("errors", operation, error.ok() ? nullptr : prim::array({error.domain, error.code}));
}

// Writes nothing: handlers receive whatever information is already recorded under the name.
bool postCellularNotification(const std::string& name) {
    return !name.empty() && notify::post(name) == notify::kOK;
}

bool setNetworkSelectionMode(const std::string& mode) {
    std::lock_guard<std::mutex> g(gFileLock);
    auto d = readState();
    d->set("networkSelectionMode", mode);
    return writeState(*d);
}

// Records a text of the state, or removes it for none.
static bool setOptionalText(const char* key, const std::optional<std::string>& text) {
    std::lock_guard<std::mutex> g(gFileLock);
    auto d = readState();
    if (text)
        d->set(key, *text);
    else
        d->remove(key);
    return writeState(*d);
}

// No name removes the entry, and copyInternetDataInterfaceName then reports ENOENT.
bool setInternetDataInterfaceName(const std::optional<std::string>& name) {
    return setOptionalText("internetDataInterface", name);
}

bool setConferenceCallType(const std::string& type) {
    std::lock_guard<std::mutex> g(gFileLock);
    auto d = readState();
    d->set("conferenceCallType", type);
    return writeState(*d);
}

// Stores a deep copy, so later changes to the caller's dictionary do not matter; null removes the
// entry.
bool setMobileEquipmentInfo(const prim::Dictionary* info) {
    std::lock_guard<std::mutex> g(gFileLock);
    auto d = readState();
    if (info)
        d->set("equipmentInfo", info->deepCopy());
    else
        d->remove("equipmentInfo");
    return writeState(*d);
}

// Has no value until setEchoCancellationNoiseReduction has written one, which keeps "not set"
// apart from "off".
std::optional<bool> echoCancellationNoiseReduction() { return readState()->getBool("ecnr"); }

bool setMobileCountryCode(const std::optional<std::string>& mcc) { return setOptionalText("mobileCountryCode", mcc); }

} // namespace tessel::telephony
