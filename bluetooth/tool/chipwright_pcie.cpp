// The PCIe transport. The converged transport library is a platform library
// loaded by path and called through six entry points; everything runs on
// the thread that executes commands, except the library's status callback,
// which runs on the transport's serial queue and only logs.
#include "bluetooth/tool/chipwright_pcie.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bluetooth/tool/chipwright.h"
#include "bluetooth/tool/chipwright_log.h"
#include "platform/base/paths.h"
#include "platform/convergedtransport/converged_transport.h"
#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/user_client.h"
#include "platform/dispatch/dispatch.h"

namespace chipwright {

uint8_t pcie_firmware_running = 0;

namespace {

namespace dp = tessel::deviceports;

constexpr const char* kLibraryPath = "/usr/lib/CorvexConvergedTransport.dylib";
constexpr uint32_t kImageTimeout = 2000;
constexpr uint32_t kCreateTimeout = 1000;
constexpr uint32_t kHciFlag = 0x8;
constexpr uint32_t kForever = 0xFFFFFFFFu;

struct Library {
    void* handle = nullptr;
    decltype(&CorvexConvergedTransportInitParameters) initParameters = nullptr;
    decltype(&CorvexConvergedTransportCreate) create = nullptr;
    decltype(&CorvexConvergedTransportSendImage) sendImage = nullptr;
    decltype(&CorvexConvergedTransportRead) read = nullptr;
    decltype(&CorvexConvergedTransportWrite) write = nullptr;
    decltype(&CorvexConvergedTransportFree) free = nullptr;
};

Library g_library;
int g_loadOutcome = -1; // -1 not tried, 0 failed, 1 loaded
CorvexConvergedTransportRef g_transport = nullptr;
tessel::dispatch::QueuePtr g_queue;
PcieTransportKind g_kind = BTI;

const char* kindName(PcieTransportKind kind) { return kind == HCI ? "HCI" : "BTI"; }

void statusTrampoline(void*, uint32_t status, void* first, void* second) { pcie_status_callback(status, first, second); }

std::string libraryPath() {
    try {
        return tessel::paths::resolve(kLibraryPath + 1).string();
    } catch (...) {
        return kLibraryPath;
    }
}

// The module driver's method, as both recovery actions call it.
int callModule(const char* what, uint32_t selector, const char* failure) {
    toolLog().notice("%{public}s", what);
    dp::Entry service = dp::matchingService(dp::Matching::byClass("CorvexBluetoothModule"));
    if (!service.valid()) {
        toolLog().error("PCIe could not find CorvexBluetoothModule service\n");
        return -1;
    }
    std::shared_ptr<dp::UserClient> client;
    if (dp::Return rc = dp::UserClient::open(service, 0, &client); rc != dp::kReturnSuccess) {
        toolLog().error("PCIe could not open CorvexBluetoothModule service: %#x\n", rc);
        return -1;
    }
    const dp::CallResult r = client->call(selector, {}, {}, 0, 0);
    client->close();
    if (!r.ok()) {
        toolLog().error(failure, r.status);
        return -1;
    }
    pcie_firmware_running = 0;
    return 0;
}

} // namespace

bool pcie_load_transport_library() {
    const std::string path = libraryPath();
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY);
    if (!handle) {
        const char* error = ::dlerror();
        toolLog().error("PCIe failed to dlopen %{public}s, error: %{public}s\n", path.c_str(), error ? error : "");
        return false;
    }
    Library lib;
    lib.handle = handle;
    struct Entry {
        const char* name;
        void** slot;
    };
    const Entry entries[] = {
        {"CorvexConvergedTransportInitParameters", reinterpret_cast<void**>(&lib.initParameters)},
        {"CorvexConvergedTransportCreate", reinterpret_cast<void**>(&lib.create)},
        {"CorvexConvergedTransportSendImage", reinterpret_cast<void**>(&lib.sendImage)},
        {"CorvexConvergedTransportRead", reinterpret_cast<void**>(&lib.read)},
        {"CorvexConvergedTransportWrite", reinterpret_cast<void**>(&lib.write)},
        {"CorvexConvergedTransportFree", reinterpret_cast<void**>(&lib.free)},
    };
    ::dlerror();
    for (const Entry& e : entries) {
        *e.slot = ::dlsym(handle, e.name);
        const char* error = ::dlerror();
        if (error || !*e.slot) {
            toolLog().error("PCIe failed to dlsym %{public}s, error: %{public}s\n", e.name, error ? error : "not found");
            ::dlclose(handle);
            return false;
        }
    }
    g_library = lib;
    return true;
}

int pcie_open_transport() {
    if (g_loadOutcome < 0) g_loadOutcome = pcie_load_transport_library() ? 1 : 0;
    if (g_loadOutcome == 0) {
        toolLog().error("PCIe failed to load transport library\n");
        return -1;
    }
    const PcieTransportKind first = pcie_firmware_running ? HCI : BTI;
    if (pcie_create_transport(first) != 0) return pcie_create_transport(first == HCI ? BTI : HCI);
    return 0;
}

