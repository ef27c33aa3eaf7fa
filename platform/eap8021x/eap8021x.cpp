/*
 * Keeps the 802.1X state of each interface as one dictionary in the dynamic store, under that
 * interface's EAPOL key. The client calls and the exchange calls in tessel::eap8021x share one
 * path: read the entry, change a deep copy, write the whole entry back, then log the new state.
 * ControlState decides what a client may do: a start needs an idle interface and user input needs
 * a running one. Separate from the store, the code also filters configurations for sharing and
 * keeps trust-exception bindings in a mutex-guarded map that lasts as long as the process.
 */
#include "platform/eap8021x/eap8021x.h"

#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/base/paths.h"
#include "platform/netstate/netstate.h"

using namespace tessel;

namespace {

constexpr int32_t kEINVAL = 22;
constexpr int32_t kEBUSY = 16;
constexpr int32_t kEIO = 5;
constexpr std::string_view kEntity = "EAPOL";

// One store session per process, used synchronously from any thread.
netstate::Session* store() {
    static std::mutex mutex;
    static netstate::SessionPtr session;
    std::lock_guard<std::mutex> lock(mutex);
    // A failed create leaves the pointer null, so the next call tries again. Callers borrow the
    // session and must not free it.
    if (!session) session = netstate::Session::create("EAP8021X");
    return session.get();
}

// Accepts 1 to 15 characters. The name becomes part of a store key and of a log file name, so it
// must stay a single path component.
bool validName(std::string_view name) {
    return !name.empty() && name.size() < 16 && paths::isSafeComponent(name);
}

// Null stands for an unreachable store as well as for a missing entry. Callers that go on to write
// learn of an unreachable store from writeEntry.
prim::Ref<prim::Dictionary> readEntry(std::string_view name) {
    auto* s = store();
    if (!s) return nullptr;
    auto r = s->copyValue(netstate::networkInterfaceEntityKey(netstate::kDomainState, name, kEntity));
    if (!r) return nullptr;
    return prim::cast<prim::Dictionary>(r.value());
}

// The supplicant's log of an interface: one line per state change, with
// the states and status numbers only (never configuration or user input).
void appendLogLine(std::string_view name, const prim::Dictionary& entry) {
    static std::mutex mutex;
    const auto directory = paths::resolve("Library/Logs/CrashReporter");
    // Logging is best effort: without the directory the line is dropped and the store write still
    // counts as done.
    if (!paths::ensureDirectory(directory)) return;
    const time_t now = ::time(nullptr);
    std::tm local{};
    // localtime_r fills a local buffer, whereas localtime may share one between threads.
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const auto st = entry.getDict("Status");
    std::string line = std::string(stamp) + " " + std::string(name) + ": ControlState " +
                       std::to_string(entry.getInt("ControlState").value_or(0));
    // After a start on en0 the line ends "en0: ControlState 2 SupplicantState 1 ClientStatus 0";
    // after a stop there is no status and it ends at "ControlState 0".
    if (st) {
        line += " SupplicantState " + std::to_string(st->getInt(eap8021x::kSupplicantState).value_or(0));
        line += " ClientStatus " + std::to_string(st->getInt(eap8021x::kClientStatus).value_or(0));
    }
    std::lock_guard<std::mutex> lock(mutex);
    std::ofstream out(directory / (std::string(eap8021x::kLogFilePrefix) + "." + std::string(name)), std::ios::app);
    out << line << "\n";
}

bool writeEntry(std::string_view name, const prim::Ref<prim::Dictionary>& entry) {
    auto* s = store();
    if (!s) return false;
    const bool written = static_cast<bool>(
        s->setValue(netstate::networkInterfaceEntityKey(netstate::kDomainState, name, kEntity), entry));
    // Logged only once the store has taken the entry, so the log shows no state that was never
    // published.
    if (written && entry) appendLogLine(name, *entry);
    return written;
}

prim::Ref<prim::Dictionary> entryOrNew(std::string_view name) {
    auto entry = readEntry(name);
    // The copy keeps edits away from the dictionary that was read, and carries over keys the
    // caller does not touch, such as StartCount.
    return entry ? prim::cast<prim::Dictionary>(entry->deepCopy()) : prim::Dictionary::make();
}

// A missing entry or a missing ControlState counts as idle, which lets a first start through.
int32_t controlStateOf(const prim::Dictionary* entry) {
    if (!entry) return kEAPOLControlStateIdle;
    auto v = entry->getInt("ControlState");
    return v ? static_cast<int32_t>(*v) : kEAPOLControlStateIdle;
}

// Builds a fresh dictionary with two keys. Anything else the old status held is lost unless the
// caller puts it back.
prim::Ref<prim::Dictionary> status(int32_t clientStatus, int32_t supplicantState) {
    auto s = prim::Dictionary::make();
    s->set(eap8021x::kClientStatus, prim::num(clientStatus));
    s->set(eap8021x::kSupplicantState, prim::num(supplicantState));
    return s;
}

} // namespace

