// Matching and interest notifications. One watcher thread per process
// notices changes of the registry's sources (inotify on the description's
// directory, the drivers directory and the overlay's directory, and a
// periodic look for drivers that died) and hands each new snapshot to
// every notification port, which works out what appeared and what went.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "platform/base/paths.h"
#include "platform/deviceports/internal.h"
#include "platform/deviceports/user_client.h"

namespace tessel::deviceports {
using namespace detail;
namespace fs = std::filesystem;

namespace detail {
namespace {

class Watcher {
public:
    static Watcher& instance() {
        static auto* w = new Watcher; // never destroyed: its thread runs for the life of the process
        return *w;
    }

    void add(const std::shared_ptr<PortImplBase>& port) {
        std::lock_guard<std::mutex> lock(mutex_);
        ports_.push_back(port);
        // A detached thread is no longer joinable: the flag, not the thread
        // object, says one runs, or every new port would start another.
        if (!started_) {
            started_ = true;
            inotify_.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
            wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            std::thread([this] { run(); }).detach();
        }
    }

    void remove(const PortImplBase* port) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(ports_, [port](const std::weak_ptr<PortImplBase>& w) {
            auto p = w.lock();
            return !p || p.get() == port;
        });
    }

    void poke() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!wake_) return;
        uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
    }

private:
    void addWatches() {
        if (!inotify_) return;
        const uint32_t mask = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_DELETE | IN_ATTRIB;
        std::error_code ec;
        // Directories are made so they can be watched, but never under a
        // root that is gone (a finished test's).
        if (!fs::is_directory(paths::root(), ec)) return;
        fs::path dirs[] = {descriptionPath().parent_path(), driversDir(), overlayPath().parent_path()};
        for (size_t i = 0; i < std::size(dirs); ++i) {
            if (watched_[i] == dirs[i]) continue;
            paths::ensureDirectory(dirs[i]);
            if (::inotify_add_watch(inotify_.get(), dirs[i].c_str(), mask) >= 0) watched_[i] = dirs[i];
        }
    }

    void run() {
        std::shared_ptr<const Registry> last;
        char events[4096];
        for (;;) {
            addWatches();
            pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            ::poll(fds, 2, 500);
            while (inotify_ && ::read(inotify_.get(), events, sizeof events) > 0) {
            }
            uint64_t v;
            [[maybe_unused]] ssize_t ignored = ::read(wake_.get(), &v, sizeof v);

            std::error_code ec;
            if (!fs::is_directory(paths::root(), ec)) continue;
            // Nobody to tell: the registry's lock stays untaken, so that a
            // process that forks meanwhile never finds it held in its child.
            if (!watched()) continue;
            auto snap = snapshot(false);
            if (snap == last) continue;
            last = snap;
            std::vector<std::shared_ptr<PortImplBase>> ports;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (auto& w : ports_)
                    if (auto p = w.lock()) ports.push_back(p);
            }
            for (auto& p : ports) p->registryChanged(snap);
        }
    }

    bool watched() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(ports_.begin(), ports_.end(), [](const std::weak_ptr<PortImplBase>& w) { return !w.expired(); });
    }

    std::mutex mutex_;
    std::vector<std::weak_ptr<PortImplBase>> ports_;
    bool started_ = false;
    UniqueFd inotify_, wake_;
    fs::path watched_[3];
};

} // namespace

void watchRegistry(const std::shared_ptr<PortImplBase>& port) { Watcher::instance().add(port); }
void unwatchRegistry(const PortImplBase* port) { Watcher::instance().remove(port); }
void pokeWatcher() { Watcher::instance().poke(); }

} // namespace detail

namespace {

std::atomic<NotificationId> g_nextId{1};

// The matching entries of a snapshot by identity, in registry order.
std::vector<std::pair<std::string, Entry>> matches(const std::shared_ptr<const Registry>& reg, const Matching& m) {
    std::vector<std::pair<std::string, Entry>> out;
    std::vector<const EntryData*> stack = {reg->entries.front().get()};
    while (!stack.empty()) {
        const EntryData* e = stack.back();
        stack.pop_back();
        Entry entry = Access::make(reg, e);
        if (m.matches(entry)) out.emplace_back(e->identity, entry);
        for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) stack.push_back(*it);
    }
    return out;
}

bool present(const std::shared_ptr<const Registry>& reg, const std::string& identity) {
    for (const auto& e : reg->entries)
        if (e->identity == identity) return true;
    return false;
}

} // namespace

struct NotificationPort::Impl : PortImplBase {
    Target target;

    struct Reg {
        NotificationId id = 0;
        bool interest = false;
        MatchEvent event = MatchEvent::Matched;
        Matching matching;
        MatchHandler matchHandler;
        std::map<std::string, Entry> seen;
        Entry service; // interest
        InterestHandler interestHandler;
        std::shared_ptr<UserClient> client;
        bool ended = false;
        uint64_t generation = 0;
        std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    };

