// brisancetool: a test program over the diagnostics client connection.
//   brisancetool monitor [--count N] ID...   subscribe to the event ids and print
//                                           each event as it arrives (its local
//                                           time and its info as key = value
//                                           pairs), until N events came or
//                                           SIGINT/SIGTERM
//   brisancetool unsubscribe ID...           unsubscribe from the event ids (the
//                                           daemon keeps subscriptions per
//                                           connection: a monitor unsubscribes
//                                           its own when it ends)
//   brisancetool status                      SSID, BSSID, channel, RSSI (or "not
//                                           associated") and IPv4 addresses of
//                                           the current snapshot
//   brisancetool cancel UUID                 cancel the request with that UUID
//   brisancetool diagnostics [ID...]         run the tests (none given: the
//                                           daemon's default tests), print
//                                           the request's UUID, each test's
//                                           progress and the results
//   brisancetool logs [--compress] ID...     collect the log items (request
//                                           11), print the request's UUID,
//                                           each item's progress, the
//                                           receipts and the output's path
// Needs the "com.corvex.wifibrisance" entitlement for its path in the
// root's entitlement policy. Exit status 0 on success, 1 when the daemon
// cannot be reached or answers with an error (or, for a monitor, goes
// away), 2 for bad usage.
#include <signal.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "wifi/diagd/client/tools/brisancetool_args.h"
#include "wifi/diagd/client/wb_client.h"
#include "wifi/diagd/engine/wb_model_object.h"

using namespace tessel;
using namespace tessel::brisance;
using prim::Ref;

namespace {

constexpr auto kAnswerTimeout = std::chrono::seconds(60);

int fail(const std::string& message) {
    std::fprintf(stderr, "brisancetool: %s\n", message.c_str());
    return 1;
}

std::string describe(const Ref<prim::Error>& e) {
    // The transport's own errors, in words for the person who ran the tool.
    if (e->is(hopwire::kInterfaceErrorDomain, hopwire::kInterfaceConnectionInterrupted) ||
        e->is(hopwire::kInterfaceErrorDomain, hopwire::kInterfaceConnectionInvalid))
        return "brisanced closed the connection without answering (it refuses a client without the " +
               std::string(kWBEntitlement) + " entitlement) (" + e->domain() + " " + std::to_string(e->code()) + ")";
    return e->message() + " (" + e->domain() + " " + std::to_string(e->code()) + ")";
}

std::string joined(const std::vector<int64_t>& ids) {
    std::string out;
    for (int64_t id : ids) out += (out.empty() ? "" : " ") + std::to_string(id);
    return out;
}

// One answer the main thread waits for.
template <typename T>
class Awaited {
public:
    void set(T value) {
        std::lock_guard lock(mu_);
        if (!value_) value_ = std::move(value);
        cv_.notify_all();
    }
    std::optional<T> wait(std::chrono::seconds timeout) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, timeout, [&] { return value_.has_value(); });
        return value_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<T> value_;
};

// The last progress report of a run (no next test or item) may come after
// the reply: the results are printed once it came, so that every report is
// printed first.
class LastReport {
public:
    void mark() {
        std::lock_guard lock(mu_);
        came_ = true;
        cv_.notify_all();
    }
    void wait(std::chrono::seconds timeout) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, timeout, [&] { return came_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool came_ = false;
};

// Sends a request whose reply carries only an error; 0 when it answered none.
int errorRequest(const char* what, const std::function<void(WBClient::ErrorReply)>& send) {
    auto answer = std::make_shared<Awaited<Ref<prim::Error>>>();
    send([answer](Ref<prim::Error> e) { answer->set(std::move(e)); });
    auto got = answer->wait(kAnswerTimeout);
    if (!got) return fail(std::string(what) + ": no answer from brisanced");
    if (*got) return fail(std::string(what) + ": " + describe(*got));
    return 0;
}

std::string text(const std::optional<std::string>& v) { return v ? *v : "-"; }
std::string text(const std::optional<int64_t>& v) { return v ? std::to_string(*v) : "-"; }
std::string addresses(const Ref<prim::Array>& a) {
    std::string out;
    for (size_t i = 0; a && i < a->size(); ++i)
        if (auto s = a->get<prim::String>(i)) out += (out.empty() ? "" : ", ") + s->value();
    return out.empty() ? "none" : out;
}

// A moment in seconds since 2001-01-01 UTC, as local time.
std::string localTime(double secondsSinceReferenceDate) {
    const auto unix = static_cast<time_t>(std::floor(secondsSinceReferenceDate + prim::Date::kReferenceToUnix));
    tm local{};
    if (!::localtime_r(&unix, &local)) return std::to_string(secondsSinceReferenceDate);
    char out[32];
    return std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &local) ? out : std::to_string(secondsSinceReferenceDate);
}

