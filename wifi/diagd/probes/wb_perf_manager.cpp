/*
 * Runs the iperf tool as client or server for throughput tests and lends out the ports those runs
 * use. Public calls hop to the manager's queue, where the port pool, the ports held per UUID and
 * the running tasks are kept. A caller normally reserves ports under a UUID, starts a run with the
 * same UUID and gets its reply on that queue. The tool's own callbacks arrive elsewhere and hop
 * back before they touch anything. When a run ends, its task entry goes and the UUID's ports
 * return to the pool.
 */
#include "wifi/diagd/probes/wb_perf_manager.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <deque>
#include <map>
#include <utility>

#include "platform/base/tcp_ports.h"
#include "platform/primlib/values.h"
#include "wifi/diagd/engine/wb_log.h"
#include "wifi/diagd/engine/wb_peer_message_handler.h"
#include "wifi/diagd/engine/wb_peer_request.h"
#include "wifi/diagd/engine/wb_request_queue.h"
#include "wifi/diagd/tools/wb_perf_parsers.h"
#include "wifi/diagd/tools/wb_task_util.h"

namespace tessel::brisance {

namespace {

// How long a started server is waited for to listen: 250 looks, 20 ms apart.
constexpr int kServerListenChecks = 250;

// A null UUID maps to the empty key, so runs without a UUID share one entry for their ports and
// one per role for their task.
std::string keyOf(const prim::Ref<prim::UUID>& uuid) { return uuid ? uuid->string() : std::string(); }

template <class T>
std::string describe(const prim::Ref<T>& object) {
    return object ? object->description() : std::string("(null)");
}

// A run without a configuration runs with every setting at its default.
WBPerfConfigurationRef orDefault(WBPerfConfigurationRef configuration) {
    // The argument builders and the server timeout dereference the configuration, so a null one
    // has to be replaced before the run begins.
    return configuration ? configuration : WBPerfConfiguration::make();
}

prim::Ref<prim::Data> dataOf(const std::string& bytes) { return prim::Data::make(bytes.data(), bytes.size()); }

// What both kinds of run share of the tool's start, progress and end.
enum class Role { Client, Server };

} // namespace

// Cuts at every single blank and knows no quoting, so an argument can't contain a blank. "-s -p 7
// -fm" gives four parts, while two blanks in a row give an empty part between them.
std::vector<std::string> WBPerfSplitArguments(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        const size_t blank = text.find(' ', from);
        if (blank == std::string::npos) {
            out.push_back(text.substr(from));
            return out;
        }
        out.push_back(text.substr(from, blank - from));
        from = blank + 1;
    }
}

std::vector<std::string> WBPerfClientArguments(const WBPerfConfiguration& c, const std::string& address,
                                               int64_t port) {
    // A UDP upload to "host" on port 7 with no bandwidth, 4 streams and a duration of 10 gives "-c
    // host -p 7 -u -b0 -P4 -t10 -fm". Each piece brings its own trailing blank, because the text
    // is split at blanks afterwards.
    std::string text = "-c " + address + " -p " + std::to_string(int(port)) + " ";
    if (c.usingUDP()) text += "-u ";
    // The client sends by default; -R reverses the direction, so a download is measured from the
    // same client side.
    if (!c.upload()) text += "-R ";
    if (c.overPairlane()) text += "--corvex-rcvanyif -6 ";
    // The bandwidth is written even when it is 0, unlike the stream count and duration below,
    // which are left out at 0 so that the tool uses its own defaults.
    text += "-b" + std::to_string(long(c.bandwidth().value_or(0))) + " ";
    if (const long streams = long(c.numberOfClientStreams().value_or(0)); streams != 0)
        text += "-P" + std::to_string(streams) + " ";
    if (const long duration = long(c.duration().value_or(0)); duration != 0)
        text += "-t" + std::to_string(duration) + " ";
    text += "-fm";
    // The extra text is joined directly to -fm, so it has to begin with a blank: " -w 1M" becomes
    // two arguments of its own.
    if (auto extra = c.additionalClientParameters()) text += *extra;
    return WBPerfSplitArguments(text);
}

