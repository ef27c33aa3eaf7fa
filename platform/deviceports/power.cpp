// Power assertions and simulated system sleep.
//
// Files under <runDir>/power (each rewritten whole under a flock):
//   assertions.plist   the assertions of every process
//   system.plist       message sequence, asleep flag, wake reason, wake records
//   clients/<key>      one empty file per system-power registration, key
//                      "<pid>-<start time>-<n>", so a simulator knows whom to wait for
// Messages travel as the state value of one system notification
// ((sequence << 32) | message type); each registration answers through
// the state of its own notification name ((sequence << 32) | answer).
#include "platform/deviceports/power.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/deviceports/internal.h"
#include "platform/dispatch/dispatch.h"
#include "platform/notify/notify.h"

namespace tessel::deviceports {

namespace detail {
const log::Logger& powerLog() {
    static const log::Logger l("com.tessel.deviceports", "Power");
    return l;
}
} // namespace detail

using namespace detail;
namespace fs = std::filesystem;

namespace {

constexpr const char* kMessageName = "com.tessel.deviceports.power.message";
constexpr uint32_t kAnswerAllow = 1;
constexpr uint32_t kAnswerCancel = 2;

std::string ackName(const std::string& key) { return "com.tessel.deviceports.power.ack." + key; }

fs::path systemStatePath() { return powerDir() / "system.plist"; }
fs::path clientsDir() {
    fs::path p = powerDir() / "clients";
    paths::ensureDirectory(p);
    return p;
}

bool needsAnswer(uint32_t type) { return type == kMessageCanSystemSleep || type == kMessageSystemWillSleep; }

bool preventsIdleSleep(const std::string& type) {
    return type == kAssertionPreventUserIdleSystemSleep || type == kAssertionNoIdleSleep ||
           type == kAssertionPreventSystemSleep;
}


void postAssertionsChanged() { notify::post(kAssertionsChangedNotification); }

} // namespace

// ---- Assertions -------------------------------------------------------------

fs::path assertionsStatePath() { return powerDir() / "assertions.plist"; }

Return createAssertion(std::string_view type, uint32_t level, std::string_view name, AssertionID* out) {
    if (!out || type.empty() || name.empty() || level > kAssertionLevelOn) return kReturnBadArgument;
    AssertionID id = 0;
    bool ok = updateLockedPlist(assertionsStatePath(), [&](prim::Dictionary& state) {
        auto list = state.getArray("assertions");
        if (!list) {
            list = prim::Array::make();
            state.set("assertions", list);
        }
        pruneRecordsOfEndedProcesses(*list); // the assertions of processes that ended go
        int64_t next = state.getInt("nextId").value_or(1);
        if (next <= 0 || next > 0xffffffffll) next = 1;
        id = static_cast<AssertionID>(next);
        state.set("nextId", next == 0xffffffffll ? 1 : next + 1);
        list->append(prim::dict({{"id", static_cast<int64_t>(id)},
                                 {"pid", static_cast<int64_t>(::getpid())},
                                 {"startTime", static_cast<int64_t>(selfStartTime())},
                                 {"type", std::string(type)},
                                 {"name", std::string(name)},
                                 {"level", static_cast<int64_t>(level)},
                                 {"created", prim::Date::now()}}));
        return true;
    });
    if (!ok) return kReturnIOError;
    *out = id;
    powerLog().info("assertion %u created: %{public}s \"%{public}s\" level %u", id, std::string(type),
                    std::string(name), level);
    postAssertionsChanged();
    return kReturnSuccess;
}

Return releaseAssertion(AssertionID id) {
    Return result = kReturnNotFound;
    bool ok = updateLockedPlist(assertionsStatePath(), [&](prim::Dictionary& state) {
        auto list = state.getArray("assertions");
        if (!list) return false;
        pruneRecordsOfEndedProcesses(*list);
        for (size_t i = 0; i < list->size(); ++i) {
            auto a = list->get<prim::Dictionary>(i);
            if (!a || a->getInt("id") != static_cast<int64_t>(id)) continue;
            if (!recordOfThisProcess(*a)) {
                result = kReturnNotPermitted;
                return true;
            }
            list->removeAt(i);
            result = kReturnSuccess;
            return true;
        }
        return true;
    });
    if (!ok) return kReturnIOError;
    if (result == kReturnSuccess) {
        powerLog().info("assertion %u released", id);
        postAssertionsChanged();
    }
    return result;
}

std::vector<AssertionInfo> listAssertions() {
    std::vector<AssertionInfo> out;
    auto state = readPlistDictionary(assertionsStatePath());
    auto list = state->getArray("assertions");
    if (!list) return out;
    for (const auto& v : *list) {
        auto a = prim::cast<prim::Dictionary>(v);
        if (!a) continue;
        auto pid = a->getInt("pid");
        auto start = a->getInt("startTime");
        if (!pid || !start || !processRuns(static_cast<pid_t>(*pid), static_cast<unsigned long long>(*start))) continue;
        AssertionInfo info;
        info.id = static_cast<AssertionID>(a->getInt("id").value_or(0));
        info.pid = static_cast<pid_t>(*pid);
        info.type = a->getString("type").value_or("");
        info.name = a->getString("name").value_or("");
        info.level = static_cast<uint32_t>(a->getInt("level").value_or(0));
        if (auto d = a->getDate("created")) info.created = d->secondsSinceUnixEpoch();
        out.push_back(std::move(info));
    }
    return out;
}

// ---- Registrations ----------------------------------------------------------

namespace {

std::atomic<uint64_t> g_registrations{0};

class Registration final : public PowerRegistration, public std::enable_shared_from_this<Registration> {
public:
    Registration(Target target, SystemPowerHandler handler) : target_(std::move(target)), handler_(std::move(handler)) {
        key_ = std::to_string(::getpid()) + "-" + std::to_string(selfStartTime()) + "-" +
               std::to_string(++g_registrations);
        marker_ = clientsDir() / key_;
    }

