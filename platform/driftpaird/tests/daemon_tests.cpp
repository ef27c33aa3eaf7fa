// driftpaird over real Hopwire: each test starts the daemon (commands on a
// FIFO), talks to it as the daemon's clients do, and ends it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/fd.h"
#include "platform/dispatch/dispatch.h"
#include "platform/driftpaird/service.h"
#include "platform/hopwire/hopwire.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace tessel::driftpaird {
namespace {

using namespace std::chrono_literals;
using hopwire::Dictionary;
using hopwire::Ref;

// The daemon with its command FIFO.
class Daemon {
public:
    // Starts the helper only once the FIFO exists, since the daemon opens the path given by
    // "--input" by itself.
    explicit Daemon(std::vector<std::string> args = {}) {
        static int made = 0;
        // A case in a process of its own shares the root: the pid keeps names apart.
        const auto fifo = testing::testRoot() /
                          ("driftpaird-commands-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Read and write: the open does not wait for the daemon.
        commands_.reset(::open(fifo.c_str(), O_RDWR | O_CLOEXEC));
        args.push_back("--input");
        args.push_back(fifo.string());
        process_.emplace("driftpaird", std::move(args));
    }
    // The newline completes the command, as the daemon reads whole lines. True means only that the
    // line was written; to know that it was carried out, wait for its output with saw().
    bool command(const std::string& line) {
        const std::string text = line + "\n";
        return ::write(commands_.get(), text.data(), text.size()) == ssize_t(text.size());
    }
    // Reads lines up to `line` (true) or the end of the output (false).
    bool saw(const std::string& line) { return process_->waitForLine(line); }
    // Returns -1 if the output ends without "done", so a comparison with 0 fails for a daemon that
    // broke off as well as for one that exits with an error.
    int finish() {
        command("quit");
        const bool done = saw("done");
        return done ? process_->wait(20s) : -1;
    }

private:
    // Held open for the object's whole life: a FIFO without a writer reads as end of file, which
    // would end the daemon's command loop. Members are destroyed in reverse order, so this closes
    // after process_ is gone.
    UniqueFd commands_;
    std::optional<testing::HelperProcess> process_;
};

// A client connection that keeps the events it hears.
class Client {
public:
    // The handler runs on queue_ while the test reads from its own thread, so events_ is touched
    // only under mu_. Objects that are not dictionaries, or have no "kMsgId", are dropped and do
    // not count as events.
    Client() {
        connection_ = hopwire::Connection::createForService(kServiceName, queue_);
        connection_->setEventHandler([this](const Ref<hopwire::Object>& event) {
            auto m = prim::cast<Dictionary>(event);
            if (!m || !m->getString("kMsgId")) return;
            std::lock_guard<std::mutex> lock(mu_);
            events_.push_back(m);
        });
        connection_->resume();
    }
    // The handler holds `this`. After the cancel, the empty sync waits for work already on the
    // queue, so that no handler runs while the members are being destroyed.
    ~Client() {
        connection_->cancel();
        queue_->sync([] {});
    }
    // Passing null for `args` sends a message without "kMsgArgs"; the default is an empty
    // dictionary.
    void send(const char* name, Ref<Dictionary> args = Dictionary::make()) {
        auto m = Dictionary::make();
        m->setString("kMsgId", name);
        if (args) m->set("kMsgArgs", args);
        ASSERT_TRUE(connection_->send(m));
    }
    // The arguments of the next event named `name` not yet taken; null
    // when none came in time.
    Ref<Dictionary> next(const std::string& name) {
        Ref<Dictionary> found;
        testing::waitFor([&] {
            std::lock_guard<std::mutex> lock(mu_);
            // Events passed over on the way to a match are given up too. With A and B heard,
            // next("B") sets taken_ to 2, and a later next("A") does not find the earlier A. Ask
            // for events in the order they arrive.
            for (size_t i = taken_; i < events_.size(); ++i)
                if (events_[i]->getString("kMsgId") == name) {
                    found = events_[i]->getDictionary("kMsgArgs");
                    taken_ = i + 1;
                    return true;
                }
            return false;
        }, 10s);
        return found;
    }
    // Counts each event heard so far, whether or not next() has taken it.
    size_t count() {
        std::lock_guard<std::mutex> lock(mu_);
        return events_.size();
    }

private:
    dispatch::QueuePtr queue_ = dispatch::Queue::create("test.driftpaird.client");
    hopwire::ConnectionPtr connection_;
    std::mutex mu_;
    std::vector<Ref<Dictionary>> events_;
    size_t taken_ = 0;
};

// The cases share the root: each starts with no account and no zone.
void freshAccount() {
    // Call this before starting a daemon: the account is read once, when the service is built. The
    // error code overload keeps a failed removal from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(testing::testRoot() / "Library/CloudPairing", ignored);
}

// Null arguments, as from a next() that timed out, give an empty vector, so the comparison fails
// instead of the test crashing.
std::vector<uint8_t> bytes(const Ref<Dictionary>& args, const char* key) {
    auto d = args ? args->getData(key) : std::span<const uint8_t>{};
    return {d.begin(), d.end()};
}

// Writes through one daemon and reads through a second, so the values in the last checks can only
// have come from the file.
TEST(Driftpaird, KeysAndRecordsRoundTripAndOutliveTheDaemon) {
    freshAccount();
    std::vector<uint8_t> master(kMasterKeyBlobSize, 0x33);
    master[0] = 2;
    // One record: 2 + 152 = 154 bytes with the count bytes 0, 1.
    std::vector<uint8_t> devices(2 + kDeviceRecordSize, 0x77);
    devices[0] = 0, devices[1] = 1;
    {
        // The inner scope ends the first daemon and its client before the second daemon takes the
        // same service name.
        Daemon daemon;
        ASSERT_TRUE(daemon.saw("ready"));
        Client client;
        auto args = Dictionary::make();
        args->setData("kMasterKeyBlob", master);
        client.send("writeMasterKey", args);
        ASSERT_TRUE(daemon.saw("stored master keys"));
        EXPECT_EQ(bytes(client.next("MasterKeysAvailable"), "kMasterKeyBlob"), master);
        args = Dictionary::make();
        args->setData("kDeviceInfoBlob", devices);
        client.send("writeAccessoryKey", args);
        auto status = client.next("DeviceInfoUploadStatus");
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->getBool("kUploadStatus"));
        EXPECT_EQ(daemon.finish(), 0);
    }
    const auto store = testing::testRoot() / "Library/CloudPairing/Account.plist";
    struct stat st {};
    ASSERT_EQ(::stat(store.c_str(), &st), 0);
    // The account file holds keys, so save() must leave it readable and writable by its owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Daemon daemon;
    ASSERT_TRUE(daemon.saw("ready"));
    Client client;
    client.send("getMasterKey");
    EXPECT_EQ(bytes(client.next("MasterKeysAvailable"), "kMasterKeyBlob"), master);
    client.send("getAccessoryKey");
    EXPECT_EQ(bytes(client.next("DeviceInfoAvailable"), "kDeviceInfoBlob"), devices);
    EXPECT_EQ(daemon.finish(), 0);
}

TEST(Driftpaird, EveryClientHearsTheTestsSignInAndOnlineChanges) {
    freshAccount();
    Daemon daemon({"--offline"});
    ASSERT_TRUE(daemon.saw("ready"));
    Client a, b;
    // A broadcast reaches only connections the daemon has already accepted. The answer to `a`
    // here, and the refusal logged for `b` below, prove that both are in before "online 1" is
    // sent.
    a.send("getSignInStatus");
    ASSERT_TRUE(a.next("SignInStatusChanged"));
    b.send("getMasterKey");
    ASSERT_TRUE(daemon.saw("refused getMasterKey offline"));
    // A refused getMasterKey leaves a log line and no event.
    EXPECT_EQ(b.count(), 0u);

    ASSERT_TRUE(daemon.command("online 1"));
    // No cloud pairing listener is checked in for this case, so changes of state go over each
    // client's own connection.
    for (Client* c : {&a, &b}) {
        auto online = c->next("OnlineStatusChanged");
        ASSERT_TRUE(online);
        EXPECT_TRUE(online->getBool("kOnlineStatus"));
    }
    b.send("getMasterKey");
    auto keys = b.next("MasterKeysAvailable");
    ASSERT_TRUE(keys);
    EXPECT_FALSE(keys->contains("kMasterKeyBlob")) << "a new account has no keys";

    ASSERT_TRUE(daemon.command("signin 0"));
    for (Client* c : {&a, &b}) {
        auto signIn = c->next("SignInStatusChanged");
        ASSERT_TRUE(signIn);
        EXPECT_FALSE(signIn->getBool("kSignInStatus"));
    }
    a.send("getAccessoryKey");
    EXPECT_TRUE(daemon.saw("refused getAccessoryKey signed-out"));
    // Planting works while signed out and skips the form checks: "0102" becomes the two bytes 1
    // and 2, which writeMasterKey would refuse for not being 33 bytes long.
    ASSERT_TRUE(daemon.command("plant master 0102"));
    EXPECT_TRUE(daemon.saw("planted master"));
    ASSERT_TRUE(daemon.command("signin 1"));
    // Commands and requests reach the daemon by different routes, so their order is not given.
    // Without this wait the request could arrive first and be refused as signed-out.
    ASSERT_TRUE(daemon.saw("signin 1")) << "signed in before the next request";
    a.send("getMasterKey");
    EXPECT_EQ(bytes(a.next("MasterKeysAvailable"), "kMasterKeyBlob"), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(daemon.finish(), 0);
}

// While Bluetooth cloud pairing's listener is checked in (here by the test),
// the answers meant for the accessory client go to it and not back over the
// client's connection; an account without keys says so there with
// "MasterKeysNotAvailable". The online status stays with the connection.
TEST(Driftpaird, TheAccessoryAnswersGoToTheCloudPairingListener) {
    // A listener's name is checked in once a process: the case runs in one
    // of its own, so that it can run again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The inner lambda gives the ASSERT macros a void function to return from. Failures in the
    // child process do not reach the parent by themselves, so they are turned into exit status 1,
    // which the expected status 0 then catches.
    EXPECT_EXIT(
        {
            [] {
                freshAccount();
                auto queue = dispatch::Queue::create("test.driftpaird.listener");
                std::mutex mu;
                std::vector<Ref<Dictionary>> heard;
                // Keeps the accepted connections so that they can be cancelled at the end.
                std::vector<hopwire::ConnectionPtr> accepted;
                // Checked in before the daemon gets its first request, because the daemon looks
                // the name up for each answer to decide where it goes.
                auto listener = hopwire::Listener::create(kCloudPairingListener, queue);
                ASSERT_TRUE(listener);
                listener->setEventHandler([&](const hopwire::ListenerEvent& e) {
                    if (!e.connection) return;
                    e.connection->setEventHandler([&](const Ref<hopwire::Object>& event) {
                        auto m = prim::cast<Dictionary>(event);
                        if (!m || !m->getString("kMsgId")) return;
                        std::lock_guard<std::mutex> lock(mu);
                        heard.push_back(m);
                    });
                    e.connection->resume();
                    accepted.push_back(e.connection);
                });
                listener->resume();
                // Unlike Client::next, this takes nothing out: it searches everything heard so far
                // and returns the arguments of the latest match, or null after 10 seconds.
                auto heardNamed = [&](const std::string& name) -> Ref<Dictionary> {
                    Ref<Dictionary> found;
                    testing::waitFor([&] {
                        std::lock_guard<std::mutex> lock(mu);
                        for (const auto& m : heard)
                            if (m->getString("kMsgId") == name) found = m->getDictionary("kMsgArgs");
                        return bool(found);
                    }, 10s);
                    return found;
                };

                Daemon daemon;
                ASSERT_TRUE(daemon.saw("ready"));
                Client client;
                client.send("getMasterKey");
                // The account is empty, so the daemon's "MasterKeysAvailable" has no blob and
                // reaches the listener under this other name.
                auto missing = heardNamed("MasterKeysNotAvailable");
                ASSERT_TRUE(missing);
                EXPECT_TRUE(missing->contains("kMasterKeyBlob"));
                client.send("writeAccessoryKey", [] {
                    auto args = Dictionary::make();
                    args->setData("kDeviceInfoBlob", std::vector<uint8_t>{0, 0});
                    return args;
                }());
                auto upload = heardNamed("DeviceInfoUploadStatus");
                ASSERT_TRUE(upload);
                EXPECT_TRUE(upload->getBool("kUploadStatus"));
                // A change of state has no single client to answer, yet it too goes to the
                // listener while that is checked in.
                ASSERT_TRUE(daemon.command("signin 0"));
                auto signIn = heardNamed("SignInStatusChanged");
                ASSERT_TRUE(signIn);
                EXPECT_FALSE(signIn->getBool("kSignInStatus"));

                client.send("Start");
                ASSERT_TRUE(client.next("OnlineStatusChanged"));
                // The client made two requests before "Start" and a sign-in change was announced,
                // but the online status is the one event that came to it.
                EXPECT_EQ(client.count(), 1u) << "nothing else came back over the client's connection";
                // Expects a null result, so a passing run waits here for the full 10 seconds.
                EXPECT_FALSE(heardNamed("OnlineStatusChanged"));
                EXPECT_EQ(daemon.finish(), 0);
                // The order protects the locals the handlers refer to. The first sync lets a
                // pending accept finish before `accepted` is walked, and the second lets the
                // connections' handlers finish before `heard` and `mu` go away.
                listener->cancel();
                queue->sync([] {});
                for (auto& c : accepted) c->cancel();
                queue->sync([] {});
            }();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tessel::driftpaird