std::string valueText(const prim::Value* value);

// Members named "timestamp" hold a moment as a number, like the event's own.
std::string pairsText(const prim::Dictionary& d) {
    std::string out;
    for (const auto& k : d.keys()) {
        const std::string key = k->description();
        auto value = d.get(*k);
        auto number = prim::cast<prim::Number>(value);
        const bool moment = number && (key == "timestamp" || key == "Timestamp");
        out += (out.empty() ? "" : ", ") + key + " = " +
               (moment ? localTime(number->doubleValue()) : valueText(value.get()));
    }
    return out;
}

// A value of an event, on one line: scalars as they are, byte blocks by
// their size, containers and the daemon's model objects with their
// members.
std::string valueText(const prim::Value* value) {
    if (!value) return "-";
    if (auto* model = dynamic_cast<const WBModelObject*>(value)) return "{" + pairsText(model->properties()) + "}";
    if (auto* d = dynamic_cast<const prim::Dictionary*>(value)) return "{" + pairsText(*d) + "}";
    if (auto* a = dynamic_cast<const prim::Array*>(value)) {
        std::string out;
        for (const auto& v : *a) out += (out.empty() ? "" : ", ") + valueText(v.get());
        return "[" + out + "]";
    }
    if (auto* data = dynamic_cast<const prim::Data*>(value)) return "<" + std::to_string(data->size()) + " bytes>";
    if (auto* date = dynamic_cast<const prim::Date*>(value)) return localTime(date->secondsSinceReferenceDate());
    return value->description();
}

