// The store's side: the table of keys and values, the sessions' watches,
// and the loop serving their connections. Used by netstated's main.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/base/fd.h"
#include "platform/netstate/pattern.h"
#include "platform/netstate/protocol.h"
#include "platform/primlib/values.h"

namespace tessel::netstate {

// Limits of one store. Requests beyond them get kStoreFull.
inline constexpr size_t kMaxStoreKeys = 100000;
inline constexpr size_t kMaxStoreBytes = 64u << 20; // keys and encoded values
inline constexpr size_t kMaxWatchKeys = 8192;       // per session
inline constexpr size_t kMaxWatchPatterns = 512;    // per session
inline constexpr size_t kMaxClients = 1024;
// A session that leaves this much unread is disconnected.
inline constexpr size_t kMaxUnreadBytes = 8u << 20;

class Server {
public:
    // `listener`: a listening SOCK_SEQPACKET socket.
    explicit Server(UniqueFd listener);
    ~Server();

    // Serves until stop() is called or, when `watchRoot`, TESSEL_ROOT no
    // longer exists (checked about once a second).
    void run(bool watchRoot);
    // Thread-safe.
    void stop();

    size_t clientCount() const { return clients_.size(); }

private:
    struct Client;
    struct Entry {
        prim::Ref<prim::Value> value;
        wire::Bytes bytes; // the value as it came, a binary property list
    };

    void accept();
    // False when the client must be dropped.
    bool readFrom(Client& c);
    bool handle(Client& c, const wire::Request& r);
    void reply(Client& c, const wire::Request& r, wire::Message m);
    // Answers with an error; true (the session goes on), for returning.
    bool replyError(Client& c, const wire::Request& r, int64_t status, std::string text);
    void notifyWatchers(const std::vector<std::string>& changed);
    void queue(Client& c, std::vector<wire::Bytes> records);
    bool flush(Client& c);
    void drop(Client& c, const char* why);

    // Request handlers; each returns the status to reply with.
    struct Outcome {
        int64_t status = 0;
        std::string text;
        std::vector<std::string> changed;
    };
    Outcome setMultiple(const wire::ValuePairs& set, const std::vector<std::string>& remove,
                        const std::vector<std::string>& notify);

    UniqueFd listener_;
    UniqueFd wake_;
    std::map<std::string, Entry> store_;
    size_t storeBytes_ = 0;
    std::vector<std::unique_ptr<Client>> clients_;
    wire::Bytes buffer_;
    bool stopping_ = false;
};

} // namespace tessel::netstate
