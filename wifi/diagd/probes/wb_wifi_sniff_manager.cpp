#include "wifi/diagd/probes/wb_wifi_sniff_manager.h"

#include <csignal>
#include <deque>

#include "platform/foundation/gnd_secure_coding.h"
#include "wifi/diagd/engine/wb_log.h"
#include "wifi/diagd/engine/wb_request_queue.h"
#include "wifi/diagd/engine/wb_wifi_channel.h"
#include "wifi/diagd/status/engine_status_source.h"
#include "wifi/diagd/status/status_manager.h"
#include "wifi/diagd/status/wifi_interface.h"
#include "wifi/diagd/tools/wb_description_texts.h"

namespace tessel::brisance {

namespace {

namespace status = ::brisance::status;

std::shared_ptr<status::WBWiFiInterface> wifiOf(const std::shared_ptr<WBStatusSource>& source) {
    auto manager = status::WBStatusManagerOfSource(source);
    return manager ? manager->wifi() : nullptr;
}

std::string describe(const WBError& error) { return error ? error->description() : std::string("(null)"); }

std::string pathOf(const prim::Ref<gnd::GndURLValue>& url) {
    if (!url) return {};
    auto path = url->path();
    return path.empty() ? url->text() : path;
}

// A copy of the request: its reply is called through the copy, as the
// queued one and the copy share it.
std::shared_ptr<WBWiFiSnifferRequest> copyOf(const WBWiFiSnifferRequest& request) {
    return std::make_shared<WBWiFiSnifferRequest>(request);
}

} // namespace

WBSniffOperations WBSniffOperationsOfStatus(std::shared_ptr<WBStatusSource> source) {
    WBSniffOperations ops;
    ops.interfaceName = [source] {
        auto wifi = wifiOf(source);
        return wifi ? wifi->interfaceName() : std::string();
    };
    ops.disassociate = [source] {
        if (auto wifi = wifiOf(source)) wifi->disassociate();
    };
    ops.setChannel = [source](const WBWiFiChannelRef& channel) {
        auto wifi = wifiOf(source);
        if (!wifi) return false;
        status::WiFiChannel tuned;
        if (channel) {
            tuned.channel = channel->channel().value_or(0);
            tuned.flags = uint32_t(channel->flags().value_or(0));
        }
        return wifi->setChannel(tuned);
    };
    ops.monitorModeCapture = [](const std::string& name, const std::string& path, double duration,
                                const dispatch::QueuePtr& queue, WBCaptureStartBlock start, WBCaptureEndBlock end) {
        monitorModeWithInterfaceNameOutputPathTimeoutQueueStartBlockEndBlock(name, path, duration, queue,
                                                                             std::move(start), std::move(end));
    };
    ops.plainCapture = [](const std::string& name, const std::string& path, double duration,
                          const dispatch::QueuePtr& queue, WBCaptureStartBlock start, WBCaptureEndBlock end) {
        tcpdumpWithInterfaceNameOutputPathTimeoutQueueStartBlockEndBlock(name, path, duration, queue,
                                                                         std::move(start), std::move(end));
    };
    return ops;
}

std::string WBDescriptionForWiFiSnifferRequest(const WBWiFiSnifferRequest& request) {
    const auto width = WBDescriptionForChannelWidth(request.channel.get());
    const long number = request.channel ? long(request.channel->channel().value_or(0)) : 0;
    return "UUID: " + (request.uuid ? request.uuid->string() : std::string("(null)")) + "\n" +
           "Channel: " + std::to_string(number) + " (" + width.value_or("(null)") + ")\n";
}

struct WBWiFiSniffManager::Core : std::enable_shared_from_this<Core> {
    Core(std::shared_ptr<WBStatusSource> status, WBSniffOperations ops) : status(std::move(status)), ops(std::move(ops)) {}

    std::shared_ptr<WBStatusSource> status;
    WBSniffOperations ops;
    WBManagerQueue queue{"com.corvex.wifibrisance.wifi-sniffer"};
    dispatch::QueuePtr taskQueue =
        dispatch::Queue::create("com.corvex.wifibrisance.wifi-sniffer.task", dispatch::QueueKind::Concurrent);

    std::deque<std::shared_ptr<WBWiFiSnifferRequest>> pending;
    std::shared_ptr<WBWiFiSnifferRequest> active;
    WBTaskPtr task;
    // Each run is tied to its number, so that the start and end reports of
    // a run whose request was cancelled or torn down act on no later one.
    uint64_t runs = 0;
    uint64_t activeRun = 0;

    void reply(const std::shared_ptr<WBWiFiSnifferRequest>& request, WBError error) {
        if (request && request->reply) request->reply(std::move(error));
    }

    void dropActive() {
        active.reset();
        task.reset();
        activeRun = 0;
    }

    void killTask() {
        if (task) task->sendSignal(SIGKILL);
        task.reset();
    }

