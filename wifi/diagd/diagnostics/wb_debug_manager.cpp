/*
 * Turns the debug logging of several networking services on and off and reads back whether it is
 * on. The single-service methods pass the task queue to static functions that do the work and
 * answer through a callback. The two configuration methods run on the manager's other queue and
 * walk Wi-Fi, EAPOL and Bluetooth one at a time, blocking on a semaphore until the service
 * answers, so that answer must not depend on the blocked queue. Settings are reached through
 * daemon properties, preference files, command-line tools and, for Roster queries, the daemon's
 * log.
 */
#include "wifi/diagd/diagnostics/wb_debug_manager.h"

#include <chrono>
#include <fstream>
#include <mutex>
#include <utility>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/log/log.h"
#include "platform/netstate/netstate.h"
#include "platform/netstate/preferences.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/traceshelf/traceshelf.h"
#include "wifi/client/skein_client.h"
#include "wifi/diagd/engine/wb_request_queue.h"
#include "wifi/diagd/tools/wb_task_util.h"

namespace tessel::brisance {

using Q = dispatch::QueuePtr;

namespace {

// The static local is built once, on first use, and initialising it is thread-safe.
const log::Logger& debugLog() {
    static const log::Logger logger("com.corvex.wifibrisance", "debug");
    return logger;
}

// One tool run through the runner, with no time limit and no update block:
// `done` gets the runner's error, or none and the standard output.
void runTool(const std::string& path, std::vector<std::string> arguments, const Q& queue,
             std::function<void(prim::Ref<prim::Error>, const std::string& out)> done) {
    // Both the error block and the completion block need the callback, so they share one copy
    // instead of each owning its own.
    auto shared = std::make_shared<std::function<void(prim::Ref<prim::Error>, const std::string&)>>(std::move(done));
    runTaskWithLaunchPathArgumentsTimeoutQueueErrorBlockUpdateBlockCompleteBlock(
        path, std::move(arguments), 0, queue,
        [shared](const WBTaskPtr&, const WBError& error) { (*shared)(error, {}); }, nullptr,
        [shared](const WBTaskPtr&, const std::string& out, const std::string&) { (*shared)(nullptr, out); });
}

void runToolThenReply(const std::string& path, std::vector<std::string> arguments, const Q& queue,
                      WBDebugManager::ChangeReply reply) {
    // Drops the tool's output and passes on just the error. An empty reply is allowed, which lets
    // a caller start a run without waiting for its end.
    runTool(path, std::move(arguments), queue,
            [reply = std::move(reply)](prim::Ref<prim::Error> error, const std::string&) {
                if (reply) reply(error);
            });
}

// Truth of a preference or property value: a boolean, a non-zero number,
// or "YES"/"TRUE" in any case.
bool truthOf(const prim::Ref<prim::Value>& value) {
    if (auto b = prim::cast<prim::Boolean>(value)) return b->value();
    if (auto n = prim::cast<prim::Number>(value)) return n->doubleValue() != 0;
    if (auto s = prim::cast<prim::String>(value)) {
        std::string text(s->value());
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char can hold for non-ASCII bytes.
        for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
        // A string holding "1" is therefore false, although the number 1 is true. A value of any
        // other type falls through to false as well.
        return text == "yes" || text == "true";
    }
    return false;
}

// One area's answer awaited by a configuration query or change; the answer
// may come after the wait gave up, so the record is shared.
struct AreaAnswer {
    // Starts at 0, so a wait blocks until the answer signals. If the answer came first, the count
    // is already 1 and the wait returns at once.
    dispatch::SemaphorePtr done = dispatch::Semaphore::create(0);
    std::mutex lock;
    prim::Ref<prim::Error> error;
    bool enabled = false;