std::vector<std::string> WBPerfServerArguments(const WBPerfConfiguration& c, int64_t port) {
    // Protocol, direction, bandwidth, streams and duration are absent here; only the client's
    // command line carries them.
    std::string text = "-s -p " + std::to_string(int(port)) + " ";
    if (c.overPairlane()) text += "--corvex-rcvanyif -6 ";
    text += "-fm";
    if (auto extra = c.additionalServerParameters()) text += *extra;
    return WBPerfSplitArguments(text);
}

// The server gets ten seconds beyond the test's duration: 30 gives 40, and a missing duration
// gives 10. The limit also ends a server that no client ever reaches.
double WBPerfServerTimeout(const WBPerfConfiguration& c) { return double(c.duration().value_or(0)) + 10.0; }

// Held by shared pointer apart from the manager, so work already queued can finish after the
// manager is gone. The tool's callbacks hold it weakly and do not keep it alive.
struct WBPerfManager::Core : std::enable_shared_from_this<Core> {
    explicit Core(std::string toolPath) : toolPath(std::move(toolPath)) {
        // Both ends of the range are included, and the ports start out in ascending order.
        for (int64_t port = kWBPerfFirstPort; port <= kWBPerfLastPort; ++port) pool.push_back(port);
    }

    WBManagerQueue queue{"com.corvex.wifibrisance.performance"};
    // Built from the queue, so it must stay declared after it; members are initialised in
    // declaration order.
    WBCallbackSlot<WBUpdatedPerfCallback> updated{queue};
    const std::string toolPath;
    // The free ports. Reservations by count take from the front and returned ports go to the back,
    // so a port just released is the last to be taken again that way.
    std::deque<int64_t> pool;
    // A port is either in the pool or under one UUID here, and moving it between the two within
    // one block on the queue keeps it so.
    std::map<std::string, std::vector<int64_t>> perfPortMap;
    // An entry exists from the handling of a successful start until the handling of the end, in
    // this map and the next.
    std::map<std::string, WBTaskPtr> perfClientTaskMap;
    std::map<std::string, WBTaskPtr> perfServerTaskMap;

    std::map<std::string, WBTaskPtr>& tasks(Role role) {
        return role == Role::Client ? perfClientTaskMap : perfServerTaskMap;
    }

    // Records `ports` under `key`. Ports the UUID already held stay with it
    // (and come back with the new ones), so none is ever handed out twice.
    void hold(const std::string& key, const std::vector<int64_t>& ports) {
        auto& held = perfPortMap[key];
        // An empty list of ports still creates the entry, so a later giveBack for that key reports
        // true.
        held.insert(held.end(), ports.begin(), ports.end());
    }

    // The ports under `key` back at the end of the pool; false when none
    // are recorded.
    bool giveBack(const std::string& key) {
        auto it = perfPortMap.find(key);
        if (it == perfPortMap.end()) return false;
        // The ports must be copied out before the entry is erased, since erasing it destroys the
        // list. With 3 and 4 free and 1 and 2 held, the pool becomes 3, 4, 1, 2.
        pool.insert(pool.end(), it->second.begin(), it->second.end());
        perfPortMap.erase(it);
        return true;
    }

    // Only sends the signal. The entries and ports are cleared later, when each tool's end block
    // runs.
    void killAll() {
        for (auto* map : {&perfClientTaskMap, &perfServerTaskMap})
            for (auto& [key, task] : *map)
                if (task) task->sendSignal(SIGKILL);
    }

    // On the queue: a chunk of running output as a progress record.
    void progress(const prim::Ref<prim::UUID>& uuid, const WBPerfConfigurationRef& configuration, double start,
                  const std::optional<std::string>& out, const std::optional<std::string>& err) {
        if (!out) return;
        // A chunk that the parser makes nothing of produces no update, so there can be fewer
        // callbacks than chunks.
        auto update = WBPerfUpdateParseUpdateOutputConfiguration(*out, configuration.get());
        if (!update) return;
        update->setStart(start);
        update->setUpdate(WBTimeIntervalSinceReferenceDate());
        update->setStandardOut(dataOf(*out));
        if (err) update->setStandardErr(dataOf(*err));
        update->setConfiguration(configuration);
        // The callback is fetched anew for each update, so one that is set or cleared during a run
        // counts from the next chunk on.
        if (auto callback = updated.get()) callback(uuid, update);
    }

    static void answerOnce(WBErrorReply& pending, const WBError& error) {
        // The slot is emptied before the reply is called. Whoever comes second, the listening
        // check or the server's end, finds it empty and does nothing.
        if (auto reply = std::exchange(pending, nullptr)) reply(error);
    }

