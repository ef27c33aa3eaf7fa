/*
 * Models the budget service as a settings file plus one notification name: the service exists
 * while the file holds a dictionary, and its AdmitUpToLevel is the limit for admission checks.
 * Each check reads the file again, so a changed limit applies without new clients. Budget changes
 * travel as the notification's state value, which postWiFiBudget sets and each registered handler
 * reads back.
 */
#include "platform/thermalbudget/thermalbudget.h"

#include <map>
#include <optional>

#include "platform/base/paths.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"

namespace tessel::thermalbudget {

namespace {

// The service's settings file; without it there is no service.
std::filesystem::path servicePath() { return paths::prefsDir() / "com.corvex.thermalbudget.plist"; }

constexpr const char* kBudgetNotification = "com.corvex.thermalbudget.availability";

// Empty when the file is missing, unreadable or not a dictionary. A dictionary without the key is
// still a service, with limit 0, which admits level 0 and refuses 1.
std::optional<int64_t> admitLevel() {
    auto value = prim::readPlistFile(servicePath());
    if (!value.ok()) return std::nullopt;
    auto settings = prim::cast<prim::Dictionary>(*value);
    if (!settings) return std::nullopt;
    return settings->getInt("AdmitUpToLevel").value_or(0);
}

} // namespace

bool configureService(uint32_t admitUpToLevel) {
    if (!paths::ensureDirectory(servicePath().parent_path())) return false;
    return prim::writePlistFile(servicePath(), *prim::dict({{"AdmitUpToLevel", int64_t(admitUpToLevel)}}),
                                prim::PlistFormat::XML)
        .ok();
}

// True also when there was no file, since std::filesystem::remove does not report that as an
// error.
bool removeService() {
    std::error_code ec;
    std::filesystem::remove(servicePath(), ec);
    return !ec;
}

bool serviceConfigured() { return admitLevel().has_value(); }

bool postWiFiBudget(int64_t budget) {
    int token = 0;
    if (notify::registerCheck(kBudgetNotification, &token) != notify::kOK) return false;
    // The state is set before the post because handlers read it when the post reaches them. A
    // negative budget survives the cast: -1 travels as the largest uint64_t and is cast back to
    // -1.
    const bool ok = notify::setState(token, static_cast<uint64_t>(budget)) == notify::kOK &&
                    notify::post(kBudgetNotification) == notify::kOK;
    notify::cancel(token);
    return ok;
}

std::shared_ptr<VoltraClient> VoltraClient::sharedInstanceWithClientRepresentation(const std::string& attribute) {
    // Checked before the lookup, so a removed service gives null even for an attribute that
    // already has a client.
    if (attribute.empty() || !serviceConfigured()) return nullptr;
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<VoltraClient>> clients;
    std::lock_guard<std::mutex> lock(mutex);
    // Entries are never erased, so a client, its handler and its count last as long as the
    // process.
    auto& client = clients[attribute];
    if (!client) client = std::make_shared<VoltraClient>(attribute);
    return client;
}

VoltraClient::~VoltraClient() {
    if (token_) notify::cancel(token_);
}

bool VoltraClient::registerForNotificationsWithHandler(dispatch::QueuePtr queue, NotificationHandler handler) {
    if (!queue || !handler) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (token_) notify::cancel(token_);
    // Cleared so that a failed registration below leaves no cancelled token for the destructor to
    // cancel again; the client then has no handler at all.
    token_ = 0;
    int token = 0;
    const auto status = notify::registerDispatch(kBudgetNotification, &token, queue, [handler](int t) {
        uint64_t budget = 0;
        if (notify::getState(t, &budget) != notify::kOK) return;
        handler(prim::dict({{kRetryReasonKey, prim::dict({{kWiFiBudgetKey, static_cast<int64_t>(budget)}})}}));
    });
    if (status != notify::kOK) return false;
    token_ = token;
    return true;
}

bool VoltraClient::admissionCheckWithLevel(std::optional<uint32_t> level, dispatch::QueuePtr queue,
                                           AdmissionHandler handler) {
    if (!queue || !handler) return false;
    // The file is read when the block runs, not when the check is asked. The block does not use
    // the client, which may be gone by then.
    queue->async([level, handler = std::move(handler)] {
        auto limit = admitLevel();
        if (!limit) return handler(Admission::Deferred, nullptr);
        auto info = prim::dict({{"AdmitUpToLevel", *limit}});
        if (level) info->set("Level", prim::num(int64_t(*level)));
        // With limit 50, level 50 is admitted and 51 refused.
        handler(!level || *level <= *limit ? Admission::Admitted : Admission::Refused, info);
    });
    return true;
}

bool VoltraClient::activityStoppedWithLevel(uint32_t) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stopped_;
    return true;
}

uint64_t VoltraClient::activitiesStopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

} // namespace tessel::thermalbudget
