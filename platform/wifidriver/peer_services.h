// The simulated driver's peer-link services (request 120 on a Pairlane
// interface): it keeps every advertise, browse and stop request the host
// makes, for tests to read, and hands out the data of the service events a
// test raises, as a driver reads a service event's data out in chunks.
//
// Request blobs (the record's buffer: length at 16, address at 24, the
// stop flag at byte 10):
//   browse / resolve: 1, total length (16 bits), 4 zero bytes, the key
//   advertise:        2, total length, key length (16), key, value length
//                     (16), 2 zero bytes, the value
//   stop of everything: no blob, the stop flag set.
// A service event's data is laid out as an advertise blob; the stop flag
// of the record that carries its first chunk says the service went away.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace tessel::wifidriver {

class PeerServices {
public:
    using Bytes = std::vector<uint8_t>;

    struct Request {
        std::string operation; // browse, advertise, stop-browse, stop-advertise, stop-all
        Bytes key;
        Bytes value;
    };

    // Set 120 on `ifname`: 0, or false when the record or blob is malformed.
    bool request(const std::string& ifname, const Bytes& record, const Bytes* blob);
    // Get 120: the next chunk of the oldest event data waiting for
    // `ifname` into `chunk` (as much as it holds), its length at 16 of
    // `record` and the event's stop flag at 10; length 0 once it is all out.
    void read(const std::string& ifname, Bytes& record, Bytes* chunk);

    // Queues one service event's data for `ifname`.
    void queueEvent(const std::string& ifname, const Bytes& key, const Bytes& value, bool removed);
    // The requests `ifname` got, oldest first: "ok" and one
    // " operation:KEYHEX[:VALUEHEX]" per request.
    std::string requestsText(const std::string& ifname) const;

    const std::vector<Request>& requests(const std::string& ifname) const;

private:
    struct Pending {
        Bytes data;
        size_t offset = 0;
        bool removed = false;
    };
    std::map<std::string, std::vector<Request>> requests_;
    std::map<std::string, std::deque<Pending>> pending_;
};

// Hex text of bytes and back (nothing for odd or bad digits).
std::string hexText(const std::vector<uint8_t>& bytes);
bool parseHex(const std::string& text, std::vector<uint8_t>* out);

} // namespace tessel::wifidriver
