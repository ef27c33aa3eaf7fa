#include "bluetooth/stack/transport/corvexbt_hci.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/user_client.h"
#include "platform/log/log.h"
#include "platform/runloop/runloop.h"

namespace dp = tessel::deviceports;

namespace {

constexpr const char* kServiceName = "CorvexBTHci";

const tessel::log::Logger& hciLog() {
    static const tessel::log::Logger log("com.corvex.bluetooth", "corvexbt_hci");
    return log;
}

struct Connection {
    std::mutex mutex;
    std::shared_ptr<dp::UserClient> client;
    dp::Entry service;
    bool opened = false;
};

Connection& conn() {
    static Connection c;
    return c;
}

// The connection to call on, without holding the mutex across the call (a
// read blocks while close runs on another thread).
std::shared_ptr<dp::UserClient> openedClient() {
    std::lock_guard<std::mutex> g(conn().mutex);
    return conn().opened ? conn().client : nullptr;
}

void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Pipes whose items the driver may drop when full: SCO.
bool discardable(uint8_t pipe) { return pipe == 2; }

// Waits for the service on the calling thread's run loop, then connects.
CorvexBTHciStatus connect(Connection& c) {
    auto& loop = tessel::runloop::RunLoop::current();
    auto port = dp::NotificationPort::create(dp::Target::runLoop(loop));
    auto found = std::make_shared<dp::Entry>();
    dp::NotificationId id = 0;
    std::vector<dp::Entry> existing;
    dp::Return rc = port->addMatchingNotification(
        dp::MatchEvent::FirstMatch, dp::Matching::byName(kServiceName),
        [found, &loop](std::vector<dp::Entry> services) {
            if (services.empty() || found->valid()) return;
            *found = services.front();
            hciLog().notice("DeviceFoundCB: releasing waiting thread\n");
            loop.stop();
        },
        &id, &existing);
    if (rc != dp::kReturnSuccess) {
        hciLog().error("corvexbt_hci_connect: matching notification for %{public}s failed 0x%08X\n", kServiceName, rc);
        port->destroy();
        return rc;
    }
    if (!existing.empty()) *found = existing.front();
    if (!found->valid()) {
        hciLog().notice("corvexbt_hci_connect: Couldn't find %{public}s service, waiting for first match\n",
                        kServiceName);
        // A notification missed between the lookup and the registration is
        // caught by looking again now and then.
        auto timer = tessel::runloop::Timer::create(
            tessel::runloop::Clock::now() + std::chrono::seconds(1), std::chrono::seconds(1),
            [found, &loop](tessel::runloop::Timer&) {
                if (found->valid()) return;
                dp::Entry e = dp::matchingService(dp::Matching::byName(kServiceName));
                if (!e) return;
                *found = e;
                loop.stop();
            });
        loop.addTimer(timer);
        while (!found->valid()) loop.run();
        timer->invalidate();
        loop.removeTimer(timer);
    }
    std::shared_ptr<dp::UserClient> client;
    rc = dp::UserClient::open(*found, 0, &client);
    port->destroy();
    if (rc != dp::kReturnSuccess) {
        hciLog().error("corvexbt_hci_connect: opening %{public}s failed (0x%08X, %{public}s)\n", kServiceName, rc,
                       corvexbt_hci_status_name(rc));
        return rc;
    }
    c.client = std::move(client);
    c.service = *found;
    hciLog().notice("corvexbt_hci_connect: Service %{public}s connected!\n", kServiceName);
    return CORVEXBT_HCI_SUCCESS;
}

bool readPipes(const dp::Entry& service, ZB_PipePoolConfig* out) {
    auto value = service.searchProperty("pipes", dp::Plane::Service, dp::kSearchChildren);
    auto pipes = tessel::prim::cast<tessel::prim::Dictionary>(value);
    if (!pipes) return false;
    ZB_PipePoolConfig config{};
    for (uint32_t i = 0; i < CORVEXBT_PIPE_COUNT; ++i) {
        auto pipe = pipes->getDict("pipe" + std::to_string(i));
        if (!pipe) return false;
        auto size = pipe->getInt("item_size");
        auto count = pipe->getInt("item_count");
        if (!size || !count || *size < 0 || *count < 0 || *size > 0xFFFFFFFF || *count > 0xFFFFFFFF) return false;
        config.itemSize[i] = uint32_t(*size);
        config.itemCount[i] = uint32_t(*count);
    }
    *out = config;
    return true;
}

} // namespace

const char* corvexbt_hci_status_name(CorvexBTHciStatus status) { return dp::returnName(status); }

void corvexbt_hci_encode_descriptor(const CorvexBTHciDescriptor& d, uint8_t out[CORVEXBT_DESCRIPTOR_SIZE]) {
    std::memset(out, 0, CORVEXBT_DESCRIPTOR_SIZE);
    out[0] = d.pipe;
    out[1] = d.flags;
    put32(out + 4, d.length);
    uint64_t address = reinterpret_cast<uintptr_t>(d.buffer);
    put32(out + 8, uint32_t(address));
    put32(out + 12, uint32_t(address >> 32));
}

