// A peer controller's host in a test or benchmark: blocking H4 commands
// and events on the controller's virtual files, enough to make it
// connectable and accept the stack's page.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/support/support.h"
#include "platform/base/paths.h"

namespace vsc_test {

using Bytes = std::vector<uint8_t>;

inline bool transfer(int fd, uint8_t* p, size_t n, bool writing) {
    while (n > 0) {
        const ssize_t r = writing ? ::write(fd, p, n) : ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

class PeerHost {
public:
    bool open(const std::string& id) {
        const std::string base = tessel::paths::resolve("dev/" + id).string();
        in_ = ::open((base + "-in").c_str(), O_WRONLY | O_CLOEXEC);
        out_ = ::open((base + "-out").c_str(), O_RDONLY | O_CLOEXEC);
        return in_ >= 0 && out_ >= 0;
    }
    bool command(uint16_t opcode, Bytes params) {
        Bytes p{1, uint8_t(opcode), uint8_t(opcode >> 8), uint8_t(params.size())};
        p.insert(p.end(), params.begin(), params.end());
        return transfer(in_, p.data(), p.size(), true);
    }
    // One ACL packet to the controller (first fragment, flushable).
    bool acl(uint16_t handle, Bytes data) {
        const uint16_t h = uint16_t((handle & 0x0FFF) | 0x2000);
        Bytes p{2, uint8_t(h), uint8_t(h >> 8), uint8_t(data.size()), uint8_t(data.size() >> 8)};
        p.insert(p.end(), data.begin(), data.end());
        return transfer(in_, p.data(), p.size(), true);
    }
    // The next event with `code`, its parameters; other packets are skipped.
    bool event(uint8_t code, Bytes* params) {
        for (;;) {
            uint8_t type = 0, h[4];
            if (!transfer(out_, &type, 1, false)) return false;
            const size_t header = type == 4 ? 2 : type == 2 ? 4 : type == 3 ? 3 : 0;
            if (header == 0 || !transfer(out_, h, header, false)) return false;
            Bytes b(type == 4 ? h[1] : type == 2 ? size_t(h[2] | h[3] << 8) : h[2]);
            if (!transfer(out_, b.data(), b.size(), false)) return false;
            if (type == 4 && h[0] == code) {
                *params = std::move(b);
                return true;
            }
        }
    }
    ~PeerHost() {
        if (in_ >= 0) ::close(in_);
        if (out_ >= 0) ::close(out_);
    }

private:
    int in_ = -1, out_ = -1;
};

// Makes the peer connectable (Reset, page scan on).
inline bool makeConnectable(PeerHost& peer) {
    Bytes ev;
    return peer.command(0x0C03, {}) && peer.event(0x0E, &ev) && peer.command(0x0C1A, {0x02}) && peer.event(0x0E, &ev);
}

// The running stack pages the peer (stack-order addresses), which accepts
// and stays peripheral; the stack's connection record once it is up, or null.
// `peerHandle` receives the peer's handle of the link.
inline ZB_HCI_CONNECTION* connectPeer(PeerHost& peer, const uint8_t* local, const uint8_t* remote,
                                      uint16_t* peerHandle = nullptr) {
    ZB_StackLock_Acquire();
    const ZB_STATUS s = ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_CREATE_CNCT, remote, 0xCC18u, 1u, 0u, 0u, 1u);
    ZB_StackLock_Release();
    Bytes ev;
    if (s != ZB_OK || !peer.event(0x04, &ev)) return nullptr; // Connection Request
    Bytes accept(local, local + 6);
    std::reverse(accept.begin(), accept.end());
    accept.push_back(0x01);
    if (!peer.command(0x0409, accept)) return nullptr;
    if (!peer.event(0x03, &ev) || ev.size() < 3 || ev[0] != 0) return nullptr;
    if (peerHandle != nullptr) *peerHandle = uint16_t(ev[1] | (ev[2] & 0x0F) << 8);
    for (int i = 0; i < 500; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ZB_StackLock_Acquire();
        ZB_HCI_CONNECTION* c = ZB_HCI_AclConnectionFromAddr(remote);
        const bool up = c != nullptr && c->acl.state == ZB_HCI_CONN_CONNECTED;
        ZB_StackLock_Release();
        if (up) return c;
    }
    return nullptr;
}

} // namespace vsc_test
