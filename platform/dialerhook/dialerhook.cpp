#include "platform/dialerhook/dialerhook.h"

#include <algorithm>
#include <mutex>

namespace tessel::dialerhook {

struct DHCallObserver::State {
    std::mutex mu;
    DHCallObserverDelegate* delegate = nullptr;
    dispatch::QueuePtr queue;
    DHCallObserver* owner = nullptr;
};

namespace {

struct Dialer {
    std::mutex mu;
    bool available = true;
    int64_t next = 1;
    std::vector<DHCall> calls;
    std::vector<std::weak_ptr<DHCallObserver::State>> observers;

    static Dialer& shared() {
        static Dialer* d = new Dialer; // deliveries may come after main() returns
        return *d;
    }

    // Tells every observer of `call` on its queue; caller holds `mu`.
    void announce(const DHCall& call) {
        std::erase_if(observers, [](const auto& w) { return w.expired(); });
        for (auto& w : observers) {
            auto s = w.lock();
            if (!s) continue;
            std::lock_guard<std::mutex> g(s->mu);
            if (!s->queue || !s->delegate) continue;
            s->queue->async([s, call] {
                DHCallObserverDelegate* d;
                DHCallObserver* owner;
                {
                    std::lock_guard<std::mutex> l(s->mu);
                    d = s->delegate;
                    owner = s->owner;
                }
                if (d && owner) d->callObserverCallChanged(*owner, call);
            });
        }
    }
};

} // namespace

bool DHCallObserver::classAvailable() {
    Dialer& d = Dialer::shared();
    std::lock_guard<std::mutex> g(d.mu);
    return d.available;
}

std::shared_ptr<DHCallObserver> DHCallObserver::create() {
    Dialer& d = Dialer::shared();
    std::lock_guard<std::mutex> g(d.mu);
    if (!d.available) return nullptr;
    std::shared_ptr<DHCallObserver> o(new DHCallObserver);
    o->state_ = std::make_shared<State>();
    o->state_->owner = o.get();
    d.observers.push_back(o->state_);
    return o;
}

DHCallObserver::~DHCallObserver() {
    std::lock_guard<std::mutex> g(state_->mu);
    state_->owner = nullptr;
    state_->delegate = nullptr;
}

void DHCallObserver::setDelegateQueue(DHCallObserverDelegate* delegate, dispatch::QueuePtr queue) {
    std::lock_guard<std::mutex> g(state_->mu);
    state_->delegate = delegate;
    state_->queue = std::move(queue);
}

std::vector<DHCall> DHCallObserver::calls() const {
    Dialer& d = Dialer::shared();
    std::lock_guard<std::mutex> g(d.mu);
    return d.calls;
}

namespace dialer {

void setAvailable(bool available) {
    Dialer& d = Dialer::shared();
    std::lock_guard<std::mutex> g(d.mu);
    d.available = available;
}

int64_t startCall() {
    Dialer& d = Dialer::shared();
    std::lock_guard<std::mutex> g(d.mu);
    DHCall call{d.next++, false};
    d.calls.push_back(call);
    d.announce(call);
    return call.identifier;
}

void endCall(int64_t identifier) {
    Dialer& d = Dialer::shared();
    std::lock_guard<std::mutex> g(d.mu);
    for (auto& c : d.calls)
        if (c.identifier == identifier && !c.hasEnded) {
            c.hasEnded = true;
            d.announce(c);
        }
}

void touchCall(int64_t identifier) {
    Dialer& d = Dialer::shared();
    std::lock_guard<std::mutex> g(d.mu);
    for (auto& c : d.calls)
        if (c.identifier == identifier) d.announce(c);
}

void reset() {
    Dialer& d = Dialer::shared();
    std::lock_guard<std::mutex> g(d.mu);
    d.available = true;
    d.calls.clear();
}

} // namespace dialer
} // namespace tessel::dialerhook
