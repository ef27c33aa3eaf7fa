// The diagnostics application "com.corvex.Diagnostics" as the tests and the
// diagnostics mode's main road run it: it asks the shell's service for a
// remote alert, waits for the button the user taps and asks the shell to
// leave the diagnostics mode. What it may call comes from its executable's
// entitlements in the policy file.
//
//   gantry_diagnostics_app [--identifier ID] [--title T] [--message M]
//                          [--action TITLE]... [--create-timeout N]
//                          [--wait-timeout S] [--wait ID] [--no-alert]
//                          [--no-exit] [--write-requests DIR]
//                          [--run-test ID]
//
// Without arguments: the alert "com.corvex.Diagnostics.done" with one
// button, "Done", a wait without time-out, then exitGantry.
// --run-test first asks brisanced to run that diagnostics test on this
// device, and the alert's message is its outcome ("Wi-Fi Link: passed
// on TesselHome"); the alert also comes when the test cannot run, and
// says why.
// It reports each step on its standard output, one line each:
//   test <id> passed | test <id> failed | test <id> error <code>
//   presented YES | presented NO | create failed <code>
//   response <index> | response none | wait failed <code>
//   exit sent
// Exit status 0 when every step it was asked for was answered, else 1.
// --write-requests writes each request as the frame the service receives
// (the seeds of the remote-alert fuzz target).
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "diagmode/shell/gnt_service_protocols.h"
#include "platform/dispatch/dispatch.h"
#include "platform/gantryservices/gantry_services.h"
#include "platform/gantryservices/gnts_ui_alert.h"
#include "platform/hopwire/interface.h"
#include "platform/hopwire/wire.h"
#include "wifi/diagd/client/wb_client.h"
#include "wifi/diagd/engine/wb_descriptions.h"

namespace {

using namespace tessel;
namespace gs = tessel::gantryservices;

struct Options {
    std::string identifier = "com.corvex.Diagnostics.done";
    std::string title = "Diagnostics";
    std::string message = "The diagnostics have finished.";
    std::vector<std::string> actions;
    uint64_t createTimeout = 0;
    double waitTimeout = 0;
    std::optional<std::string> waitOnly;
    bool alert = true;
    bool exit = true;
    std::optional<std::filesystem::path> requestsDir;
    std::optional<int64_t> testID;
};

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--no-alert") o.alert = false;
        else if (a == "--no-exit") o.exit = false;
        else if ((a == "--identifier" || a == "--title" || a == "--message" || a == "--action" ||
                  a == "--create-timeout" || a == "--wait-timeout" || a == "--wait" || a == "--write-requests" ||
                  a == "--run-test") &&
                 (v = next())) {
            if (a == "--identifier") o.identifier = v;
            else if (a == "--title") o.title = v;
            else if (a == "--message") o.message = v;
            else if (a == "--action") o.actions.push_back(v);
            else if (a == "--create-timeout") o.createTimeout = std::strtoull(v, nullptr, 10);
            else if (a == "--wait-timeout") o.waitTimeout = std::strtod(v, nullptr);
            else if (a == "--wait") o.waitOnly = v;
            else if (a == "--run-test") o.testID = std::strtoll(v, nullptr, 10);
            else o.requestsDir = v;
        } else {
            std::fprintf(stderr, "unknown or incomplete option %s\n", a.c_str());
            return std::nullopt;
        }
    }
    if (o.actions.empty()) o.actions.push_back("Done");
    return o;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// One call and its answer.
struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    hopwire::Arguments reply;
    prim::Ref<prim::Error> error;
};

class Client {
public:
    explicit Client(std::optional<std::filesystem::path> requestsDir) : requestsDir_(std::move(requestsDir)) {
        auto c = hopwire::Connection::createForService(gs::kGantryRemoteServerMachName,
                                                       dispatch::Queue::create("com.corvex.Diagnostics.client"));
        connection_ = hopwire::InterfaceConnection::make(c);
        connection_->setRemoteInterface(gantry::GNTSClientRemoteInterface());
        connection_->resume();
    }
    ~Client() { connection_->invalidate(); }

    // Waits for the answer of a call with a reply.
    std::shared_ptr<Answer> call(const std::string& selector, const hopwire::Arguments& args) {
        record(selector, args, true);
        auto answer = std::make_shared<Answer>();
        auto finish = [answer](hopwire::Arguments reply, prim::Ref<prim::Error> error) {
            std::lock_guard lock(answer->mu);
            answer->done = true;
            answer->reply = std::move(reply);
            answer->error = std::move(error);
            answer->cv.notify_all();
        };
        connection_->invoke(
            selector, args, [finish](hopwire::Arguments r) { finish(std::move(r), nullptr); },
            [finish](prim::Ref<prim::Error> e) { finish({}, e); });
        std::unique_lock lock(answer->mu);
        answer->cv.wait(lock, [&] { return answer->done; });
        return answer;
    }