    bool start() {
        queue_ = dispatch::Queue::create("com.tessel.deviceports.power.registration");
        if (notify::registerCheck(ackName(key_), &ackToken_) != notify::kOK) return false;
        std::weak_ptr<Registration> weak = shared_from_this();
        if (notify::registerDispatch(kMessageName, &messageToken_, queue_, [weak](int) {
                if (auto self = weak.lock()) self->onPost();
            }) != notify::kOK) {
            notify::cancel(ackToken_);
            return false;
        }
        std::ofstream(marker_).flush();
        return true;
    }

    void allowPowerChange(uint32_t notificationId) override { answer(notificationId, kAnswerAllow); }
    void cancelPowerChange(uint32_t notificationId) override { answer(notificationId, kAnswerCancel); }

    void deregister() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (deregistered_) return;
            deregistered_ = true;
        }
        ::unlink(marker_.c_str());
        notify::cancel(messageToken_);
        notify::cancel(ackToken_);
    }

    ~Registration() override { deregister(); }

private:
    void onPost() {
        uint64_t state = 0;
        if (notify::getState(messageToken_, &state) != notify::kOK) return;
        uint32_t seq = static_cast<uint32_t>(state >> 32);
        uint32_t type = static_cast<uint32_t>(state);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (deregistered_ || seq == 0 || seq == currentSeq_) return;
            currentSeq_ = seq;
        }
        auto self = shared_from_this();
        target_.submit([self, type, seq] {
            {
                std::lock_guard<std::mutex> lock(self->mutex_);
                if (self->deregistered_) return;
            }
            self->handler_(type, seq);
            if (!needsAnswer(type)) self->answer(seq, kAnswerAllow);
        });
    }

    void answer(uint32_t seq, uint32_t code) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (deregistered_ || seq == 0 || seq != currentSeq_ || answered_ == seq) return;
        answered_ = seq;
        notify::setState(ackToken_, (static_cast<uint64_t>(seq) << 32) | code);
    }

    Target target_;
    SystemPowerHandler handler_;
    std::string key_;
    fs::path marker_;
    dispatch::QueuePtr queue_;
    int messageToken_ = 0;
    int ackToken_ = 0;
    std::mutex mutex_;
    bool deregistered_ = false;
    uint32_t currentSeq_ = 0;
    uint32_t answered_ = 0;
};

} // namespace

std::shared_ptr<PowerRegistration> registerForSystemPower(Target target, SystemPowerHandler handler) {
    if (!target.valid() || !handler) return nullptr;
    auto r = std::make_shared<Registration>(std::move(target), std::move(handler));
    if (!r->start()) {
        powerLog().error("cannot register for system power messages: the notification hub is unreachable");
        return nullptr;
    }
    return r;
}

// ---- Simulated sleep --------------------------------------------------------

