#include "platform/kinesia/kinesia.h"

#include <atomic>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace tessel::kinesia {
namespace {

std::mutex gFileLock; // writers of this process; the file itself is replaced whole

prim::Ref<prim::Dictionary> readState() {
    auto r = prim::readPlistFile(statePath());
    if (r) {
        if (auto d = prim::cast<prim::Dictionary>(r.value())) return d;
    }
    return prim::dict({});
}

bool updateState(const std::function<void(prim::Dictionary&)>& change) {
    std::lock_guard<std::mutex> g(gFileLock);
    auto d = readState();
    change(*d);
    if (!paths::ensureDirectory(statePath().parent_path())) return false;
    return static_cast<bool>(prim::writePlistFile(statePath(), *d, prim::PlistFormat::XML));
}

std::string alarmName(int32_t trigger) { return kAlarmNotificationPrefix + std::to_string(trigger); }

// Activities are recorded in order, each with its sequence number, so that
// every post reaches a handler once even when notifications come late or
// together.
constexpr const char* kActivities = "activities";
constexpr size_t kKeptActivities = 64;

// One recorded activity; false when it is malformed.
bool parseActivity(const prim::Dictionary& a, Activity* out) {
    auto confidence = a.getInt("confidence");
    if (!confidence) return false;
    out->confidence = *confidence;
    out->stationary = a.getBool("stationary").value_or(false);
    out->automotive = a.getBool("automotive").value_or(false);
    out->walking = a.getBool("walking").value_or(false);
    out->running = a.getBool("running").value_or(false);
    out->startDate = a.getDouble("startDate").value_or(0);
    return true;
}

int64_t lastSequence(const prim::Dictionary& state) { return state.getInt("lastActivity").value_or(0); }

bool appendActivity(prim::Ref<prim::Dictionary> record) {
    return updateState([&](prim::Dictionary& d) {
        const int64_t seq = lastSequence(d) + 1;
        record->set("seq", seq);
        auto list = d.getArray(kActivities);
        auto kept = prim::Array::make();
        if (list) {
            const size_t from = list->size() >= kKeptActivities ? list->size() - kKeptActivities + 1 : 0;
            for (size_t i = from; i < list->size(); ++i) kept->append(list->at(i));
        }
        kept->append(record);
        d.set(kActivities, kept);
        d.set("lastActivity", seq);
    });
}

class Manager final : public MotionActivityManager {
public:
    ~Manager() override { stopActivityUpdates(); }

    bool startActivityUpdatesToQueue(dispatch::QueuePtr queue, std::function<void(const Activity*)> handler) override {
        if (!queue || !handler) return false;
        stopActivityUpdates();
        int token = 0;
        // Only what is recorded from now on is delivered, each record once.
        auto seen = std::make_shared<std::atomic<int64_t>>(lastSequence(*readState()));
        if (notify::registerDispatch(kActivityNotification, &token, std::move(queue), [handler, seen](int) {
                auto list = readState()->getArray(kActivities);
                if (!list) return;
                for (size_t i = 0; i < list->size(); ++i) {
                    auto record = prim::cast<prim::Dictionary>(list->at(i));
                    const int64_t seq = record ? record->getInt("seq").value_or(0) : 0;
                    if (seq <= seen->load()) continue;
                    seen->store(seq);
                    Activity a;
                    handler(parseActivity(*record, &a) ? &a : nullptr);
                }
            }) != notify::kOK)
            return false;
        std::lock_guard<std::mutex> g(lock_);
        token_ = token;
        return true;
    }

    void stopActivityUpdates() override {
        int token = 0;
        {
            std::lock_guard<std::mutex> g(lock_);
            token = token_;
            token_ = 0;
        }
        if (token) notify::cancel(token);
    }

private:
    std::mutex lock_;
    int token_ = 0;
};

class Alarm final : public ActivityAlarm {
public:
    Alarm(int32_t trigger, double duration) : trigger_(trigger), duration_(duration) {}
    ~Alarm() override {
        if (token_) notify::cancel(token_);
    }
    bool arm(dispatch::QueuePtr queue, std::function<void(const prim::Error*)> handler) {
        auto fired = fired_;
        const int32_t trigger = trigger_;
        return notify::registerDispatch(alarmName(trigger), &token_, std::move(queue),
                                        [fired, trigger, handler](int) {
                                            if (fired->exchange(true)) return; // once
                                            auto errors = readState()->getDict("alarmErrors");
                                            auto text = errors ? errors->getString(std::to_string(trigger))
                                                               : std::nullopt;
                                            prim::Ref<prim::Error> error;
                                            if (text && !text->empty())
                                                error = prim::Error::make("com.corvex.kinesia", 1, *text);
                                            handler(error.get());
                                        }) == notify::kOK;
    }
    int32_t trigger() const override { return trigger_; }
    double duration() const override { return duration_; }

private:
    int32_t trigger_;
    double duration_;
    int token_ = 0;
    std::shared_ptr<std::atomic<bool>> fired_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace

std::filesystem::path statePath() { return paths::runDir() / "kinesia" / "state.plist"; }

bool isActivityAvailable() { return readState()->getBool("activityAvailable").value_or(true); }
bool activityAlarmAvailable() { return readState()->getBool("alarmAvailable").value_or(true); }

std::shared_ptr<MotionActivityManager> MotionActivityManager::create() { return std::make_shared<Manager>(); }

std::shared_ptr<ActivityAlarm> ActivityAlarm::create(int32_t trigger, double duration, dispatch::QueuePtr queue,
                                                     std::function<void(const prim::Error*)> handler) {
    if (!queue || !handler) return nullptr;
    auto alarm = std::make_shared<Alarm>(trigger, duration);
    if (!alarm->arm(std::move(queue), std::move(handler))) return nullptr;
    return alarm;
}

bool setAvailability(bool activity, bool alarms) {
    return updateState([&](prim::Dictionary& d) {
        d.set("activityAvailable", activity);
        d.set("alarmAvailable", alarms);
    });
}

bool postActivity(const Activity& a) {
    if (!appendActivity(prim::dict({{"confidence", a.confidence},
                                    {"stationary", a.stationary},
                                    {"automotive", a.automotive},
                                    {"walking", a.walking},
                                    {"running", a.running},
                                    {"startDate", a.startDate}})))
        return false;
    return notify::post(kActivityNotification) == notify::kOK;
}

bool postUnreadableActivity() {
    if (!appendActivity(prim::dict({{"walking", true}}))) return false;
    return notify::post(kActivityNotification) == notify::kOK;
}

bool fireAlarm(int32_t trigger, const std::string& error) {
    if (!updateState([&](prim::Dictionary& d) {
            auto errors = d.getDict("alarmErrors");
            if (!errors) {
                errors = prim::dict({});
                d.set("alarmErrors", errors);
            }
            errors->set(std::to_string(trigger), error);
        }))
        return false;
    return notify::post(alarmName(trigger)) == notify::kOK;
}

} // namespace tessel::kinesia