    void send(const std::string& selector) {
        record(selector, {}, false);
        connection_->invoke(selector, {});
    }

private:
    // The request as the service receives it: the call's selector and its
    // archived arguments, in a Hopwire frame.
    void record(const std::string& selector, const hopwire::Arguments& args, bool wantsReply) {
        if (!requestsDir_) return;
        auto encoded = hopwire::encodeArguments(args);
        if (!encoded) return;
        std::filesystem::create_directories(*requestsDir_);
        auto message = hopwire::Dictionary::make();
        message->setString("sel", selector);
        message->set("args", encoded.value());
        hopwire::wire::Header header;
        header.flags = wantsReply ? hopwire::wire::kWantsReply : 0;
        header.serial = ++serial_;
        std::string name = selector.substr(0, selector.find(':')) + "-" + std::to_string(::getpid()) + "-" +
                           std::to_string(serial_);
        hopwire::wire::writeFrameFile(*requestsDir_ / name, header, *message);
    }

    hopwire::InterfaceConnectionPtr connection_;
    std::optional<std::filesystem::path> requestsDir_;
    uint64_t serial_ = 0;
};

std::string codeOf(const prim::Ref<prim::Error>& e) { return e ? std::to_string(e->code()) : "?"; }

// Runs one diagnostics test through brisanced and answers the alert's
// message: the test's name and outcome, with the network it looked at.
std::string runTest(int64_t testID) {
    using namespace tessel::brisance;
    const std::string name = WBDescriptionForDiagnosticsTestID(testID);
    auto request = WBDiagnosticsTestRequest::make();
    request->setTestID(testID);
    struct Outcome {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        prim::Ref<prim::Error> error;
        prim::Ref<WBDiagnosticsTestResult> result;
    };
    auto outcome = std::make_shared<Outcome>();
    WBClient brisance;
    brisance.runDiagnosticsTests(std::vector{request}, nullptr, prim::UUID::random(),
                                 [outcome](prim::Ref<prim::Error> error, std::vector<prim::Ref<WBDiagnosticsTestResult>> list) {
                                     std::lock_guard lock(outcome->mu);
                                     outcome->error = std::move(error);
                                     if (!list.empty()) outcome->result = list.front();
                                     outcome->done = true;
                                     outcome->cv.notify_all();
                                 });
    std::unique_lock lock(outcome->mu);
    // The test itself is quick; the daemon may first have to start.
    if (!outcome->cv.wait_for(lock, std::chrono::minutes(2), [&] { return outcome->done; })) {
        say("test " + std::to_string(testID) + " error timeout");
        return name + ": no answer from the diagnostics service";
    }
    if (outcome->error || !outcome->result) {
        say("test " + std::to_string(testID) + " error " + codeOf(outcome->error));
        return name + ": could not run (error " + codeOf(outcome->error) + ")";
    }
    const bool passed = outcome->result->didPass();
    say("test " + std::to_string(testID) + (passed ? " passed" : " failed"));
    std::string text = name + (passed ? ": passed" : ": failed");
    auto info = outcome->result->info();
    if (auto network = info ? info->getString("NetworkName") : std::nullopt) text += " on " + *network;
    return text;
}

} // namespace

int main(int argc, char** argv) {
    auto options = parse(argc, argv);
    if (!options) return 2;
    const Options& o = *options;
    Client client(o.requestsDir);
    bool ok = true;
    std::string waitFor = o.waitOnly.value_or(o.identifier);

    if (o.alert && !o.waitOnly) {
        const std::string message = o.testID ? runTest(*o.testID) : o.message;
        auto alert = gs::GNTSUIAlert::make(o.identifier, o.title, message);
        for (const auto& title : o.actions) alert->addAction(gs::GNTSUIAlertAction::make(title, gs::kGNTSUIAlertActionStyleDefault));
        auto created = client.call(gantry::kGNTSCreateAlertSelector,
                                   {alert, prim::Number::fromUInt(o.createTimeout)});
        auto shown = created->reply.empty() ? nullptr : prim::cast<prim::Boolean>(created->reply[0]);
        if (created->error || !shown) {
            say("create failed " + codeOf(created->error));
            ok = false;
        } else {
            say(std::string("presented ") + (shown->value() ? "YES" : "NO"));
            ok = ok && shown->value();
        }
    }
    if ((o.alert && ok) || o.waitOnly) {
        auto waited = client.call(gantry::kGNTSReceiveResponseSelector, {prim::str(waitFor), prim::num(o.waitTimeout)});
        if (waited->error || waited->reply.empty()) {
            say("wait failed " + codeOf(waited->error));
            ok = false;
        } else {
            uint64_t response = gantry::GNTSAlertResponseFromValue(waited->reply[0]);
            say(response == gantry::kGNTSNoAlertResponse ? "response none" : "response " + std::to_string(response));
        }
    }
    if (o.exit) {
        client.send(gantry::kGNTSExitGantrySelector);
        say("exit sent");
    }
    // A one-way call is written at once; what is left in the connection
    // goes out before the process ends.
    return ok ? 0 : 1;
}
