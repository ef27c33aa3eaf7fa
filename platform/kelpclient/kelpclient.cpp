#include "platform/kelpclient/kelpclient.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessel::kelpclient {

struct BTLocalDeviceImpl {
    BTSessionImpl* session = nullptr;
    struct Registration {
        BTLocalDeviceStatusCallback callback;
        void* userData;
    };
    std::vector<Registration> callbacks;
};

struct BTSessionImpl {
    std::string name;
    BTSessionCallbacks callbacks;
    void* userData = nullptr;
    dispatch::QueuePtr queue;
    bool attached = false;
    struct ServiceRegistration {
        BTServiceCallback callback;
        uint32_t filter;
        void* userData;
    };
    std::vector<ServiceRegistration> services;
    BTLocalDeviceImpl localDevice;
};

namespace {

struct State {
    std::mutex lock;
    // Sessions are kept until reset so a pointer a callback still holds never dangles.
    std::vector<std::unique_ptr<BTSessionImpl>> sessions;
    std::map<std::string, BTResult> failures;
    bool power = false;
};

State& state() {
    static State s;
    return s;
}

// Takes an armed failure of `which`; BT_SUCCESS when none. Caller holds the lock.
BTResult takeFailure(State& s, const char* which) {
    auto it = s.failures.find(which);
    if (it == s.failures.end()) return BT_SUCCESS;
    BTResult r = it->second;
    s.failures.erase(it);
    return r;
}

bool isLiveSession(State& s, BTSession session) {
    for (auto& p : s.sessions)
        if (p.get() == session && p->attached) return true;
    return false;
}

} // namespace

BTResult BTSessionAttachWithQueue(const char* name, const BTSessionCallbacks* callbacks, void* userData,
                                  dispatch::QueuePtr queue) {
    if (!name || !*name || !callbacks || !callbacks->sessionEvent || !queue) return BT_ERROR_BAD_ARGUMENT;
    auto& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (BTResult r = takeFailure(s, "attach")) return r;
    auto session = std::make_unique<BTSessionImpl>();
    session->name = name;
    session->callbacks = *callbacks;
    session->userData = userData;
    session->queue = queue;
    session->attached = true;
    session->localDevice.session = session.get();
    BTSessionImpl* raw = session.get();
    s.sessions.push_back(std::move(session));
    auto cb = callbacks->sessionEvent;
    queue->async([raw, cb, userData] { cb(raw, kBTSessionAttached, BT_SUCCESS, userData); });
    return BT_SUCCESS;
}

BTResult BTSessionDetachWithQueue(BTSession* session) {
    if (!session || !*session) return BT_ERROR_BAD_ARGUMENT;
    auto& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (!isLiveSession(s, *session)) return BT_ERROR_INVALID_HANDLE;
    (*session)->attached = false;
    (*session)->services.clear();
    (*session)->localDevice.callbacks.clear();
    *session = nullptr;
    return BT_SUCCESS;
}

BTResult BTServiceAddCallbacksWithFilter(BTSession session, BTServiceCallback callback, uint32_t serviceFilter,
                                         void* userData) {
    if (!callback) return BT_ERROR_BAD_ARGUMENT;
    auto& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (!isLiveSession(s, session)) return BT_ERROR_INVALID_HANDLE;
    if (BTResult r = takeFailure(s, "service")) return r;
    session->services.push_back({callback, serviceFilter, userData});
    return BT_SUCCESS;
}

BTResult BTLocalDeviceGetDefault(BTSession session, BTLocalDevice* localDevice) {
    if (!localDevice) return BT_ERROR_BAD_ARGUMENT;
    auto& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (!isLiveSession(s, session)) return BT_ERROR_INVALID_HANDLE;
    if (BTResult r = takeFailure(s, "localdevice")) return r;
    *localDevice = &session->localDevice;
    return BT_SUCCESS;
}

BTResult BTLocalDeviceAddCallbacks(BTLocalDevice localDevice, const BTLocalDeviceCallbacks* callbacks,
                                   void* userData) {
    if (!localDevice || !callbacks) return BT_ERROR_BAD_ARGUMENT;
    auto& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (!isLiveSession(s, localDevice->session)) return BT_ERROR_INVALID_HANDLE;
    if (BTResult r = takeFailure(s, "callbacks")) return r;
    if (callbacks->statusEvent) localDevice->callbacks.push_back({callbacks->statusEvent, userData});
    return BT_SUCCESS;
}

BTResult BTLocalDeviceGetPower(BTLocalDevice localDevice, int32_t* power) {
    if (!localDevice || !power) return BT_ERROR_BAD_ARGUMENT;
    auto& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (!isLiveSession(s, localDevice->session)) return BT_ERROR_INVALID_HANDLE;
    if (BTResult r = takeFailure(s, "power")) return r;
    *power = s.power ? kBTPowerOn : kBTPowerOff;
    return BT_SUCCESS;
}

void simulateLocalDeviceEvent(int32_t event, int32_t result) {
    auto& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    for (auto& session : s.sessions) {
        if (!session->attached) continue;
        BTLocalDeviceImpl* device = &session->localDevice;
        for (auto& reg : device->callbacks) {
            auto cb = reg.callback;
            void* ud = reg.userData;
            session->queue->async([cb, device, event, result, ud] { cb(device, event, result, ud); });
        }
    }
}

void simulateLocalDevicePower(bool on) {
    {
        auto& s = state();
        std::lock_guard<std::mutex> g(s.lock);
        s.power = on;
    }
    simulateLocalDeviceEvent(kBTLocalDevicePowerChanged);
}

void simulateServiceEvent(uint32_t services, int32_t eventType, int32_t event, int32_t result) {
    auto& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    for (auto& session : s.sessions) {
        if (!session->attached) continue;
        for (auto& reg : session->services) {
            if (reg.filter != 0xFFFFFFFFu && (reg.filter & services) == 0) continue;
            auto cb = reg.callback;
            void* ud = reg.userData;
            session->queue->async([cb, services, eventType, event, result, ud] {
                cb(nullptr, services, eventType, event, result, ud);
            });
        }
    }
}

void simulateSessionEvent(int32_t event) {
    auto& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    for (auto& session : s.sessions) {
        if (!session->attached) continue;
        session->attached = false;
        session->services.clear();
        session->localDevice.callbacks.clear();
        BTSessionImpl* raw = session.get();
        auto cb = session->callbacks.sessionEvent;
        void* ud = session->userData;
        session->queue->async([cb, raw, event, ud] { cb(raw, event, BT_SUCCESS, ud); });
    }
}

void failNext(const char* which, BTResult result) {
    if (!which) return;
    auto& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.failures[which] = result;
}

int attachedSessionCount() {
    auto& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    int n = 0;
    for (auto& session : s.sessions) n += session->attached ? 1 : 0;
    return n;
}

void resetForTesting() {
    auto& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    for (auto& session : s.sessions) {
        session->attached = false;
        session->services.clear();
        session->localDevice.callbacks.clear();
    }
    s.failures.clear();
    s.power = false;
}

} // namespace tessel::kelpclient