namespace {

struct Peer {
    std::string key;
    pid_t pid = 0;
    unsigned long long start = 0;
};

std::vector<Peer> livePeers() {
    std::vector<Peer> out;
    fs::path dir = clientsDir();
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (dirent* ent = ::readdir(d)) {
        std::string name = ent->d_name;
        if (name.empty() || name[0] == '.') continue;
        Peer p;
        p.key = name;
        unsigned long long pid = 0, start = 0, n = 0;
        if (std::sscanf(name.c_str(), "%llu-%llu-%llu", &pid, &start, &n) != 3) continue;
        p.pid = static_cast<pid_t>(pid);
        p.start = start;
        if (!processRuns(p.pid, p.start)) {
            ::unlink((dir / name).c_str()); // a registration of a process that ended
            continue;
        }
        out.push_back(std::move(p));
    }
    ::closedir(d);
    return out;
}

uint32_t nextSequence() {
    uint32_t seq = 0;
    updateLockedPlist(systemStatePath(), [&](prim::Dictionary& s) {
        int64_t v = s.getInt("sequence").value_or(0) + 1;
        if (v <= 0 || v > 0xffffffffll) v = 1;
        s.set("sequence", v);
        seq = static_cast<uint32_t>(v);
        return true;
    });
    return seq;
}

struct Round {
    std::vector<pid_t> cancelled;
    std::vector<pid_t> notAnswered;
};

// Sends one message and waits for the answer of every registration that
// existed when it was sent.
Round sendPowerMessage(uint32_t type, std::chrono::milliseconds timeout) {
    Round round;
    uint32_t seq = nextSequence();
    if (seq == 0) return round;
    struct Waiting {
        Peer peer;
        int token = 0;
        bool done = false;
    };
    std::vector<Waiting> waiting;
    for (auto& p : livePeers()) {
        Waiting w{p};
        if (notify::registerCheck(ackName(p.key), &w.token) != notify::kOK) continue;
        waiting.push_back(std::move(w));
    }
    int msgToken = 0;
    if (notify::registerCheck(kMessageName, &msgToken) != notify::kOK ||
        notify::setState(msgToken, (static_cast<uint64_t>(seq) << 32) | type) != notify::kOK ||
        notify::post(kMessageName) != notify::kOK) {
        powerLog().error("cannot send power message 0x%08x: the notification hub is unreachable", type);
    }
    powerLog().info("power message 0x%08x (%u) sent to %zu registrations", type, seq, waiting.size());
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        bool all = true;
        for (auto& w : waiting) {
            if (w.done) continue;
            uint64_t state = 0;
            if (notify::getState(w.token, &state) == notify::kOK && static_cast<uint32_t>(state >> 32) == seq) {
                w.done = true;
                if (static_cast<uint32_t>(state) == kAnswerCancel) round.cancelled.push_back(w.peer.pid);
                continue;
            }
            if (!processRuns(w.peer.pid, w.peer.start) || !fs::exists(clientsDir() / w.peer.key)) {
                w.done = true; // ended or deregistered: nothing to wait for
                continue;
            }
            all = false;
        }
        if (all) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            for (auto& w : waiting)
                if (!w.done) round.notAnswered.push_back(w.peer.pid);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (auto& w : waiting) notify::cancel(w.token);
    if (msgToken) notify::cancel(msgToken);
    return round;
}

// One simulation at a time, across processes.
class SimulationLock {
public:
    SimulationLock() : guard_(mutex()) {
        paths::ensureDirectory(powerDir());
        fd_.reset(::open((powerDir() / "simulation.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (fd_) {
            while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    std::lock_guard<std::mutex> guard_;
    UniqueFd fd_;
};

void addUnique(std::vector<pid_t>& to, const std::vector<pid_t>& from) {
    for (pid_t p : from)
        if (std::find(to.begin(), to.end(), p) == to.end()) to.push_back(p);
}

void setAsleep(bool asleep, const std::string* wakeReason) {
    updateLockedPlist(systemStatePath(), [&](prim::Dictionary& s) {
        s.set("asleep", asleep);
        const char* counter = asleep ? "sleepCount" : "wakeCount";
        s.set(counter, s.getInt(counter).value_or(0) + 1);
        if (wakeReason) s.set("wakeReason", *wakeReason);
        return true;
    });
}

} // namespace

SleepResult simulateSleep(SleepKind kind, std::chrono::milliseconds answerTimeout) {
    SimulationLock lock;
    SleepResult result;
    if (isSystemAsleep()) {
        result.slept = true;
        return result;
    }
    if (kind == SleepKind::Idle) {
        for (const auto& a : listAssertions()) {
            if (a.level > 0 && preventsIdleSleep(a.type)) {
                powerLog().info("idle sleep prevented by assertion %u \"%{public}s\"", a.id, a.name);
                result.vetoedByAssertion = true;
                return result;
            }
        }
        Round ask = sendPowerMessage(kMessageCanSystemSleep, answerTimeout);
        addUnique(result.notAnswered, ask.notAnswered);
        if (!ask.cancelled.empty()) {
            result.vetoedBy = ask.cancelled;
            Round no = sendPowerMessage(kMessageSystemWillNotSleep, answerTimeout);
            addUnique(result.notAnswered, no.notAnswered);
            return result;
        }
    }
    Round will = sendPowerMessage(kMessageSystemWillSleep, answerTimeout);
    addUnique(result.notAnswered, will.notAnswered);
    setAsleep(true, nullptr);
    result.slept = true;
    powerLog().notice("system asleep");
    return result;
}

bool simulateWake(std::string wakeReason, std::chrono::milliseconds answerTimeout) {
    SimulationLock lock;
    if (!isSystemAsleep()) return false;
    sendPowerMessage(kMessageSystemWillPowerOn, answerTimeout);
    setAsleep(false, &wakeReason);
    powerLog().notice("system awake, reason \"%{public}s\"", wakeReason);
    sendPowerMessage(kMessageSystemHasPoweredOn, answerTimeout);
    return true;
}

bool isSystemAsleep() { return readPlistDictionary(systemStatePath())->getBool("asleep").value_or(false); }

std::string systemWakeReason() {
    return readPlistDictionary(systemStatePath())->getString("wakeReason").value_or("");
}

// ---- Wake records -----------------------------------------------------------

namespace {
Return appendRecord(const char* key, prim::Ref<prim::Dictionary> record) {
    bool ok = updateLockedPlist(systemStatePath(), [&](prim::Dictionary& s) {
        auto list = s.getArray(key);
        if (!list) {
            list = prim::Array::make();
            s.set(key, list);
        }
        list->append(record);
        return true;
    });
    return ok ? kReturnSuccess : kReturnIOError;
}

prim::Ref<prim::Array> copyRecords(const char* key) {
    auto list = readPlistDictionary(systemStatePath())->getArray(key);
    return list ? list : prim::Array::make();
}
} // namespace

Return scheduleSystemWake(double when, const prim::Dictionary& request) {
    return appendRecord("scheduledWakes", prim::dict({{"pid", static_cast<int64_t>(::getpid())},
                                                      {"time", when},
                                                      {"request", request.deepCopy()}}));
}

Return claimSystemWakeEvent(std::string_view type, std::string_view detail) {
    if (type.empty()) return kReturnBadArgument;
    return appendRecord("wakeClaims", prim::dict({{"pid", static_cast<int64_t>(::getpid())},
                                                  {"type", std::string(type)},
                                                  {"detail", std::string(detail)}}));
}

prim::Ref<prim::Array> copyScheduledWakes() { return copyRecords("scheduledWakes"); }
prim::Ref<prim::Array> copyWakeClaims() { return copyRecords("wakeClaims"); }

uint32_t systemPowerCapabilities() {
    return static_cast<uint32_t>(copyPowerSettings()->getInt("Capabilities").value_or(0));
}

bool describeSystemPowerCapabilities(uint32_t capabilities, char* buffer, size_t size) {
    static constexpr std::pair<uint32_t, const char*> kNames[] = {
        {0x1, "CPU"}, {0x2, "Graphics"}, {0x4, "Audio"}, {0x8, "Network"}};
    uint32_t bits = capabilities & 0xFF;
    if (bits == 0 || buffer == nullptr || size == 0) return false;
    std::string text;
    for (const auto& [bit, name] : kNames) {
        if (!(bits & bit)) continue;
        if (!text.empty()) text += " ";
        text += name;
        bits &= ~bit;
    }
    if (bits) {
        char rest[8];
        std::snprintf(rest, sizeof rest, "0x%02X", bits);
        if (!text.empty()) text += " ";
        text += rest;
    }
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return true;
}

prim::Ref<prim::Array> copyPowerSources() {
    auto sources = copyPowerSettings()->getArray("Sources");
    return sources ? sources : prim::Array::make();
}

std::string providingPowerSourceType() {
    return copyPowerSettings()->getString("ProvidingPowerSource").value_or("");
}

double timeRemainingEstimate() {
    return copyPowerSettings()->getDouble("TimeRemaining").value_or(kTimeRemainingUnknown);
}

int batteryWarningLevel() {
    return static_cast<int>(copyPowerSettings()->getInt("BatteryWarningLevel").value_or(kBatteryWarningNone));
}

} // namespace tessel::deviceports