    // Waits for the answer; an area silent past the limit answers code 3.
    prim::Ref<prim::Error> wait(bool* value) {
        const auto limit = std::chrono::duration_cast<dispatch::Duration>(
            std::chrono::duration<double>(WBDebugManager::kAreaTimeLimit));
        // On a timeout the caller's value is left as it was. The callback still holds its
        // reference to this record, so a late answer writes to live memory and is simply never
        // read.
        if (!done->wait(dispatch::timeFromNow(limit))) return WBMakeError(3);
        std::lock_guard guard(lock);
        if (value) *value = enabled;
        return error;
    }
};

// Turns a query with a callback into a blocking call. It must not run on a queue that the answer
// itself needs, or the wait would last until the time limit. The function passed in is called
// before this returns, so it may capture the caller's locals by reference.
prim::Ref<prim::Error> askQuery(const std::function<void(WBDebugManager::QueryReply)>& ask, bool* enabled) {
    auto answer = std::make_shared<AreaAnswer>();
    ask([answer](prim::Ref<prim::Error> error, bool value) {
        {
            std::lock_guard guard(answer->lock);
            answer->error = std::move(error);
            answer->enabled = value;
        }
        // Signalled after the fields are written and the lock is released, so the waiter wakes to
        // a complete answer and does not block again on the lock.
        answer->done->signal();
    });
    return answer->wait(enabled);
}

// The counterpart of askQuery for changes, which carry an error but no value.
prim::Ref<prim::Error> askChange(const std::function<void(WBDebugManager::ChangeReply)>& ask) {
    auto answer = std::make_shared<AreaAnswer>();
    ask([answer](prim::Ref<prim::Error> error) {
        {
            std::lock_guard guard(answer->lock);
            answer->error = std::move(error);
        }
        answer->done->signal();
    });
    return answer->wait(nullptr);
}

// A platform path ("/var/log/...") below the root.
std::filesystem::path underRoot(std::string_view platformPath) {
    while (!platformPath.empty() && platformPath.front() == '/') platformPath.remove_prefix(1);
    // With its leading slashes gone, "/var/log/x" is resolved as the relative path "var/log/x".
    return paths::resolve(platformPath);
}

std::filesystem::path loggingPreferencePath(const std::string& subsystem) {
    std::string path = kWBLoggingSubsystemPreferencesPath;
    // Replaces the first "%@" of the template. The template has to contain one, since replace
    // throws std::out_of_range for a position that was not found. The subsystem becomes part of a
    // path, so the caller checks it beforehand.
    path.replace(path.find("%@"), 2, subsystem);
    return underRoot(path);
}

// The Bluetooth switches: the five keys of the two debug domains.
struct BluetoothKeys {
    // The defaults read as logging off: the booleans are false, and an empty optional equals no
    // string. A domain that cannot be opened or a missing key thus makes the whole query answer
    // false.
    bool shouldLog = false;
    bool diagnosticMode = false;
    std::optional<std::string> defaultLevel;
    std::optional<std::string> stackDebugEnabled;
    std::optional<std::string> leDebugLevel;
};

prim::Ref<prim::Dictionary> dictionaryOr(const prim::Ref<prim::Dictionary>& d) {
    // Returns a deep copy, so the caller can change it without touching the dictionary it came
    // from. A change takes effect only once the copy is stored back.
    return d ? prim::cast<prim::Dictionary>(d->deepCopy()) : prim::Dictionary::make();
}

// The runs that enable Beamcast logging, one after another from `step`;
// any error ends the chain.
void enableBeamcastStep(size_t step, const Q& queue, WBDebugManager::ChangeReply reply) {
    static const std::vector<std::vector<std::string>> steps = {
        {"logging", "BCBrowser*:level=info"}, {"logging", "BCHailnet*:level=info"}, {"logging", ".*:output=console"}};
    // Reached after the third run has succeeded, or at once if the list were empty.
    if (step == steps.size()) {
        if (reply) reply(nullptr);
        return;
    }
    // The next run starts from this one's completion, so two runs never overlap within a chain.
    // When a later run fails, the settings made by the earlier ones stay.
    runTool(kWBBeamcastUtilPath, steps[step], queue,
            [step, queue, reply = std::move(reply)](prim::Ref<prim::Error> error, const std::string&) {
                if (error) {
                    if (reply) reply(error);
                    return;
                }
                enableBeamcastStep(step + 1, queue, reply);
            });
}

} // namespace

// ---- The log-line matcher ---------------------------------------------------------------

void WBLogSuffixScanner::addChunk(std::string_view chunk) {
    // New text joins the unfinished line left by the last chunk. After "ab\nlog o" the buffer
    // keeps "log o"; a following "ff\n" completes the line "log off", which is then compared as a
    // whole.
    buffer_.append(chunk);
    size_t start = 0;
    for (size_t end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n', start)) {
        const std::string_view line(buffer_.data() + start, end - start);
        // Later matches overwrite earlier ones, so the result is the index for the last matching
        // line; if one line matches two suffixes, the higher index wins. Empty suffixes are passed
        // over because every line ends with one.
        for (size_t i = 0; i < suffixes_.size(); ++i)
            if (!suffixes_[i].empty() && line.ends_with(suffixes_[i])) result_ = int64_t(i);
        start = end + 1;
    }
    // Erased once after the loop, as the positions above refer to the unshortened buffer. Text
    // after the last newline stays unmatched until a later chunk ends its line.
    buffer_.erase(0, start);
}

// ---- The manager -----------------------------------------------------------------------

std::unique_ptr<WBDebugManager> WBDebugManager::create() {
    auto queue = dispatch::Queue::create("com.corvex.wifibrisance.debug");
    auto taskQueue = dispatch::Queue::create("com.corvex.wifibrisance.debug.task", dispatch::QueueKind::Concurrent);
    // The manager needs both queues, one to wait on and one to work on, so failing to get either
    // gives null.
    if (!queue || !taskQueue) return nullptr;
    return std::unique_ptr<WBDebugManager>(new WBDebugManager(std::move(queue), std::move(taskQueue)));
}

WBDebugManager::WBDebugManager(Q queue, Q taskQueue) : queue_(std::move(queue)), taskQueue_(std::move(taskQueue)) {}

// Waits for an empty block on the manager's queue. The blocks queued by this class capture the
// task queue and the reply but not the manager, so work on the task queue may finish after it is
// gone.
WBDebugManager::~WBDebugManager() { queue_->sync([] {}); }

void WBDebugManager::queryDebugConfigurationAndReply(
    std::function<void(prim::Ref<prim::Error>, WBDebugConfigurationRef)> reply) {
    queue_->async([task = taskQueue_, reply = std::move(reply)] {
        auto configuration = WBDebugConfiguration::make();
        using Setter = void (WBDebugConfiguration::*)(std::optional<int64_t>);
        // Plain function pointers paired with the setter that stores each answer; the array order
        // is the order in which the areas are asked.
        const std::pair<void (*)(const Q&, QueryReply), Setter> areas[] = {
            {&__tessel_wifiLoggingEnabledWithQueue, &WBDebugConfiguration::setWifi},
            {&__eapolLoggingEnabledWithQueue, &WBDebugConfiguration::setEapol},
            {&__tessel_bluetoothLoggingEnabledWithQueue, &WBDebugConfiguration::setBluetooth},
        };
        for (const auto& area : areas) {
            auto query = area.first;
            auto set = area.second;
            bool enabled = false;
            // The first area that fails or stays silent ends the query, and the reply then gets no
            // configuration, not even the answers already collected. Otherwise an area is stored
            // as 1 for on and -1 for off, the same values setDebugConfiguration accepts.
            if (auto error = askQuery([&](QueryReply r) { query(task, std::move(r)); }, &enabled)) {
                if (reply) reply(error, nullptr);
                return;
            }
            ((*configuration).*set)(enabled ? 1 : -1);
        }
        if (reply) reply(nullptr, configuration);
    });
}

void WBDebugManager::setDebugConfiguration(WBDebugConfigurationRef configuration, WBErrorReply reply) {
    queue_->async([task = taskQueue_, configuration = std::move(configuration), reply = std::move(reply)] {
        // A null configuration reads as three absent values, so nothing is changed and the reply
        // reports success.
        const std::pair<std::optional<int64_t>, void (*)(bool, const Q&, ChangeReply)> areas[] = {
            {configuration ? configuration->wifi() : std::nullopt, &__tessel__setWiFiLoggingEnabled},
            {configuration ? configuration->eapol() : std::nullopt, &__setEAPOLLoggingEnabled},
            {configuration ? configuration->bluetooth() : std::nullopt, &__tessel_setBluetoothLoggingEnabled},
        };
        for (const auto& area : areas) {
            const auto value = area.first;
            auto change = area.second;
            // Absent and 0 both mean leave as it is. With Wi-Fi 1, EAPOL absent and Bluetooth -1,
            // Wi-Fi is turned on, EAPOL is skipped and Bluetooth is turned off.
            if (value.value_or(0) == 0) continue;
            // Only 1 turns an area on; any other non-zero value turns it off.
            const bool enabled = *value == 1;
            // Areas are changed one after another, and an error stops the loop without undoing the
            // areas already changed.
            if (auto error = askChange([&](ChangeReply r) { change(enabled, task, std::move(r)); })) {
                if (reply) reply(error);
                return;
            }
        }
        if (reply) reply(nullptr);
    });
}

// This and the single-area methods below bypass the manager's queue, so they do not wait for a
// configuration call in progress and may run alongside it.
void WBDebugManager::queryWiFiDebugLoggingAndReply(QueryReply r) {
    __tessel_wifiLoggingEnabledWithQueue(taskQueue_, std::move(r));
}
void WBDebugManager::setWiFiDebugLoggingEnabled(bool e, ChangeReply r) {
    __tessel__setWiFiLoggingEnabled(e, taskQueue_, std::move(r));
}
void WBDebugManager::queryEAPOLDebugLoggingAndReply(QueryReply r) {
    __eapolLoggingEnabledWithQueue(taskQueue_, std::move(r));
}
void WBDebugManager::setEAPOLDebugLoggingEnabled(bool e, ChangeReply r) {
    __setEAPOLLoggingEnabled(e, taskQueue_, std::move(r));
}
void WBDebugManager::queryBluetoothDebugLoggingAndReply(QueryReply r) {
    __tessel_bluetoothLoggingEnabledWithQueue(taskQueue_, std::move(r));
}
void WBDebugManager::setBluetoothDebugLoggingEnabled(bool e, ChangeReply r) {
    __tessel_setBluetoothLoggingEnabled(e, taskQueue_, std::move(r));
}
void WBDebugManager::setDHCPDebugLoggingEnabled(bool e, ChangeReply r) {
    __setDHCPLoggingEnabled(e, taskQueue_, std::move(r));
}
void WBDebugManager::queryDNSDebugLoggingAndReply(QueryReply r) {
    __dnsLoggingEnabledWithQueue(taskQueue_, std::move(r));
}
void WBDebugManager::setDNSDebugLoggingEnabled(bool e, ChangeReply r) {
    __setDNSLoggingEnabled(e, taskQueue_, std::move(r));
}
void WBDebugManager::queryBeamcastDebugLoggingAndReply(QueryReply r) {
    __beamcastLoggingEnabledWithQueue(taskQueue_, std::move(r));
}
void WBDebugManager::setBeamcastDebugLoggingEnabled(bool e, ChangeReply r) {
    __setBeamcastLoggingEnabled(e, taskQueue_, std::move(r));
}
void WBDebugManager::queryRosterDebugLoggingAndReply(QueryReply r) {
    __rosterLoggingEnabledWithQueue(taskQueue_, std::move(r));
}
void WBDebugManager::setRosterDebugLoggingEnabled(bool e, ChangeReply r) {
    __setRosterLoggingEnabled(e, taskQueue_, std::move(r));
}

// ---- Wi-Fi: skeind's manager property ---------------------------------------------------

void WBDebugManager::__tessel_wifiLoggingEnabledWithQueue(const Q& queue, QueryReply reply) {
    queue->async([reply = std::move(reply)] {
        // Stays false when no client opens, and the reply carries no error in that case, so an
        // unreachable daemon looks the same as logging that is off.
        bool enabled = false;
        if (auto client = skein::Client::open())
            enabled = truthOf(client->copyProperty(kWiFiLoggingFileEnabledKey).object());
        if (reply) reply(nullptr, enabled);
    });
}

void WBDebugManager::__tessel__setWiFiLoggingEnabled(bool enabled, const Q& queue, ChangeReply reply) {
    queue->async([enabled, reply = std::move(reply)] {
        if (auto client = skein::Client::open())
            (void)client->setProperty(kWiFiLoggingFileEnabledKey, *prim::boolean(enabled));
        // Sent without an error whether or not a client opened or took the property; a later query
        // shows the actual state.
        if (reply) reply(nullptr);
    });
}

// ---- EAPOL: the client's flags and its logging subsystem --------------------------------

bool WBDebugManager::__getEAPOLDebugFlagsEnabled() {
    auto preferences = netstate::Preferences::create(process::name(), kWBEAPOLPreferencesFile);
    if (!preferences) return false;
    auto flags = prim::cast<prim::Number>(preferences->getValue(kWBEAPOLLogFlagsKey));
    // On means exactly -1, the integer with all bits set, which is what the setter writes. A value
    // with only some flags set, such as 1, reads as off.
    return flags && flags->isInteger() && flags->int64Value() == -1;
}

bool WBDebugManager::__setEAPOLDebugFlagsEnabledError(bool enabled, prim::Ref<prim::Error>* error) {
    prim::Ref<prim::Error> failure;
    auto preferences = netstate::Preferences::create(process::name(), kWBEAPOLPreferencesFile, &failure);
    // Fills the caller's error if one was asked for, using a general access error when the failed
    // call supplied none, so a false result always comes with an error. Returning false here lets
    // each failure be a single statement.
    auto fail = [&](prim::Ref<prim::Error> e) {
        if (error)
            *error = e ? e
                       : prim::Error::make(netstate::kPreferencesErrorDomain, netstate::kPreferencesAccessError,
                                           netstate::preferencesStatusText(netstate::kPreferencesAccessError));
        return false;
    };
    if (!preferences) return fail(failure);
    if (auto locked = preferences->lock(true); !locked.ok()) return fail(locked.error());
    prim::Ref<prim::Error> step;
    // Set, commit and apply depend on each other in that order; the first to fail is remembered
    // and the rest are skipped.
    if (auto set = preferences->setValue(kWBEAPOLLogFlagsKey, prim::num(enabled ? -1 : 0)); !set.ok())
        step = set.error();
    else if (auto commit = preferences->commitChanges(); !commit.ok())
        step = commit.error();
    else if (auto apply = preferences->applyChanges(); !apply.ok())
        step = apply.error();
    (void)preferences->unlock();
    // Looked at only after the unlock, so a failed step does not return with the preferences still
    // locked.
    if (step) return fail(step);
    return true;
}

void WBDebugManager::__eapolLoggingEnabledWithQueue(const Q& queue, QueryReply reply) {
    queue->async([reply = std::move(reply)] {
        bool enabled = __getEAPOLDebugFlagsEnabled();
        // The client's flags alone are not enough: both the enabled and the persisted level of the
        // subsystem must be debug too. The subsystem is not consulted when the flags are already
        // off.
        if (enabled) {
            auto subsystem = traceshelf::Subsystem::create(kWBEAPOLSubsystem);
            enabled = subsystem && subsystem->effectiveEnabledLevel() == traceshelf::kLevelDebug &&
                      subsystem->effectivePersistedLevel() == traceshelf::kLevelDebug;
        }
        if (reply) reply(nullptr, enabled);
    });
}

void WBDebugManager::__setEAPOLLoggingEnabled(bool enabled, const Q& queue, ChangeReply reply) {
    queue->async([enabled, reply = std::move(reply)] {
        // Three places are changed: the subsystem's levels, its logging preference file and the
        // client's flags. Turning off sets the levels to off but writes "inherit" to the file.
        const int64_t level = enabled ? traceshelf::kLevelDebug : traceshelf::kLevelOff;
        if (auto subsystem = traceshelf::Subsystem::create(kWBEAPOLSubsystem)) {
            (void)subsystem->setPersistedLevel(level);
            (void)subsystem->setEnabledLevel(level);
        }
        (void)setOSLogPreferenceLevelEnableOvserizeMessagesSubsystem(enabled ? "debug" : "inherit", true,
                                                                     kWBEAPOLSubsystem);
        // Only a failure to write the flags reaches the reply; the results of the other two
        // changes are discarded.
        prim::Ref<prim::Error> error;
        (void)__setEAPOLDebugFlagsEnabledError(enabled, &error);
        if (reply) reply(error);
    });
}

bool WBDebugManager::setOSLogPreferenceLevelEnableOvserizeMessagesSubsystem(const std::string& level, bool oversize,
                                                                         const std::string& subsystem) {
    // The name becomes part of a file path, so one that is not a plain path component is refused
    // before the path is built.
    if (!paths::isSafeComponent(subsystem)) return false;
    const auto path = loggingPreferencePath(subsystem);
    prim::Ref<prim::Dictionary> file;
    // A file that is missing or cannot be read as a dictionary starts as an empty one. Otherwise
    // its other keys are kept, because only the entries below are replaced.
    if (auto read = prim::readPlistFile(path); read.ok()) file = prim::cast<prim::Dictionary>(*read);
    file = dictionaryOr(file);
    auto options = dictionaryOr(file->getDict("DEFAULT-OPTIONS"));
    auto levels = dictionaryOr(options->getDict("Level"));
    levels->set("Enable", prim::str(level));
    levels->set("Persist", prim::str(level));
    options->set("Enable-Oversize-Messages", prim::boolean(oversize));
    // The nested dictionaries are detached copies, so each must be put back into its parent,
    // innermost first, or the changes would not reach the file.
    options->set("Level", levels);
    file->set("DEFAULT-OPTIONS", options);
    std::error_code ec;
    // A failure to create the directory is not reported here; it shows up as a failed write in the
    // result below.
    std::filesystem::create_directories(path.parent_path(), ec);
    return prim::writePlistFile(path, *file, prim::PlistFormat::XML).ok();
}

// ---- Bluetooth: the daemons' debug domains ----------------------------------------------

void WBDebugManager::__tessel_bluetoothLoggingEnabledWithQueue(const Q&, QueryReply reply) {
    // The queue is not used: the work runs on the calling thread and the reply comes before the
    // function returns. askQuery copes with this because its semaphore keeps the early signal.
    BluetoothKeys keys;
    if (auto nearwave = prefs::Domain::open(kWBNearwaveDebugDomain); nearwave.ok())
        keys.shouldLog = truthOf((*nearwave)->copyValue("ShouldLog"));
    if (auto kelp = prefs::Domain::open(kWBKelpClientDebugDomain); kelp.ok()) {
        auto& d = *kelp;
        keys.diagnosticMode = truthOf(d->copyValue("DiagnosticMode"));
        keys.defaultLevel = d->getString("DefaultLevel");
        if (auto traces = d->getDictionary("HCITraces"))
            keys.stackDebugEnabled = traces->getString("StackDebugEnabled");
        if (auto le = d->getDictionary("LE")) keys.leDebugLevel = le->getString("DebugLevel");
    }
    // All five keys must agree. The strings are compared exactly, so "info" or "true" would count
    // as off, whereas the two switches go through truthOf and accept several forms.
    const bool enabled = keys.shouldLog && keys.diagnosticMode && keys.defaultLevel == "Info" &&
                         keys.stackDebugEnabled == "TRUE" && keys.leDebugLevel == "Info";
    if (reply) reply(nullptr, enabled);
}

// Writes the five keys the query reads, also on the calling thread. Each domain is handled on its
// own, so one that does not open leaves the other still changed, and the reply carries no error
// either way.
void WBDebugManager::__tessel_setBluetoothLoggingEnabled(bool enabled, const Q&, ChangeReply reply) {
    const char* level = enabled ? "Info" : "Error";
    if (auto nearwave = prefs::Domain::open(kWBNearwaveDebugDomain); nearwave.ok()) {
        (void)(*nearwave)->setValue("ShouldLog", prim::boolean(enabled));
        (void)(*nearwave)->synchronize();
    }
    if (auto kelp = prefs::Domain::open(kWBKelpClientDebugDomain); kelp.ok()) {
        auto& d = *kelp;
        (void)d->setValue("DiagnosticMode", prim::boolean(enabled));
        (void)d->setValue("DefaultLevel", prim::str(level));
        // The dictionaries keep the daemon's other settings.
        auto traces = dictionaryOr(d->getDictionary("HCITraces"));
        // The value is the string "TRUE", not a boolean, because the query compares it as a
        // string.
        traces->set("StackDebugEnabled", prim::str(enabled ? "TRUE" : "FALSE"));
        (void)d->setValue("HCITraces", traces);
        auto le = dictionaryOr(d->getDictionary("LE"));
        le->set("DebugLevel", prim::str(level));
        (void)d->setValue("LE", le);
        (void)d->synchronize();
    }
    if (reply) reply(nullptr);
}

// ---- DHCP -------------------------------------------------------------------------------

void WBDebugManager::__setDHCPLoggingEnabled(bool enabled, const Q& queue, ChangeReply reply) {
    // Logged before the tool starts, so the line records the request and not its outcome.
    debugLog().fault(enabled ? "IPConfiguration: verbose mode enabled" : "IPConfiguration: verbose mode disabled");
    runToolThenReply(kWBIPConfigPath, {"setverbose", enabled ? "1" : "0"}, queue, std::move(reply));
}

// ---- DNS: the daemon's debug state and its toggle signal --------------------------------

void WBDebugManager::__dnsLoggingEnabledWithQueue(const Q& queue, QueryReply reply) {
    queue->async([reply = std::move(reply)] {
        // Each way the state can be unreadable answers with an error and false: no store, no value
        // under the key, or a value that is not a dictionary. That false is what the setter falls
        // back on.
        auto store = netstate::Session::create(process::name());
        if (!store) {
            if (reply)
                reply(prim::Error::make(netstate::kErrorDomain, netstate::kStoreUnavailable, "store unavailable"), false);
            return;
        }
        auto value = store->copyValue(kWBDNSDebugStateKey);
        if (!value.ok()) {
            if (reply) reply(value.error(), false);
            return;
        }
        auto state = prim::cast<prim::Dictionary>(*value);
        if (!state) {
            if (reply)
                reply(prim::Error::make(netstate::kErrorDomain, netstate::kInvalidValue, "the debug state is no dictionary"),
                      false);
            return;
        }
        if (reply) reply(nullptr, truthOf(state->get("VerboseLogging")));
    });
}

void WBDebugManager::__toggleDNSLoggingWithQueue(const Q& queue, ChangeReply reply) {
    // The signal carries no value and just flips the state, so sending it twice ends where it
    // began. A caller that wants a given state must read the current one first.
    runToolThenReply(kWBKillallPath, {"-USR1", kWBDNSDaemonName}, queue, std::move(reply));
}

void WBDebugManager::__setDNSLoggingEnabled(bool enabled, const Q& queue, ChangeReply reply) {
    // The query's error is not looked at: a state that cannot be read is
    // toggled when logging is to be on.
    __dnsLoggingEnabledWithQueue(queue,
                                 [enabled, queue, reply = std::move(reply)](prim::Ref<prim::Error>, bool current) {
                                     // A failed query gives false. Turning logging off then counts
                                     // as already done and sends no signal, while turning it on
                                     // sends one.
                                     if (current == enabled) {
                                         if (reply) reply(nullptr);
                                         return;
                                     }
                                     __toggleDNSLoggingWithQueue(queue, reply);
                                 });
}

// ---- Beamcast ---------------------------------------------------------------------------

void WBDebugManager::__beamcastLoggingEnabledWithQueue(const Q& queue, QueryReply reply) {
    runTool(kWBBeamcastUtilPath, {"logging"}, queue,
            [reply = std::move(reply)](prim::Ref<prim::Error> error, const std::string& out) {
                if (!reply) return;
                if (error) return reply(error, false);
                // Both rules set by the first two enabling runs must appear in the output. The
                // third, which directs output to the console, is not checked.
                reply(nullptr, out.find("BCBrowser*:level=info") != std::string::npos &&
                                   out.find("BCHailnet*:level=info") != std::string::npos);
            });
}

void WBDebugManager::__enableBeamcastLoggingWithQueue(const Q& queue, ChangeReply reply) {
    // The chain begins at step 0 and replies once, after its last run or at the first error.
    enableBeamcastStep(0, queue, std::move(reply));
}

void WBDebugManager::__disableBeamcastLoggingWithQueue(const Q& queue, ChangeReply reply) {
    // Turning off takes a single run, unlike the three used to turn it on.
    runToolThenReply(kWBBeamcastUtilPath, {"ka"}, queue, std::move(reply));
}

void WBDebugManager::__setBeamcastLoggingEnabled(bool enabled, const Q& queue, ChangeReply reply) {
    if (enabled)
        __enableBeamcastLoggingWithQueue(queue, std::move(reply));
    else
        __disableBeamcastLoggingWithQueue(queue, std::move(reply));
}

// ---- Roster: the directory daemon's log and its tool ------------------------------------

void WBDebugManager::__mostRecentLogWithSuffixLogPathQueueReply(std::vector<std::string> suffixes,
                                                               const std::string& logPath, const Q& queue,
                                                               std::function<void(int64_t)> reply) {
    // Read on the given queue rather than the main one: the main queue
    // writes the daemon's own log lines and must not wait on a long file.
    queue->async([suffixes = std::move(suffixes), logPath, reply = std::move(reply)] {
        WBLogSuffixScanner scanner(suffixes);
        std::filesystem::path path;
        try {
            path = underRoot(logPath);
        } catch (const std::invalid_argument&) {
            // A path that leaves the root reads as an empty log.
        }
        // If the path stayed empty or the file cannot be opened, the stream starts in a failed
        // state, the loop is skipped and the scanner's initial result is returned.
        std::ifstream in(path, std::ifstream::binary);
        char chunk[WBLogSuffixScanner::kChunkSize];
        while (in) {
            in.read(chunk, sizeof chunk);
            // The last read usually comes up short and sets the fail bit, but gcount still tells
            // how many bytes arrived. They must be used before the loop tests the stream again, or
            // the end of the log would be lost.
            if (in.gcount() > 0) scanner.addChunk(std::string_view(chunk, size_t(in.gcount())));
        }
        if (reply) reply(scanner.result());
    });
}

void WBDebugManager::__setRosterLoggingEnabled(bool enabled, const Q& queue, ChangeReply reply) {
    runToolThenReply(kWBRosterUtilPath, {"set", "log", enabled ? "debug" : "off"}, queue, std::move(reply));
}

void WBDebugManager::__rosterLoggingEnabledWithQueue(const Q& queue, QueryReply reply) {
    // The reply is needed by several nested callbacks that outlive this call, so they share one
    // copy through the answer lambda, which also copes with an empty reply.
    auto shared = std::make_shared<QueryReply>(std::move(reply));
    auto answer = [shared](prim::Ref<prim::Error> error, bool enabled) {
        if (*shared) (*shared)(std::move(error), enabled);
    };
    __mostRecentLogWithSuffixLogPathQueueReply(
        {kWBRosterDebugMessage, kWBRosterErrorMessage}, kWBRosterLogPath, queue, [queue, answer](int64_t index) {
            // The index is the position in the suffix list: 0 is the debug message and 1 the error
            // message. The last such line in the log tells the current level.
            if (index == 0) return answer(nullptr, true);
            if (index == 1) return answer(nullptr, false);
            // The daemon never logged a level change: set debug and look
            // whether that logged one, which tells the level it had.
            __setRosterLoggingEnabled(true, queue, [queue, answer](prim::Ref<prim::Error> error) {
                // If the level cannot be set, the probe is over and the query answers with that
                // error.
                if (error) return answer(error, false);
                __mostRecentLogWithSuffixLogPathQueueReply(
                    {kWBRosterDebugMessage}, kWBRosterLogPath, queue, [queue, answer](int64_t again) {
                        // A debug line now present means the level has just changed, so logging
                        // was off before. No such line means that setting debug changed nothing,
                        // so it was already on and is left on.
                        if (again == 0) {
                            // Undoes the probe. Nothing waits for this run: the empty reply is
                            // accepted and the query answers at once, so the daemon may still be
                            // at debug for a moment.
                            __setRosterLoggingEnabled(false, queue, nullptr);
                            return answer(nullptr, false);
                        }
                        answer(nullptr, true);
                    });
            });
        });
}

} // namespace tessel::brisance
