// The other process of the Hopwire tests.
//
//   hopwire_test_peer service <name>       serves <name>; writes its pid to
//                                          var/run/<name>.ready once listening
//   hopwire_test_peer client <name> <op>   sends {"op": <op>, "pid": <own pid>,
//                                          "claimedPid": 1}, waits for the
//                                          reply, exits 0 when it came
//
// Requests of the service (key "op"):
//   echo      reply {"args": <args>}
//   identify  reply {"pid", "peerPid", "peerUid"} (its own pid, the client as it sees it)
//   stream    sends "count" one-way messages {"seq": i}, then replies {"done": true}
//   note      one-way; remembers "seq" for this connection
//   report    reply {"seqs": [the remembered seqs, in arrival order]}
//   silent    never replies
//   delayed   replies {"late": true} after "ms" milliseconds
//   readFd    reply {"text": everything read from the descriptor "fd"}
//   makeFd    reply {"fd": read end of a pipe holding "text"}
//   exit      ends the process at once, without a reply
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/hopwire.h"

using namespace tessel;
using namespace tessel::hopwire;

namespace {

std::map<Connection*, std::vector<int64_t>> g_notes; // main queue only

void handle(Connection* c, const Ref<Dictionary>& msg) {
    std::string op = msg->getString("op") ? msg->getString("op") : "";
    auto reply = msg->createReply();
    if (op == "echo") {
        reply->set("args", msg->get("args"));
    } else if (op == "identify") {
        reply->setInt64("pid", ::getpid());
        reply->setInt64("peerPid", c->peerPid());
        reply->setInt64("peerUid", c->peerUid());
    } else if (op == "stream") {
        int64_t n = msg->getInt64("count");
        for (int64_t i = 0; i < n; ++i) c->send(dict({{"seq", i}}));
        reply->setBool("done", true);
    } else if (op == "note") {
        g_notes[c].push_back(msg->getInt64("seq"));
    } else if (op == "report") {
        auto seqs = Array::make();
        for (int64_t s : g_notes[c]) seqs->append(s);
        reply->set("seqs", seqs);
    } else if (op == "silent") {
        return;
    } else if (op == "delayed") {
        dispatch::Queue::main()->asyncAfter(std::chrono::milliseconds(msg->getInt64("ms")), [reply] {
            reply->setBool("late", true);
            if (auto to = reply->remoteConnection()) to->send(reply);
        });
        return;
    } else if (op == "readFd") {
        UniqueFd fd = msg->dupFd("fd");
        std::string text;
        char buf[4096];
        ssize_t n;
        while (fd && (n = ::read(fd.get(), buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        reply->setString("text", text);
    } else if (op == "makeFd") {
        int p[2];
        if (::pipe(p) != 0) return;
        const char* text = msg->getString("text") ? msg->getString("text") : "";
        ssize_t w = ::write(p[1], text, std::strlen(text));
        (void)w;
        ::close(p[1]);
        reply->setFd("fd", p[0]);
        ::close(p[0]);
    } else if (op == "exit") {
        ::_exit(0);
    }
    if (reply) c->send(reply);
}

int serve(const std::string& name) {
    auto listener = Listener::create(name, dispatch::Queue::main());
    if (!listener) return 4;
    listener->setEventHandler([](const ListenerEvent& e) {
        if (!e.connection) return;
        Connection* c = e.connection.get();
        c->setEventHandler([c](const Ref<Object>& event) {
            if (auto msg = prim::cast<Dictionary>(event))
                handle(c, msg);
            else if (isError(event, Error::kConnectionInvalid))
                g_notes.erase(c);
        });
        c->resume();
    });
    listener->resume();
    std::ofstream(paths::runDir() / (name + ".ready")) << ::getpid() << "\n";
    dispatch::runMain();
}

int client(const std::string& name, const std::string& op) {
    auto c = Connection::createForService(name, dispatch::Queue::global());
    c->setEventHandler([](const Ref<Object>&) {});
    c->resume();
    auto reply = c->sendWithReplySync(dict({{"op", op}, {"pid", ::getpid()}, {"claimedPid", 1}}),
                                      std::chrono::seconds(60));
    c->cancel();
    return prim::cast<Dictionary>(reply) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // A test that ended (or crashed) removes its root; nobody needs us then.
    std::thread([root = paths::root()] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            std::error_code ec;
            if (!std::filesystem::exists(root, ec)) ::_exit(0);
        }
    }).detach();
    if (argc >= 3 && std::strcmp(argv[1], "service") == 0) return serve(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "client") == 0) return client(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s service <name> | client <name> <op>\n", argv[0]);
    return 2;
}