    // On the queue: answers once `port` is listened on, looking every 20 ms
    // for `checksLeft` more times; then answers as before the wait, so a
    // server that never listens is still answered. Nothing once answered.
    void answerWhenListening(uint16_t port, std::shared_ptr<WBErrorReply> pending, int checksLeft) {
        // If the server ended during the wait, its end block has already answered, and this stops
        // the remaining looks.
        if (!*pending) return;
        // Starting from 250, the port is looked at for the values 250 down to 1, and at 0 the
        // reply goes without a look. That is at least 250 waits of 20 ms, about 5 seconds.
        if (checksLeft <= 0 || net::isListeningOnTcpPort(port)) return answerOnce(*pending, nullptr);
        // The timer holds Core weakly, so a pending look does not prolong its life. If Core is
        // gone, the chain of looks simply stops.
        std::weak_ptr<Core> weak = weak_from_this();
        queue.queue()->asyncAfter(std::chrono::milliseconds(20), [weak, port, pending, checksLeft] {
            if (auto self = weak.lock()) self->answerWhenListening(port, pending, checksLeft - 1);
        });
    }

    // Starts the tool; `started` and `ended` run on the queue.
    void launch(Role role, std::vector<std::string> arguments, double timeout, prim::Ref<prim::UUID> uuid,
                WBPerfConfigurationRef configuration,
                std::function<void(const WBError&)> started,
                std::function<void(const WBError&, const std::string&, const std::string&, double)> ended) {
        // Taken before the tool is launched and passed on to the updates and the final result, so
        // all records of a run carry the same start.
        const double start = WBTimeIntervalSinceReferenceDate();
        const char* what = role == Role::Client ? "client" : "server";
        std::weak_ptr<Core> weak = weak_from_this();
        // Each block hops to the manager's queue before it touches state.
        auto onQueue = [weak](std::function<void(Core&)> work) {
            // Once Core is gone the work is dropped, so neither started nor ended is called and
            // the run's reply is not made.
            auto self = weak.lock();
            if (!self) return;
            self->queue.queue()->async([self, work = std::move(work)] { work(*self); });
        };
        // The callbacks are requested on a global queue, so a chatty tool doesn't tie up the
        // manager's queue beyond the short blocks sent to it.
        runTaskWithLaunchPathArgumentsTimeoutQueueStartBlockUpdateBlockEndBlock(
            toolPath, arguments, timeout, dispatch::Queue::global(),
            [=](const WBTaskPtr& task, const WBError& error) {
                onQueue([=](Core& core) {
                    // A failed start records no task, so a cancel finds nothing. The ports stay
                    // under the UUID until the end block or relinquishPortsWithUUID returns them.
                    if (error) {
                        WB_LOG("iperf %s failure error=%s config=%s", what, describe(error).c_str(),
                               describe(configuration).c_str());
                    } else {
                        WB_LOG("iperf %s started id=%s config=%s", what, describe(uuid).c_str(),
                               describe(configuration).c_str());
                        // Must be handled before the run's end block, which erases the entry; the
                        // other way round a finished task would stay in the map. The hops keep the
                        // order in which the callbacks were made.
                        core.tasks(role)[keyOf(uuid)] = task;
                    }
                    started(error);
                });
            },
            [=](const WBTaskPtr&, const std::optional<std::string>& out, const std::optional<std::string>& err) {
                onQueue([=](Core& core) { core.progress(uuid, configuration, start, out, err); });
            },
            [=](const WBTaskPtr&, const WBError& error, const std::string& out, const std::string& err) {
                onQueue([=](Core& core) {
                    WB_LOG("iperf %s completed id=%s error=%s", what, describe(uuid).c_str(),
                           describe(error).c_str());
                    // Entry and ports are released before ended is called, so whoever reacts to
                    // the reply finds the run gone and its ports free.
                    core.tasks(role).erase(keyOf(uuid));
                    // Returns everything held under the UUID, not just the port this run used. A
                    // false answer is ignored, as the ports may have been relinquished earlier.
                    core.giveBack(keyOf(uuid));
                    ended(error, out, err, start);
                });
            });
    }