    std::mutex mutex;
    std::map<NotificationId, std::shared_ptr<Reg>> regs;

    void registryChanged(const std::shared_ptr<const Registry>& reg) override {
        std::vector<std::shared_ptr<UserClient>> toClose;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto& [id, r] : regs) {
                if (reg->generation <= r->generation || r->ended) continue;
                r->generation = reg->generation;
                if (r->interest) {
                    if (present(reg, r->service.data()->identity)) continue;
                    r->ended = true;
                    if (r->client) toClose.push_back(std::move(r->client));
                    auto h = r->interestHandler;
                    auto alive = r->alive;
                    Entry service = r->service;
                    target.submit([h, alive, service] {
                        if (alive->load()) h(service, kMessageServiceIsTerminated, {}, {});
                    });
                    continue;
                }
                auto now = matches(reg, r->matching);
                std::vector<Entry> report;
                if (r->event == MatchEvent::Terminated) {
                    std::map<std::string, Entry> current(now.begin(), now.end());
                    for (auto& [identity, entry] : r->seen)
                        if (!current.count(identity)) report.push_back(entry);
                    r->seen = std::move(current);
                } else {
                    for (auto& [identity, entry] : now)
                        if (!r->seen.count(identity)) report.push_back(entry);
                    r->seen = std::map<std::string, Entry>(now.begin(), now.end());
                }
                if (report.empty()) continue;
                auto h = r->matchHandler;
                auto alive = r->alive;
                target.submit([h, alive, report = std::move(report)] {
                    if (alive->load()) h(report);
                });
            }
        }
        for (auto& c : toClose) c->close();
    }
};

std::shared_ptr<NotificationPort> NotificationPort::create(Target target) {
    if (!target.valid()) return nullptr;
    auto port = std::shared_ptr<NotificationPort>(new NotificationPort());
    port->impl_ = std::make_shared<Impl>();
    port->impl_->target = std::move(target);
    watchRegistry(port->impl_);
    return port;
}

NotificationPort::~NotificationPort() { destroy(); }

Return NotificationPort::addMatchingNotification(MatchEvent event, Matching matching, MatchHandler handler,
                                                 NotificationId* outId, std::vector<Entry>* existing) {
    if (!handler || !outId) return kReturnBadArgument;
    auto r = std::make_shared<Impl::Reg>();
    r->id = g_nextId++;
    r->event = event;
    r->matching = std::move(matching);
    r->matchHandler = std::move(handler);
    auto reg = snapshot();
    auto now = matches(reg, r->matching);
    r->generation = reg->generation;
    if (existing) {
        existing->clear();
        for (auto& [identity, entry] : now) existing->push_back(entry);
    }
    r->seen = std::map<std::string, Entry>(now.begin(), now.end());
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->regs[r->id] = r;
    }
    *outId = r->id;
    // A change between the snapshot above and the registration is seen on
    // the watcher's next look.
    pokeWatcher();
    return kReturnSuccess;
}

Return NotificationPort::addInterestNotification(const Entry& service, InterestHandler handler, NotificationId* outId) {
    if (!service.valid() || !handler || !outId) return kReturnBadArgument;
    auto r = std::make_shared<Impl::Reg>();
    r->id = g_nextId++;
    r->interest = true;
    r->service = service;
    r->interestHandler = handler;
    r->generation = Access::registryOf(service)->generation;
    if (!service.endpoint().empty()) {
        std::shared_ptr<UserClient> uc;
        if (UserClient::openInternal(service, kInterestConnectionType, &uc, std::chrono::seconds(5)) == kReturnSuccess) {
            auto alive = r->alive;
            Entry svc = service;
            uc->setNotificationHandler(impl_->target, [alive, handler, svc](const DriverNotification& n) {
                if (alive->load()) handler(svc, n.type, n.scalars, n.data);
            });
            r->client = std::move(uc);
        }
    }
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->regs[r->id] = r;
    }
    *outId = r->id;
    pokeWatcher();
    return kReturnSuccess;
}

void NotificationPort::remove(NotificationId id) {
    std::shared_ptr<UserClient> client;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        auto it = impl_->regs.find(id);
        if (it == impl_->regs.end()) return;
        it->second->alive->store(false);
        client = std::move(it->second->client);
        impl_->regs.erase(it);
    }
    if (client) client->close();
}

void NotificationPort::destroy() {
    if (!impl_) return;
    unwatchRegistry(impl_.get());
    std::vector<std::shared_ptr<UserClient>> clients;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        for (auto& [id, r] : impl_->regs) {
            r->alive->store(false);
            if (r->client) clients.push_back(std::move(r->client));
        }
        impl_->regs.clear();
    }
    for (auto& c : clients) c->close();
}

} // namespace tessel::deviceports