void printEvent(const WBEventRef& event) {
    std::string line = "event " + text(event ? event->eventID() : std::nullopt);
    if (event && event->timestamp()) line += " at " + localTime(*event->timestamp());
    if (auto info = event ? event->info() : nullptr)
        if (auto pairs = pairsText(*info); !pairs.empty()) line += " " + pairs;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int status(WBClient& client) {
    auto answer = std::make_shared<Awaited<std::pair<Ref<prim::Error>, WBStatusRef>>>();
    client.queryStatus(nullptr, [answer](Ref<prim::Error> e, WBStatusRef s) {
        answer->set({std::move(e), std::move(s)});
    });
    auto got = answer->wait(kAnswerTimeout);
    if (!got) return fail("status: no answer from brisanced");
    if (got->first) return fail("status: " + describe(got->first));
    if (!got->second) return fail("status: brisanced answered without a status");
    auto wifi = got->second->wifi();
    if (!wifi) return fail("status: the status has no Wi-Fi part");
    // Off the network the driver still answers a channel, a signal of 0 and
    // a zero BSSID, none of which is a network's.
    const auto bssid = wifi->bssid();
    if (!bssid || bssid->find_first_not_of("0:") == std::string::npos) {
        std::printf("Wi-Fi: not associated\n");
    } else {
        auto channel = wifi->channel();
        std::printf("SSID: %s\n", text(wifi->ssidString()).c_str());
        std::printf("BSSID: %s\n", bssid->c_str());
        std::printf("channel: %s\n", text(channel ? channel->channel() : std::nullopt).c_str());
        std::printf("RSSI: %s\n", text(wifi->rssi()).c_str());
    }
    std::printf("IPv4 addresses: %s\n", addresses(wifi->ipv4Addresses()).c_str());
    if (auto network = got->second->network())
        std::printf("primary IPv4 addresses: %s\n", addresses(network->primaryIPv4Addresses()).c_str());
    return 0;
}

int monitor(const tool::Monitor& m) {
    struct Seen {
        std::mutex mu;
        std::condition_variable cv;
        uint64_t events = 0;
        bool stop = false;
        // The daemon went away or the connection ended: the subscriptions
        // went with it.
        bool ended = false;
    };
    auto seen = std::make_shared<Seen>();
    WBClientDelegate delegate;
    // Events of one refresh arrive together: past the count, the rest are
    // not printed.
    delegate.receivedEvent = [seen, count = m.count](WBEventRef event) {
        std::lock_guard lock(seen->mu);
        if (seen->stop || (count && seen->events >= *count)) return;
        printEvent(event);
        ++seen->events;
        seen->cv.notify_all();
    };
    auto ended = [seen] {
        std::lock_guard lock(seen->mu);
        seen->ended = true;
        seen->cv.notify_all();
    };
    delegate.interrupted = ended;
    delegate.invalidated = ended;
    auto queue = dispatch::Queue::create("brisancetool");
    WBClient client(std::move(delegate), kWBServiceName, queue);

    std::vector<dispatch::SourcePtr> signals;
    for (int signo : {SIGINT, SIGTERM}) {
        auto s = dispatch::Source::createSignal(signo, queue);
        s->setEventHandler([seen] {
            std::lock_guard lock(seen->mu);
            seen->stop = true;
            seen->cv.notify_all();
        });
        s->activate();
        signals.push_back(std::move(s));
    }

    int rc = errorRequest("monitor", [&](auto reply) { client.startMonitoringEvents(m.eventIDs, reply); });
    if (rc != 0) return rc;
    std::printf("subscribed %s\n", joined(m.eventIDs).c_str());
    std::fflush(stdout);

    bool lost;
    {
        std::unique_lock lock(seen->mu);
        seen->cv.wait(lock, [&] { return seen->stop || seen->ended || (m.count && seen->events >= *m.count); });
        lost = seen->ended && !seen->stop && !(m.count && seen->events >= *m.count);
    }
    for (auto& s : signals) s->cancel();
    if (lost) return fail("monitor: brisanced went away, and its subscriptions with it");
    rc = errorRequest("monitor", [&](auto reply) { client.stopMonitoringEvents(m.eventIDs, reply); });
    // Events of the last refresh may still be on their way: the connection
    // is ended and its end awaited here, so that nothing of it still runs on
    // the client's queue while the process exits.
    client.invalidate();
    std::unique_lock lock(seen->mu);
    seen->cv.wait_for(lock, kAnswerTimeout, [&] { return seen->ended; });
    return rc;
}

std::string verdict(const prim::Ref<WBDiagnosticsTestResult>& r) {
    return std::string(r->didPass() ? "passed" : "failed") + " result " + text(r->result());
}

int diagnostics(const tool::Diagnostics& d) {
    auto uuid = prim::UUID::random();
    auto progress = std::make_shared<LastReport>();
    WBClientDelegate delegate;
    delegate.completedDiagnosticsTest = [uuid, progress](prim::Ref<WBDiagnosticsTestResult> result,
                                                         prim::Ref<WBDiagnosticsTestRequest> next, prim::Ref<WBPeer>,
                                                         double completed, prim::Ref<prim::UUID> of) {
        if (!of || !of->isEqual(*uuid)) return;
        std::string line = "progress " + std::to_string(completed);
        if (result) line += " test " + text(result->testID()) + " " + verdict(result);
        line += " next " + text(next ? next->testID() : std::nullopt);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        if (!next && completed > 0) progress->mark();
    };
    auto queue = dispatch::Queue::create("brisancetool");
    WBClient client(std::move(delegate), kWBServiceName, queue);
    std::optional<std::vector<prim::Ref<WBDiagnosticsTestRequest>>> tests;
    if (d.testIDs) {
        tests.emplace();
        for (int64_t id : *d.testIDs) {
            auto t = WBDiagnosticsTestRequest::make();
            t->setTestID(id);
            tests->push_back(std::move(t));
        }
    }
    std::printf("uuid %s\n", uuid->string().c_str());
    std::fflush(stdout);
    using Answer = std::pair<Ref<prim::Error>, std::vector<prim::Ref<WBDiagnosticsTestResult>>>;
    auto answer = std::make_shared<Awaited<Answer>>();
    client.runDiagnosticsTests(tests, nullptr, uuid, [answer](Ref<prim::Error> e, auto results) {
        answer->set({std::move(e), std::move(results)});
    });
    // A run of the default tests takes minutes: no time limit of our own.
    auto got = answer->wait(std::chrono::hours(24));
    int rc = 0;
    if (!got) {
        rc = fail("diagnostics: no answer from brisanced");
    } else if (got->first) {
        rc = fail("diagnostics: " + describe(got->first));
    } else {
        if (!tests || !tests->empty()) progress->wait(std::chrono::seconds(10));
        for (const auto& r : got->second)
            if (r) std::printf("result %s %s\n", text(r->testID()).c_str(), verdict(r).c_str());
        std::printf("results %zu\n", got->second.size());
    }
    // Nothing of the client may still run when it goes.
    queue->sync([] {});
    return rc;
}

std::string itemText(const prim::Ref<WBLogItemRequest>& item) { return text(item ? item->itemID() : std::nullopt); }

std::string filesOf(const prim::Ref<WBLogItemReceipt>& receipt) {
    std::string out;
    auto urls = receipt ? receipt->relativeURLs() : nullptr;
    for (size_t i = 0; urls && i < urls->size(); ++i)
        if (auto url = urls->get<gnd::GndURLValue>(i)) out += " " + url->text();
    return out;
}

int logs(const tool::Logs& l) {
    auto uuid = prim::UUID::random();
    auto progress = std::make_shared<LastReport>();
    WBClientDelegate delegate;
    delegate.collectedLogItem = [uuid, progress](prim::Ref<WBLogItemReceipt> receipt,
                                                 prim::Ref<WBLogItemRequest> next, prim::Ref<WBPeer>,
                                                 double completed, prim::Ref<prim::UUID> of) {
        if (!of || !of->isEqual(*uuid)) return;
        std::string line = "progress " + std::to_string(completed);
        if (receipt) line += " item " + itemText(receipt->request()) + " files" + filesOf(receipt);
        line += " next " + itemText(next);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        if (!next && completed > 0) progress->mark();
    };
    auto queue = dispatch::Queue::create("brisancetool");
    WBClient client(std::move(delegate), kWBServiceName, queue);
    std::vector<prim::Ref<WBLogItemRequest>> items;
    for (int64_t id : l.itemIDs) {
        auto item = WBLogItemRequest::make();
        item->setItemID(id);
        item->setUuid(prim::UUID::random());
        items.push_back(std::move(item));
    }
    std::printf("uuid %s\n", uuid->string().c_str());
    std::fflush(stdout);
    struct Answer {
        Ref<prim::Error> error;
        std::vector<prim::Ref<WBLogItemReceipt>> receipts;
        Ref<gnd::GndURLValue> url;
    };
    auto answer = std::make_shared<Awaited<Answer>>();
    client.collectLogItems(items, l.compress, nullptr, uuid, [answer](Ref<prim::Error> e, auto receipts, auto url) {
        answer->set({std::move(e), std::move(receipts), std::move(url)});
    });
    // A preset's items take minutes: no time limit of our own.
    auto got = answer->wait(std::chrono::hours(24));
    int rc = 0;
    if (!got) {
        rc = fail("logs: no answer from brisanced");
    } else if (got->error) {
        rc = fail("logs: " + describe(got->error));
    } else {
        progress->wait(std::chrono::seconds(10));
        for (const auto& r : got->receipts)
            if (r) std::printf("receipt %s files%s\n", itemText(r->request()).c_str(), filesOf(r).c_str());
        std::printf("receipts %zu\n", got->receipts.size());
        std::printf("output %s\n", got->url ? got->url->path().c_str() : "-");
    }
    queue->sync([] {});
    return rc;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = tool::parseCommandLine(args);
    if (auto* e = std::get_if<tool::UsageError>(&parsed)) {
        std::fprintf(stderr, "brisancetool: %s\n%s", e->message.c_str(), tool::kUsage);
        return 2;
    }
    const auto& command = std::get<tool::Command>(parsed);
    if (std::holds_alternative<tool::Help>(command)) {
        std::fputs(tool::kUsage, stdout);
        return 0;
    }
    if (auto* m = std::get_if<tool::Monitor>(&command)) return monitor(*m);
    if (auto* d = std::get_if<tool::Diagnostics>(&command)) return diagnostics(*d);
    if (auto* l = std::get_if<tool::Logs>(&command)) return logs(*l);

    WBClient client;
    if (std::holds_alternative<tool::Status>(command)) return status(client);
    if (auto* u = std::get_if<tool::Unsubscribe>(&command)) {
        int rc = errorRequest("unsubscribe", [&](auto reply) { client.stopMonitoringEvents(u->eventIDs, reply); });
        if (rc == 0) std::printf("unsubscribed %s\n", joined(u->eventIDs).c_str());
        return rc;
    }
    const auto& c = std::get<tool::Cancel>(command);
    int rc = errorRequest("cancel", [&](auto reply) { client.cancelRequest(c.uuid, reply); });
    if (rc == 0) std::printf("cancelled %s\n", c.uuid->string().c_str());
    return rc;
}