    void cancel(Role role, const prim::Ref<prim::UUID>& uuid, const WBErrorReply& reply) {
        auto& map = tasks(role);
        auto it = map.find(keyOf(uuid));
        // Also the answer for a run whose start has not been handled yet, since its task is not in
        // the map.
        if (it == map.end()) {
            if (reply) reply(WBMakeError(1));
            return;
        }
        // The entry stays until the tool's end is reported.
        if (it->second) it->second->sendSignal(SIGKILL);
        // Success means the signal step was reached, not that the tool has ended. The run's own
        // reply still comes from its end block.
        if (reply) reply(nullptr);
    }
};

std::unique_ptr<WBPerfManager> WBPerfManager::init(std::string toolPath) {
    auto core = std::make_shared<Core>(std::move(toolPath));
    // Every operation depends on the queue, so without one no manager is handed out and callers
    // must check for null.
    if (!core->queue.queue()) return nullptr;
    return std::unique_ptr<WBPerfManager>(new WBPerfManager(std::move(core)));
}

WBPerfManager::WBPerfManager(std::shared_ptr<Core> core) : core_(std::move(core)) {}

// The raw pointer suffices because onQueue finishes the block before it returns, as the getters
// below also rely on. The killed tools' end blocks hold Core weakly, so their runs may get no
// reply.
WBPerfManager::~WBPerfManager() {
    // No tool outlives its manager.
    core_->queue.onQueue([core = core_.get()] { core->killAll(); });
    core_->queue.drain();
}

void WBPerfManager::setUpdatedPerfCallback(WBUpdatedPerfCallback callback) { core_->updated.set(std::move(callback)); }
WBUpdatedPerfCallback WBPerfManager::updatedPerfCallback() const { return core_->updated.get(); }

std::vector<int64_t> WBPerfManager::availablePorts() const {
    std::vector<int64_t> out;
    // A copy in pool order, correct at the moment it is taken. Another caller may reserve a port
    // right afterwards, so only the reserve methods secure one.
    core_->queue.onQueue([&] { out.assign(core_->pool.begin(), core_->pool.end()); });
    return out;
}

// A cancelled client is still counted until its end has been handled.
size_t WBPerfManager::runningClients() const {
    size_t n = 0;
    core_->queue.onQueue([&] { n = core_->perfClientTaskMap.size(); });
    return n;
}

size_t WBPerfManager::runningServers() const {
    size_t n = 0;
    core_->queue.onQueue([&] { n = core_->perfServerTaskMap.size(); });
    return n;
}

void WBPerfManager::reserveMatchingAvailablePort(std::vector<int64_t> offered, prim::Ref<prim::UUID> uuid,
                                                 WBPortReply reply) {
    core_->queue.queue()->async([core = core_, offered = std::move(offered), uuid = std::move(uuid),
                                 reply = std::move(reply)] {
        // The last offered port that is in the pool.
        std::optional<int64_t> chosen;
        // There is no early exit, so later matches win: with 1, 2 and 3 free, an offer of 3, 1, 9
        // chooses 1.
        for (int64_t port : offered)
            if (std::find(core->pool.begin(), core->pool.end(), port) != core->pool.end()) chosen = port;
        if (!chosen) {
            if (reply) reply(WBMakeError(kWBErrorNoPorts), std::nullopt);
            return;
        }
        // The port is surely still there: the search and the removal run in one block on the
        // queue, so no other reservation comes between them.
        core->pool.erase(std::find(core->pool.begin(), core->pool.end(), *chosen));
        core->hold(keyOf(uuid), {*chosen});
        if (reply) reply(nullptr, chosen);
    });
}

void WBPerfManager::reserveAvailablePorts(int64_t count, prim::Ref<prim::UUID> uuid, WBPortsReply reply) {
    core_->queue.queue()->async([core = core_, count, uuid = std::move(uuid), reply = std::move(reply)] {
        // A negative count becomes 0, and a count above what is free becomes what is left: asking
        // for 5 with 3 free gives 3. No error is reported for this, so the caller has to look at
        // how many ports came back.
        const size_t n = std::min(size_t(std::max<int64_t>(count, 0)), core->pool.size());
        std::vector<int64_t> taken(core->pool.begin(), core->pool.begin() + long(n));
        core->pool.erase(core->pool.begin(), core->pool.begin() + long(n));
        // The ports are recorded before the list is moved into the reply, because the move would
        // leave nothing to record.
        core->hold(keyOf(uuid), taken);
        if (reply) reply(nullptr, std::move(taken));
    });
}