void corvexbt_hci_encode_result(const CorvexBTHciResult& r, uint8_t out[CORVEXBT_RESULT_SIZE]) {
    out[0] = r.itemCount;
    out[1] = uint8_t(r.byteCount);
    out[2] = uint8_t(r.byteCount >> 8);
    out[3] = uint8_t(r.byteCount >> 16);
    put32(out + 4, r.status);
}

CorvexBTHciResult corvexbt_hci_decode_result(const uint8_t in[CORVEXBT_RESULT_SIZE]) {
    return {in[0], uint32_t(in[1]) | uint32_t(in[2]) << 8 | uint32_t(in[3]) << 16, get32(in + 4)};
}

CorvexBTHciStatus corvexbt_hci_open(void) {
    Connection& c = conn();
    std::lock_guard<std::mutex> g(c.mutex);
    if (c.opened) return CORVEXBT_HCI_SUCCESS;
    if (!c.client) {
        CorvexBTHciStatus rc = connect(c);
        if (rc != CORVEXBT_HCI_SUCCESS) {
            hciLog().error("corvexbt_hci_open: corvexbt_hci_connect returned 0x%08X\n", rc);
            return rc;
        }
    }
    dp::CallResult r = c.client->call(kCorvexBTHciOpen);
    if (!r.ok()) {
        hciLog().error("corvexbt_hci_open: method kCorvexBTHciOpen failed with (0x%08X, %{public}s)\n", r.status,
                       corvexbt_hci_status_name(r.status));
        return r.status;
    }
    c.opened = true;
    hciLog().notice("corvexbt_hci_open: Service %{public}s opened!\n", kServiceName);
    return CORVEXBT_HCI_SUCCESS;
}

bool corvexbt_hci_is_open(void) {
    std::lock_guard<std::mutex> g(conn().mutex);
    return conn().opened;
}

CorvexBTHciStatus corvexbt_hci_close(void) {
    Connection& c = conn();
    std::shared_ptr<dp::UserClient> client;
    {
        std::lock_guard<std::mutex> g(c.mutex);
        if (!c.opened) {
            hciLog().error("corvexbt_hci_close: Not opened\n");
            return CORVEXBT_HCI_FAILURE;
        }
        c.opened = false;
        client = std::move(c.client);
        c.service = dp::Entry();
    }
    dp::CallResult r = client->call(kCorvexBTHciClose);
    if (!r.ok())
        hciLog().error("corvexbt_hci_close: method kCorvexBTHciClose failed with (0x%08X, %{public}s)\n", r.status,
                       corvexbt_hci_status_name(r.status));
    // Ends a read still blocked on another thread.
    client->close();
    hciLog().notice("corvexbt_hci_close: Service %{public}s closed and disconnected!\n", kServiceName);
    return r.status;
}

CorvexBTHciStatus corvexbt_hci_transport_reset(void) {
    auto client = openedClient();
    if (!client) {
        hciLog().error("corvexbt_hci_transport_reset: Not opened\n");
        return CORVEXBT_HCI_FAILURE;
    }
    dp::CallResult r = client->call(kCorvexBTHciTransportReset);
    if (!r.ok()) {
        hciLog().error("corvexbt_hci_transport_reset: method kCorvexBTHciTransportReset failed with (0x%08X, %{public}s)\n",
                       r.status, corvexbt_hci_status_name(r.status));
        return r.status;
    }
    hciLog().notice("corvexbt_hci_transport_reset: HCI Transport was reset!\n");
    return CORVEXBT_HCI_SUCCESS;
}