    // On the queue.
    void nextRequest() {
        if (active || pending.empty()) return;
        active = copyOf(*pending.front());
        pending.pop_front();
        activeRun = ++runs;
        const uint64_t run = activeRun;

        // The driver's answers are waited for here: nothing else of this
        // manager runs until they come.
        const auto capture = active->monitorMode ? ops.monitorModeCapture : ops.plainCapture;
        if (active->monitorMode) {
            ops.disassociate();
            ops.setChannel(active->channel);
        }
        std::weak_ptr<Core> weak = weak_from_this();
        auto onQueue = [weak](std::function<void(Core&)> work) {
            auto self = weak.lock();
            if (!self) return;
            self->queue.queue()->async([self, work = std::move(work)] { work(*self); });
        };
        capture(
            ops.interfaceName(), pathOf(active->outputFile), active->duration, taskQueue,
            [onQueue, run](const WBError& error, const WBTaskPtr& started) {
                onQueue([=](Core& core) { core.started(run, error, started); });
            },
            [onQueue, run](const WBError& error, const WBTaskPtr&, const std::string&, const std::string&) {
                onQueue([=](Core& core) { core.ended(run, error); });
            });
    }

    void started(uint64_t run, const WBError& error, const WBTaskPtr& started) {
        if (run != activeRun) {
            // Its request is gone: a tool that did start is stopped now,
            // and its end then moves the queue on; one that did not start
            // moves it on at once.
            if (!error && started) {
                started->sendSignal(SIGKILL);
                return;
            }
            nextRequest();
            return;
        }
        if (error) {
            WB_LOG("tcpdump failed to start %s", describe(error).c_str());
            auto request = active;
            dropActive();
            reply(request, error);
            nextRequest();
            return;
        }
        WB_LOG("tcpdump started");
        task = started;
    }

    void ended(uint64_t run, const WBError& error) {
        if (run == activeRun) {
            auto request = active;
            dropActive();
            // The runner's time limit ending the tool still leaves a written file.
            reply(request, error && error->is(kWBErrorDomain, kWBTaskErrorTimedOut) ? nullptr : error);
        }
        nextRequest();
    }

    void cancel(const prim::Ref<prim::UUID>& uuid, const WBErrorReply& cancelReply) {
        auto same = [&](const std::shared_ptr<WBWiFiSnifferRequest>& r) {
            return r && prim::RefValueEqual()(r->uuid, uuid);
        };
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (!same(*it)) continue;
            auto request = *it;
            pending.erase(it);
            reply(request, WBMakeError(kWBErrorCancelled));
            if (cancelReply) cancelReply(nullptr);
            return;
        }
        if (same(active)) {
            killTask();
            auto request = active;
            dropActive();
            reply(request, WBMakeError(kWBErrorCancelled));
            if (cancelReply) cancelReply(nullptr);
            return;
        }
        if (cancelReply) cancelReply(WBMakeError(1));
    }

    void teardown() {
        pending.clear();
        killTask();
        dropActive();
    }
};

std::unique_ptr<WBWiFiSniffManager> WBWiFiSniffManager::initWithStatusManager(std::shared_ptr<WBStatusSource> status) {
    return initWithStatusManager(std::move(status), {});
}

std::unique_ptr<WBWiFiSniffManager> WBWiFiSniffManager::initWithStatusManager(std::shared_ptr<WBStatusSource> status,
                                                                             WBSniffOperations ops) {
    if (!status) return nullptr;
    auto defaults = WBSniffOperationsOfStatus(status);
    if (!ops.interfaceName) ops.interfaceName = defaults.interfaceName;
    if (!ops.disassociate) ops.disassociate = defaults.disassociate;
    if (!ops.setChannel) ops.setChannel = defaults.setChannel;
    if (!ops.monitorModeCapture) ops.monitorModeCapture = defaults.monitorModeCapture;
    if (!ops.plainCapture) ops.plainCapture = defaults.plainCapture;
    auto core = std::make_shared<Core>(std::move(status), std::move(ops));
    if (!core->queue.queue() || !core->taskQueue) return nullptr;
    return std::unique_ptr<WBWiFiSniffManager>(new WBWiFiSniffManager(std::move(core)));
}

WBWiFiSniffManager::WBWiFiSniffManager(std::shared_ptr<Core> core) : core_(std::move(core)) {}

WBWiFiSniffManager::~WBWiFiSniffManager() {
    // No capture tool outlives its manager.
    core_->queue.onQueue([core = core_.get()] { core->teardown(); });
    core_->queue.drain();
}

const dispatch::QueuePtr& WBWiFiSniffManager::queue() const { return core_->queue.queue(); }

void WBWiFiSniffManager::addRequest(std::shared_ptr<WBWiFiSnifferRequest> request) {
    if (!request) return;
    core_->queue.queue()->async([core = core_, request = std::move(request)] {
        core->pending.push_back(request);
        core->nextRequest();
    });
}

void WBWiFiSniffManager::cancelRequestWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) {
    core_->queue.queue()->async(
        [core = core_, uuid = std::move(uuid), reply = std::move(reply)] { core->cancel(uuid, reply); });
}

void WBWiFiSniffManager::teardownAndNotify(std::function<void()> done) {
    core_->queue.queue()->async([core = core_, done = std::move(done)] {
        core->teardown();
        if (done) done();
    });
}

size_t WBWiFiSniffManager::pendingCount() const {
    size_t n = 0;
    core_->queue.onQueue([&] { n = core_->pending.size(); });
    return n;
}

bool WBWiFiSniffManager::hasActiveRequest() const {
    bool active = false;
    core_->queue.onQueue([&] { active = core_->active != nullptr; });
    return active;
}

pid_t WBWiFiSniffManager::runningCapturePid() const {
    pid_t pid = 0;
    core_->queue.onQueue([&] { pid = core_->task ? core_->task->processIdentifier() : 0; });
    return pid;
}

} // namespace tessel::brisance