void WBPerfManager::relinquishPortsWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) {
    core_->queue.queue()->async([core = core_, uuid = std::move(uuid), reply = std::move(reply)] {
        // Only gives the ports back; a tool running under the UUID is not stopped. Error 1 means
        // nothing was held, for example because the run's end had already returned the ports.
        const bool had = core->giveBack(keyOf(uuid));
        if (reply) reply(had ? nullptr : WBMakeError(1));
    });
}

void WBPerfManager::runPerfClientWithConfiguration(WBPerfConfigurationRef configuration, std::string address,
                                                   int64_t port, prim::Ref<prim::UUID> uuid,
                                                   WBPerfClientReply reply) {
    core_->queue.queue()->async([core = core_, configuration = orDefault(std::move(configuration)),
                                 address = std::move(address), port, uuid = std::move(uuid),
                                 reply = std::move(reply)] {
        auto arguments = WBPerfClientArguments(*configuration, address, port);
        core->launch(
            Role::Client, std::move(arguments), 0, uuid, configuration,
            [reply](const WBError& error) {
                // A started client answers when it ends.
                if (error && reply) reply(error, nullptr);
            },
            [reply, configuration](const WBError& error, const std::string& out, const std::string& err,
                                   double start) {
                // The output is parsed even when the run ended with an error, so the reply can
                // carry both an error and a result. If nothing can be parsed, the result is null.
                auto result = WBPerfResultParseCompletedOutputConfiguration(out, configuration.get());
                if (result) {
                    result->setStart(start);
                    result->setEnd(WBTimeIntervalSinceReferenceDate());
                    result->setStandardOut(dataOf(out));
                    result->setStandardErr(dataOf(err));
                    result->setConfiguration(configuration);
                }
                if (reply) reply(error, result);
            });
    });
}

void WBPerfManager::cancelPerfClientWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) {
    core_->queue.queue()->async(
        [core = core_, uuid = std::move(uuid), reply = std::move(reply)] { core->cancel(Role::Client, uuid, reply); });
}

void WBPerfManager::runPerfServerWithConfiguration(WBPerfConfigurationRef configuration, int64_t port,
                                                   prim::Ref<prim::UUID> uuid, WBErrorReply reply) {
    core_->queue.queue()->async([core = core_, configuration = orDefault(std::move(configuration)), port,
                                 uuid = std::move(uuid), reply = std::move(reply)] {
        auto arguments = WBPerfServerArguments(*configuration, port);
        // The one reply goes once the server takes connections on its port:
        // the peer starts its client on it at once, and a tool that is
        // launched but not yet listening refuses that client. A server that
        // fails or ends first is answered then.
        auto pending = std::make_shared<WBErrorReply>(reply);
        std::weak_ptr<Core> weak = core;
        core->launch(
            Role::Server, std::move(arguments), WBPerfServerTimeout(*configuration), uuid, configuration,
            [pending, weak, port](const WBError& error) {
                auto self = weak.lock();
                // A port outside 1 to 65535 can't be checked, since the cast to 16 bits would
                // change it: 65536 would become 0. Such a run is answered at once, as is a failed
                // start.
                if (error || !self || port <= 0 || port > 0xFFFF) return Core::answerOnce(*pending, error);
                self->answerWhenListening(uint16_t(port), pending, kServerListenChecks);
            },
            // The server's own output is not read at its end.
            [pending](const WBError& error, const std::string&, const std::string&, double) {
                // Does nothing if the start was already answered, so an error late in the server's
                // run does not reach the caller through this reply.
                Core::answerOnce(*pending, error);
            });
    });
}

void WBPerfManager::cancelPerfServerWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) {
    core_->queue.queue()->async(
        [core = core_, uuid = std::move(uuid), reply = std::move(reply)] { core->cancel(Role::Server, uuid, reply); });
}

void WBPerfManager::teardownAndNotify(std::function<void()> done) {
    // The maps keep their entries until the tools' ends are reported.
    core_->queue.queue()->async([core = core_, done = std::move(done)] {
        // done is called once the signals are sent, without waiting for the tools to end. The
        // manager is not closed by this: runs requested afterwards still start.
        core->killAll();
        if (done) done();
    });
}

} // namespace tessel::brisance