int pcie_create_transport(PcieTransportKind kind) {
    if (!g_queue)
        g_queue = tessel::dispatch::Queue::create("com.corvex.Chipwright.pcie", tessel::dispatch::QueueKind::Serial,
                                                  tessel::dispatch::Queue::global(tessel::dispatch::QoS::Default));
    CorvexConvergedTransportParameters p;
    g_library.initParameters(&p);
    p.pipe = kind;
    p.context = g_queue.get();
    p.status = statusTrampoline;
    p.timeoutMs = kCreateTimeout;
    if (kind == HCI) p.options |= kHciFlag;
    toolLog().info("PCIe creating %{public}s transport\n", kindName(kind));
    CorvexConvergedTransportRef transport = nullptr;
    if (!g_library.create(&p, &transport)) {
        toolLog().error("PCIe failed to create %{public}s transport\n", kindName(kind));
        return -1;
    }
    toolLog().info("PCIe successfully created %{public}s transport\n", kindName(kind));
    g_transport = transport;
    g_kind = kind;
    std::snprintf(chipwright_device.name, 1024, "%.1023s", "PCIE");
    chipwright_device.handle = 0;
    chipwright_device.is_open = 1;
    chipwright_device.pcie_active = 1;
    chipwright_device.write_bytes = [](int64_t, const uint8_t*, size_t) { return -1; };
    chipwright_device.write_packet = pcie_write_packet;
    chipwright_device.data_ready = [](int64_t) { return 0; };
    chipwright_device.send_hci_command = pcie_write;
    chipwright_device.get_hci_event = pcie_read_event;
    chipwright_device.set_speed = [](int64_t, uint32_t) { return 0; };
    chipwright_device.close = [](int64_t) { pcie_free_transport(); };
    chipwright_device.flush = [](int64_t) {};
    chipwright_device.spam = [](int64_t) {};
    return 0;
}

void pcie_free_transport() {
    if (!chipwright_device.is_open) return;
    if (!g_library.free || !g_library.free(&g_transport)) toolLog().error("PCIe failed to free transport\n");
    g_transport = nullptr;
    g_queue.reset();
    chipwright_device.is_open = 0;
    chipwright_device.pcie_active = 0;
}

int pcie_send_image(const uint8_t* image, size_t length) {
    uint32_t first = 0, second = 0;
    if (!g_library.sendImage || length > UINT32_MAX ||
        !g_library.sendImage(g_transport, image, uint32_t(length), &first, kImageTimeout, &second, nullptr)) {
        toolLog().error("PCIe sendImage failed\n");
        return -1;
    }
    toolLog().notice("PCIe successfully transferred FW File\n");
    pcie_free_transport();
    pcie_firmware_running = 1;
    return pcie_create_transport(HCI) == 0 ? 0 : -1;
}

int pcie_write(int64_t, const uint8_t* bytes, size_t length) {
    uint32_t written = 0;
    bool ok = false;
    if (g_library.write && length <= UINT32_MAX)
        ok = g_library.write(g_transport, const_cast<uint8_t*>(bytes), uint32_t(length), &written, kForever, nullptr);
    if (ok && written == length) return 0;
    toolLog().error("PCIe write failed: ret %u, written %u, expected %zu\n", unsigned(ok), written, length);
    return -1;
}

int pcie_write_packet(int64_t handle, const uint8_t* packet, size_t length) {
    if (length < 1) return -1;
    return pcie_write(handle, packet + 1, length - 1);
}

int pcie_read_event(int64_t, uint8_t* buffer, size_t size, size_t* length) {
    uint32_t received = 0;
    // The library would wait for ever; a controller that says nothing fails
    // the command after the answer time-out instead.
    const uint32_t timeout = answer_timeout_ms();
    if (g_library.read && g_library.read(g_transport, buffer, uint32_t(std::min<size_t>(size, UINT32_MAX)), &received,
                                         timeout, nullptr)) {
        if (length) *length = received;
        return 0;
    }
    toolLog().error("PCIe read failed: requested %zu, received %u\n", size, received);
    if (length) *length = 0;
    report_no_answer("pcie_read_event");
    return -1;
}

void pcie_status_callback(uint32_t status, void* first, void* second) {
    toolLog().info("PCIe %{public}s transport got status %u with args %p and %p\n", kindName(g_kind), status, first,
                   second);
}

int pcie_function_level_reset() { return callModule("PCIe FLR\n", 5, "PCIe FLR failed: %#x\n"); }

int pcie_power_cycle() { return callModule("PCIe powercycle\n", 3, "PCIe powercycle failed: %#x\n"); }

void pcie_print_device_help() {
    std::fputs("-D           - Open pci transport (boot/hci)\n", stderr);
    std::fputs("-h           - Print device help prompt\n", stderr);
    std::fputs("\n", stderr);
}

} // namespace chipwright