int32_t EAPOLControlStart(const char* interfaceName, const prim::Dictionary* configuration) {
    // The null test must come first, because validName would build a string_view from the pointer.
    if (!interfaceName || !validName(interfaceName) || !configuration) return kEINVAL;
    auto entry = entryOrNew(interfaceName);
    // Starting and stopping count as busy too, not just running.
    if (controlStateOf(entry.get()) != kEAPOLControlStateIdle) return kEBUSY;
    entry->set("ControlState", prim::num(int32_t{kEAPOLControlStateRunning}));
    entry->set("Status", status(eap8021x::kClientStatusOK, eap8021x::kConnecting));
    // Stopping leaves the count in the entry, so it grows over sessions: 1 on the first start, 2
    // on the next.
    entry->set("StartCount", prim::num(entry->getInt("StartCount").value_or(0) + 1));
    // Names given during an earlier session must not look like input to this one.
    entry->remove("ProvidedProperties");
    return writeEntry(interfaceName, entry) ? 0 : kEIO;
}

// Stopping an idle or unknown interface succeeds as well and writes an idle entry; the key itself
// is not removed.
int32_t EAPOLControlStop(const char* interfaceName) {
    if (!interfaceName || !validName(interfaceName)) return kEINVAL;
    auto entry = entryOrNew(interfaceName);
    entry->set("ControlState", prim::num(int32_t{kEAPOLControlStateIdle}));
    entry->remove("Status");
    return writeEntry(interfaceName, entry) ? 0 : kEIO;
}

int32_t EAPOLControlProvideUserInput(const char* interfaceName, const prim::Dictionary* properties) {
    if (!interfaceName || !validName(interfaceName) || !properties) return kEINVAL;
    auto entry = entryOrNew(interfaceName);
    if (controlStateOf(entry.get()) != kEAPOLControlStateRunning) return kEINVAL;
    auto names = prim::Array::make();
    // Only the keys are recorded; the values are never read.
    for (const auto& [key, value] : *properties) names->append(key);
    entry->set("ProvidedProperties", names);
    // The supplicant goes back to authenticating with what it was given.
    auto generation = entry->getDict("Status") ? entry->getDict("Status")->getInt(eap8021x::kConfigurationGeneration)
                                               : std::nullopt;
    auto s = status(eap8021x::kClientStatusOK, eap8021x::kAuthenticating);
    // status() starts afresh, so the generation is carried over by hand. Without it, a request
    // after generation 2 would be numbered 1 instead of 3.
    if (generation) s->set(eap8021x::kConfigurationGeneration, prim::num(*generation));
    entry->set("Status", s);
    return writeEntry(interfaceName, entry) ? 0 : kEIO;
}

int32_t EAPOLControlCopyStateAndStatus(const char* interfaceName, int32_t* controlState,
                                       prim::Dictionary** statusOut) {
    // Cleared before any check, so the caller finds null here after an error as well.
    if (statusOut) *statusOut = nullptr;
    if (!interfaceName || !validName(interfaceName) || !controlState) return kEINVAL;
    auto entry = readEntry(interfaceName);
    *controlState = controlStateOf(entry.get());
    if (statusOut && entry) {
        // The caller gets its own deep copy, and detach passes on the reference, which the caller
        // must release.
        if (auto s = entry->getDict("Status")) *statusOut = prim::cast<prim::Dictionary>(s->deepCopy()).detach();
    }
    return 0;
}

std::string EAPOLControlKeyCreate(const char* interfaceName) {
    if (!interfaceName || !validName(interfaceName)) return {};
    return netstate::networkInterfaceEntityKey(netstate::kDomainState, interfaceName, kEntity);
}

std::string EAPOLControlKeyCopyInterface(std::string_view key) {
    const std::string prefix = netstate::networkInterfaceKey(netstate::kDomainState) + "/";
    const std::string suffix = "/" + std::string(kEntity);
    // The strict length test leaves at least one character for the name and keeps prefix and
    // suffix from overlapping. "State:/Network/Interface/en0/EAPOL" has 34 characters; less 25 and
    // 6, three remain: "en0".
    if (key.size() <= prefix.size() + suffix.size() || !key.starts_with(prefix) || !key.ends_with(suffix)) return {};
    std::string name(key.substr(prefix.size(), key.size() - prefix.size() - suffix.size()));
    return validName(name) ? name : std::string();
}

namespace {

std::mutex gBindingsMutex;
std::map<std::pair<std::string, std::string>, prim::Ref<prim::Array>>& bindingsStore() {
    // Allocated once and never deleted, so it stays usable while other static objects are being
    // destroyed at exit. Hold gBindingsMutex around every use.
    static auto* store = new std::map<std::pair<std::string, std::string>, prim::Ref<prim::Array>>;
    return *store;
}

} // namespace