CorvexBTHciStatus corvexbt_hci_write(uint32_t count, const CorvexBTHciDescriptor* descriptors) {
    auto client = openedClient();
    if (!client) {
        hciLog().error("corvexbt_hci_write: Not opened\n");
        return CORVEXBT_HCI_FAILURE;
    }
    if (count == 0 || !descriptors) return dp::kReturnBadArgument;
    std::vector<uint8_t> in(count * CORVEXBT_DESCRIPTOR_SIZE);
    for (uint32_t i = 0; i < count; ++i) corvexbt_hci_encode_descriptor(descriptors[i], &in[i * CORVEXBT_DESCRIPTOR_SIZE]);
    for (uint32_t i = 0; i < count; ++i) {
        if (descriptors[i].length && !descriptors[i].buffer) return dp::kReturnBadArgument;
        in.insert(in.end(), descriptors[i].buffer, descriptors[i].buffer + descriptors[i].length);
    }
    const uint64_t scalars[1] = {count};
    dp::CallResult r = client->call(kCorvexBTHciWrite, scalars, in, 0, uint32_t(count * CORVEXBT_RESULT_SIZE));
    if (!r.ok()) {
        hciLog().error("corvexbt_hci_write: method kCorvexBTHciWrite failed with (0x%08X, %{public}s)\n", r.status,
                       corvexbt_hci_status_name(r.status));
        return r.status;
    }
    if (r.structure.size() < count * CORVEXBT_RESULT_SIZE) {
        hciLog().error("corvexbt_hci_write: short results (%zu bytes)\n", r.structure.size());
        return CORVEXBT_HCI_FAILURE;
    }
    CorvexBTHciStatus result = CORVEXBT_HCI_SUCCESS;
    for (uint32_t i = 0; i < count; ++i) {
        CorvexBTHciResult one = corvexbt_hci_decode_result(&r.structure[i * CORVEXBT_RESULT_SIZE]);
        if (one.status == CORVEXBT_HCI_SUCCESS) continue;
        uint8_t pipe = descriptors[i].pipe;
        if (one.status == CORVEXBT_HCI_NO_SPACE && discardable(pipe)) {
            hciLog().info("corvexbt_hci_write: write to discardable pipe %d failed with no space, written %d out of %d packets\n",
                          int(pipe), int(i), int(count));
        } else if (one.status == CORVEXBT_HCI_IO_ERROR && !discardable(pipe)) {
            hciLog().error("corvexbt_hci_write: write to non-discardable pipe %d failed with no space, written %d out of %d packets\n",
                           int(pipe), int(i), int(count));
        } else {
            hciLog().error("corvexbt_hci_write: write to pipe %d failed with (0x%08X, %{public}s)\n", int(pipe),
                           one.status, corvexbt_hci_status_name(one.status));
        }
        result = CORVEXBT_HCI_FAILURE;
    }
    return result;
}

CorvexBTHciStatus corvexbt_hci_read(uint32_t count, const CorvexBTHciDescriptor* descriptors,
                                    CorvexBTHciResult* results) {
    auto client = openedClient();
    if (!client) {
        hciLog().error("corvexbt_hci_read: Not opened\n");
        return CORVEXBT_HCI_FAILURE;
    }
    if (count == 0 || !descriptors || !results) return dp::kReturnBadArgument;
    std::vector<uint8_t> in(count * CORVEXBT_DESCRIPTOR_SIZE);
    size_t capacity = count * CORVEXBT_RESULT_SIZE;
    for (uint32_t i = 0; i < count; ++i) {
        corvexbt_hci_encode_descriptor(descriptors[i], &in[i * CORVEXBT_DESCRIPTOR_SIZE]);
        capacity += descriptors[i].length;
    }
    capacity = std::min(capacity, dp::kMaxStructureSize);
    const uint64_t scalars[1] = {count};
    dp::CallResult r;
    for (;;) {
        r = client->call(kCorvexBTHciRead, scalars, in, 0, uint32_t(capacity));
        if (r.status != CORVEXBT_HCI_ABORTED) break;
        hciLog().info("corvexbt_hci_read: method kCorvexBTHciRead was aborted by signal! Read again\n");
    }
    if (!r.ok()) {
        hciLog().error("corvexbt_hci_read: method kCorvexBTHciRead failed with (0x%08X, %{public}s)\n", r.status,
                       corvexbt_hci_status_name(r.status));
        return r.status;
    }
    if (r.structure.size() < count * CORVEXBT_RESULT_SIZE) {
        hciLog().error("corvexbt_hci_read: short results (%zu bytes)\n", r.structure.size());
        return dp::kReturnIPCError;
    }
    // The bytes of each descriptor follow the results, in order; a driver
    // that claims more than the descriptor holds or than it sent gets the
    // pipe refused rather than a buffer overrun.
    size_t at = count * CORVEXBT_RESULT_SIZE;
    for (uint32_t i = 0; i < count; ++i) {
        CorvexBTHciResult one = corvexbt_hci_decode_result(&r.structure[i * CORVEXBT_RESULT_SIZE]);
        if (one.byteCount > descriptors[i].length || one.byteCount > r.structure.size() - at ||
            (one.byteCount && !descriptors[i].buffer)) {
            hciLog().error("corvexbt_hci_read: pipe %d: %u bytes do not fit\n", int(descriptors[i].pipe), one.byteCount);
            results[i] = {0, 0, dp::kReturnIPCError};
            at = r.structure.size();
            continue;
        }
        if (one.byteCount) std::memcpy(descriptors[i].buffer, &r.structure[at], one.byteCount);
        at += one.byteCount;
        results[i] = one;
    }
    return CORVEXBT_HCI_SUCCESS;
}

bool corvexbt_hci_pipes_info(ZB_PipePoolConfig* out) {
    dp::Entry service;
    {
        std::lock_guard<std::mutex> g(conn().mutex);
        service = conn().service;
    }
    if (!service) {
        hciLog().error("corvexbt_hci_pipes_info: service not opened\n");
        return false;
    }
    return out && readPipes(service, out);
}

bool ZB_GetPipePoolConfig(ZB_PipePoolConfig* out) { return corvexbt_hci_pipes_info(out); }