prim::Dictionary* EAPClientConfigurationCopyShareable(const prim::Dictionary* configuration) {
    if (!configuration) return nullptr;
    auto types = configuration->getArray("AcceptEAPTypes");
    if (!types || types->empty()) return nullptr;
    for (const auto& t : *types) {
        auto* n = dynamic_cast<const prim::Number*>(t.get());
        const auto type = n ? n->exactInt64() : std::nullopt;
        // One unsuitable or non-numeric entry refuses the whole configuration: {25, 13} gives
        // null, not a copy with 25 alone.
        if (!type || (*type != 21 && *type != 25 && *type != 43)) return nullptr;
    }
    static const char* const kShared[] = {"AcceptEAPTypes",          "UserName",          "UserPassword",
                                          "OuterIdentity",           "TTLSInnerAuthentication",
                                          "TLSTrustedServerNames",   "EAPFASTUsePAC",     "EAPFASTProvisionPAC"};
    auto shareable = prim::Dictionary::make();
    // Only listed keys are copied, so a new configuration key stays behind until it is added
    // above. UserPassword is listed, so the result can hold a password.
    for (const char* key : kShared)
        if (auto value = configuration->get(key)) shareable->set(key, value->deepCopy());
    return shareable.detach();
}

prim::Array* EAPTLSCopyTrustExceptionBindings(std::string_view domain, std::string_view identifier) {
    std::lock_guard lock(gBindingsMutex);
    auto& store = bindingsStore();
    auto it = store.find({std::string(domain), std::string(identifier)});
    if (it == store.end()) return nullptr;
    // Copied under the lock, so a concurrent Set cannot replace the array midway. The caller owns
    // the copy, and changing it does not alter the stored bindings.
    return prim::cast<prim::Array>(it->second->deepCopy()).detach();
}

bool EAPTLSSetTrustExceptionBindings(std::string_view domain, std::string_view identifier,
                                     const prim::Array* bindings) {
    if (domain.empty() || identifier.empty()) return false;
    std::lock_guard lock(gBindingsMutex);
    auto& store = bindingsStore();
    // The two parts are compared separately, so ("ab", "c") and ("a", "bc") stay distinct.
    std::pair<std::string, std::string> key{std::string(domain), std::string(identifier)};
    if (!bindings || bindings->empty())
        store.erase(key);
    else
        store[key] = prim::cast<prim::Array>(bindings->deepCopy());
    return true;
}

namespace tessel::eap8021x {

// Replaces the status as a whole, or removes it when null, and leaves StartCount and
// ProvidedProperties alone. The control state is written without checking the one before it.
bool setState(std::string_view interfaceName, int32_t controlState, const prim::Dictionary* statusDict) {
    if (!validName(interfaceName)) return false;
    auto entry = entryOrNew(interfaceName);
    entry->set("ControlState", prim::num(controlState));
    if (statusDict)
        entry->set("Status", prim::cast<prim::Dictionary>(statusDict->deepCopy()));
    else
        entry->remove("Status");
    return writeEntry(interfaceName, entry);
}

bool completeExchange(std::string_view interfaceName) {
    return setState(interfaceName, kEAPOLControlStateRunning, status(kClientStatusOK, kAuthenticated).get());
}

// The interface stays running after a failure, so a new start answers 16 until it is stopped.
bool failExchange(std::string_view interfaceName, int32_t clientStatus) {
    return setState(interfaceName, kEAPOLControlStateRunning, status(clientStatus, kHeld).get());
}

bool requestUserInput(std::string_view interfaceName, const prim::Array* properties,
                      const prim::Dictionary* additional) {
    auto entry = readEntry(interfaceName);
    int64_t generation = 0;
    if (entry)
        if (auto s = entry->getDict("Status")) generation = s->getInt(kConfigurationGeneration).value_or(0);
    auto s = status(kClientStatusUserInputRequired, kAcquired);
    if (properties) s->set(kRequiredProperties, prim::cast<prim::Array>(properties->deepCopy()));
    if (additional) s->set(kAdditionalProperties, prim::cast<prim::Dictionary>(additional->deepCopy()));
    // The first request gets generation 1, and each further one goes one above the stored number,
    // so a client can tell a repeated request from one it has already answered.
    s->set(kConfigurationGeneration, prim::num(generation + 1));
    return setState(interfaceName, kEAPOLControlStateRunning, s.get());
}

prim::Ref<prim::Dictionary> copyEntry(std::string_view interfaceName) {
    // readEntry does not check the name itself, so it is done here.
    if (!validName(interfaceName)) return nullptr;
    return readEntry(interfaceName);
}

} // namespace tessel::eap8021x
