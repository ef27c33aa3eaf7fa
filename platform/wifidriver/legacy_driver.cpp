/*
 * Publishes the driver services a fixture dictionary describes and receives firmware from a loader
 * through shared memory. A client connects, calls open, has its buffers prepared, fetches and
 * fills them, then completes with the real lengths; the checked contents become a recorded load
 * that `waitForLoads` can wait for. Each service keeps its clients' progress under its own mutex,
 * while the loads and refusals of all services sit in the owning driver under `mutex_`.
 */
#include "platform/wifidriver/legacy_driver.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>

#include "platform/base/audit_token.h"
#include "platform/base/paths.h"
#include "platform/log/log.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"
#include "platform/wifidriver/fixtures.h"

namespace tessel::wifidriver {

namespace dp = tessel::deviceports;
namespace fs = std::filesystem;
using namespace legacy;

namespace {

const log::Logger kLog("com.tessel.wifidriver", "legacy");

// Buffer sizes a service shares when its fixture names none.
constexpr uint64_t kDefaultCapacity[kBufferCount] = {0x100000, 0x10000, 0x4000, 0x4000};
// Indexed by buffer number like `kDefaultCapacity` and `ClientState::buffers`, so the order of all
// three must agree.
const char* const kCapacityKey[kBufferCount] = {"Firmware", "NVRAM", "Regulatory", "TxCap"};
// Addresses the driver tells the loader; they stand for its own mappings.
constexpr uint64_t kAddressBase = 0xfffffff0'10000000ull;

// One buffer of a client. The default value, with no descriptor and zero capacity and address,
// stands for a buffer that is not offered.
struct Shared {
    UniqueFd fd;
    uint64_t capacity = 0;
    uint64_t address = 0;
};

// Progress of one connection. `prepared` holds from a successful `prepare` until `complete` has
// copied the buffers out; assigning a fresh ClientState also closes the descriptors.
struct ClientState {
    bool opened = false;
    bool prepared = false;
    Shared buffers[kBufferCount];
    MappingRequest request{};
};

// Reads from offset 0 into a private copy. A short or failed read gives an empty vector, as a zero
// length does. `complete` checks `length` against the capacity first, which bounds the allocation.
std::vector<uint8_t> readShared(const Shared& b, uint64_t length) {
    std::vector<uint8_t> out(static_cast<size_t>(length));
    if (length && ::pread(b.fd.get(), out.data(), out.size(), 0) != ssize_t(out.size())) out.clear();
    return out;
}

} // namespace

// The server's handlers hold a plain pointer to this object, so it must stay at one address and
// outlive the serving. `mutex` guards `clients`.
struct LegacyDriver::Service {
    LegacyDriver* owner = nullptr;
    std::string name;
    dp::ServiceDefinition definition;
    uint64_t capacity[kBufferCount] = {};
    std::chrono::milliseconds prepareDelay{0};
    std::unique_ptr<dp::DriverServer> server;
    std::mutex mutex;
    std::map<uint64_t, ClientState> clients;

    dp::Return open(const dp::ClientInfo& client, uint32_t type) {
        if (type != kConnectionType) return dp::kReturnUnsupported;
        auto token = auditTokenForPid(client.pid);
        // A process whose audit token cannot be obtained is refused just like one without the
        // entitlement.
        if (!token || !security::hasEntitlement(*token, kUserClientEntitlement)) {
            kLog.error("%{public}s: pid %d lacks %{public}s", name, int(client.pid), kUserClientEntitlement);
            owner->recordRefusedOpen();
            return dp::kReturnNotPrivileged;
        }
        std::lock_guard<std::mutex> lock(mutex);
        // The connection alone is not enough for `prepare`: `opened` stays false until the client
        // calls the open method.
        clients[client.id] = ClientState{};
        return dp::kReturnSuccess;
    }

    dp::Return methodOpen(const dp::MethodCall& call) {
        std::lock_guard<std::mutex> lock(mutex);
        clients[call.client.id].opened = true;
        return dp::kReturnSuccess;
    }

    dp::Return methodClose(const dp::MethodCall& call) {
        std::lock_guard<std::mutex> lock(mutex);
        // Drops the buffers and any prepared mapping but keeps the connection's entry, so the
        // client can open again. The entry itself goes in the close handler.
        clients[call.client.id] = ClientState{};
        return dp::kReturnSuccess;
    }

    dp::Return prepare(const dp::MethodCall& call, dp::MethodOutput& out) {
        // The input must match the struct exactly because it is copied byte for byte. The room for
        // the answer is checked here too, before any buffer is made.
        if (call.structure.size() != sizeof(MappingRequest) || call.structureOutputMax < sizeof(MappingRecord))
            return dp::kReturnBadArgument;
        // A slower chip: the loader's other thread runs meanwhile.
        if (prepareDelay.count() > 0) std::this_thread::sleep_for(prepareDelay);
        MappingRequest request;
        std::memcpy(&request, call.structure.data(), sizeof request);
        // Taken only after the delay, so a slow service does not hold up other clients' calls or
        // `memory` while it sleeps.
        std::lock_guard<std::mutex> lock(mutex);
        auto& c = clients[call.client.id];
        if (!c.opened) return dp::kReturnNotOpen;
        c.request = request;
        // Cleared before the buffers are replaced: if creating one fails halfway, `memory` and
        // `complete` refuse the partial set.
        c.prepared = false;
        // The optional tables get a buffer only when the loader has one.
        const bool wanted[kBufferCount] = {true, true, request.regulatorySize != 0, request.txCapSize != 0};
        for (uint32_t i = 0; i < kBufferCount; ++i) {
            // Releases the buffer of an earlier `prepare`, also when this request gets none. A
            // capacity of 0 in the fixture withholds even the firmware or NVRAM buffer.
            c.buffers[i] = Shared{};
            if (!wanted[i] || capacity[i] == 0) continue;
            UniqueFd fd(::memfd_create("wlan-legacy-buffer", MFD_CLOEXEC));
            if (!fd || ::ftruncate(fd.get(), off_t(capacity[i])) != 0) return dp::kReturnNoMemory;
            // Buffers lie 0x1000000 apart, so index 2 gets 0xfffffff012000000. Nothing is mapped
            // there; `complete` only compares the values to see that the record belongs to this
            // mapping.
            c.buffers[i] = Shared{std::move(fd), capacity[i], kAddressBase + uint64_t(i) * 0x1000000};
        }
        // The lengths sent out are capacities; the client returns the same record with the lengths
        // it really used. A withheld buffer shows address 0 and length 0.
        MappingRecord record{};
        record.firmwareAddress = c.buffers[kFirmwareBuffer].address;
        record.firmwareLength = c.buffers[kFirmwareBuffer].capacity;
        record.nvramAddress = c.buffers[kNVRAMBuffer].address;
        record.nvramLength = c.buffers[kNVRAMBuffer].capacity;
        record.regulatoryAddress = c.buffers[kRegulatoryBuffer].address;
        record.regulatoryLength = c.buffers[kRegulatoryBuffer].capacity;
        record.txCapAddress = c.buffers[kTxCapBuffer].address;
        record.txCapLength = c.buffers[kTxCapBuffer].capacity;
        c.prepared = true;
        out.structure.resize(sizeof record);
        std::memcpy(out.structure.data(), &record, sizeof record);
        return dp::kReturnSuccess;
    }

    // Gives out one prepared buffer, with `type` as its index. A buffer that was withheld answers
    // not found, unlike a bad index or a missing mapping.
    dp::Return memory(const dp::ClientInfo& client, uint32_t type, UniqueFd& fd, uint64_t& size) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = clients.find(client.id);
        if (type >= kBufferCount || it == clients.end() || !it->second.prepared) return dp::kReturnBadArgument;
        const Shared& b = it->second.buffers[type];
        if (!b.fd) return dp::kReturnNotFound;
        // The duplicate is the caller's to close, yet refers to the same memory, so what the
        // client writes there is what `readShared` later reads.
        fd.reset(::dup(b.fd.get()));
        size = b.capacity;
        return fd ? dp::kReturnSuccess : dp::kReturnNoMemory;
    }

    // Refuses with the reason logged and recorded.
    dp::Return refuse(const std::string& why) {
        kLog.error("%{public}s: mapping refused: %{public}s", name, why);
        // `complete` may call this with the service mutex held, so the lock order is service
        // mutex, then the owner's `mutex_`. The owner's record methods must not take a service
        // mutex.
        owner->recordRefusal(why);
        return dp::kReturnBadArgument;
    }

    // Checks the returned record against the prepared mapping, copies the contents, then marks the
    // service as loaded. Lengths are checked before anything is read, and the content checks run
    // on the copies.
    dp::Return complete(const dp::MethodCall& call) {
        if (call.structure.size() != sizeof(MappingRecord)) return dp::kReturnBadArgument;
        MappingRecord r;
        std::memcpy(&r, call.structure.data(), sizeof r);
        LegacyLoad load;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto& c = clients[call.client.id];
            if (!c.opened || !c.prepared) return refuse("no mapping prepared");
            const Shared* b = c.buffers;
            if (r.firmwareAddress != b[kFirmwareBuffer].address || r.nvramAddress != b[kNVRAMBuffer].address ||
                r.regulatoryAddress != b[kRegulatoryBuffer].address || r.txCapAddress != b[kTxCapBuffer].address)
                return refuse("buffer addresses changed");
            // Both ends count: with the default capacity of 0x100000, lengths 1 to 1048576 pass,
            // while 0 and 1048577 are refused.
            if (r.firmwareLength == 0 || r.firmwareLength > b[kFirmwareBuffer].capacity)
                return refuse("firmware length outside its buffer");
            // Two bytes is the least that can hold the closing pair of NULs checked below.
            if (r.nvramLength < 2 || r.nvramLength > b[kNVRAMBuffer].capacity)
                return refuse("NVRAM length outside its buffer");
            // Zero is allowed for the optional tables. A withheld one has capacity 0, so any other
            // length is refused.
            if (r.regulatoryLength > b[kRegulatoryBuffer].capacity) return refuse("regulatory length outside its buffer");
            if (r.txCapLength > b[kTxCapBuffer].capacity) return refuse("TxCap length outside its buffer");
            load.service = name;
            load.request = c.request;
            load.record = r;
            // The client may still have the memory mapped. Copying fixes the bytes, so later
            // writes change neither what is checked nor what is recorded.
            load.firmware = readShared(b[kFirmwareBuffer], r.firmwareLength);
            load.nvram = readShared(b[kNVRAMBuffer], r.nvramLength);
            load.regulatory = readShared(b[kRegulatoryBuffer], r.regulatoryLength);
            load.txCap = readShared(b[kTxCapBuffer], r.txCapLength);
            // Each `prepare` allows one copy. A refusal above leaves the mapping prepared and the
            // client can complete again, but after a refusal below it has to prepare anew.
            c.prepared = false;
        }
        const auto& nv = load.nvram;
        // The size test also catches an empty copy from a failed read. The five bytes "a=1" NUL
        // NUL pass; a single closing NUL does not.
        if (nv.size() < 2 || nv[nv.size() - 1] != 0 || nv[nv.size() - 2] != 0)
            return refuse("NVRAM not terminated by two NULs");
        for (uint8_t byte : nv)
            if (byte > 0x7f) return refuse("NVRAM not 7-bit text");
        // The property is set on the published entry, found by name, and only once the contents
        // have passed.
        auto entry = dp::matchingService(dp::Matching::byName(name));
        if (!entry || entry.setProperty(kFirmwareLoadedKey, true) != dp::kReturnSuccess)
            return refuse("FirmwareLoaded could not be set");
        kLog.notice("%{public}s: firmware loaded (firmware %llu bytes, NVRAM %llu, regulatory %llu, TxCap %llu, "
                    "manufacturing %u)",
                    name, (unsigned long long)r.firmwareLength, (unsigned long long)r.nvramLength,
                    (unsigned long long)r.regulatoryLength, (unsigned long long)r.txCapLength, r.manufacturing);
        // Recorded last, so whoever `waitForLoads` wakes finds the loaded property already set.
        owner->recordLoad(std::move(load));
        return dp::kReturnSuccess;
    }
};

fs::path legacyFixture(const std::string& name) { return fixtureDirectory() / "legacy" / name; }

LegacyDriver::LegacyDriver(prim::Ref<prim::Dictionary> description, fs::path baseDirectory)
    : description_(std::move(description)), base_(std::move(baseDirectory)) {}

LegacyDriver::~LegacyDriver() { stop(); }

prim::Ref<prim::Dictionary> LegacyDriver::readFixture(const fs::path& file) {
    auto read = prim::readPlistFile(file);
    return read.ok() ? prim::cast<prim::Dictionary>(read.value()) : nullptr;
}

std::unique_ptr<LegacyDriver> LegacyDriver::fromFixture(const fs::path& file, std::string* error) {
    auto d = readFixture(file);
    if (!d) {
        if (error) *error = file.string() + " is not a fixture dictionary";
        return nullptr;
    }
    // The fixture's own directory becomes the base from which its "FirmwareDirectory" is resolved.
    return std::make_unique<LegacyDriver>(d, file.parent_path());
}

// Takes effect for all services or for none: any failure goes through `fail`, which stops and
// discards those already built.
bool LegacyDriver::start(std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        stop();
        return false;
    };
    // Optional. Files of the same name are overwritten, while others already in the target
    // directory stay.
    if (auto dir = description_->getString("FirmwareDirectory")) {
        std::error_code ec;
        const fs::path target = paths::resolve("usr/share/firmware/wifi");
        fs::create_directories(target, ec);
        fs::copy(base_ / *dir, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        if (ec) return fail("cannot install the firmware files: " + ec.message());
    }
    auto list = description_->getArray("Services");
    if (!list || list->empty()) return fail("no \"Services\"");
    for (size_t i = 0; i < list->size(); ++i) {
        auto s = list->get<prim::Dictionary>(i);
        // An entry that is not a dictionary counts as nameless, so the check below also protects
        // the later uses of `s`.
        auto name = s ? s->getString("Name") : std::nullopt;
        if (!name || !paths::isSafeComponent(*name))
            return fail("service " + std::to_string(i) + " has no safe \"Name\"");
        auto svc = std::make_unique<Service>();
        svc->owner = this;
        svc->name = *name;
        auto caps = s->getDict("Capacities");
        for (uint32_t b = 0; b < kBufferCount; ++b) {
            auto given = caps ? caps->getInt(kCapacityKey[b]) : std::nullopt;
            // A missing capacity takes the default and a negative one becomes 0, which withholds
            // the buffer. With a firmware capacity of 0, `complete` can accept no length.
            svc->capacity[b] = given ? uint64_t(std::max<int64_t>(0, *given)) : kDefaultCapacity[b];
        }
        // The fixture gives seconds, cut to whole milliseconds: 0.25 becomes 250, and 0.0015
        // becomes 1.
        svc->prepareDelay = std::chrono::milliseconds(int64_t(s->getDouble("PrepareDelay").value_or(0) * 1000));
        auto props = prim::Dictionary::make();
        for (const char* key : {kRequestedFilesKey, kFileExtensionsKey, kRequestedFilesOverrideKey})
            if (auto v = s->get(key)) props->set(key, v);
        props->set(kFirmwareLoadedKey, s->getBool(kFirmwareLoadedKey).value_or(false));
        // One endpoint per service: a client's connection names its service.
        const std::string endpoint = "CorvexBCMWLANCoreLegacy-" + *name;
        svc->server = std::make_unique<dp::DriverServer>(endpoint);
        // Moving the unique_ptr into `services_` does not move the Service, so this pointer stays
        // good until `stop` destroys it.
        Service* raw = svc.get();
        svc->server->setOpenHandler([raw](const dp::ClientInfo& c, uint32_t type) { return raw->open(c, type); });
        svc->server->setCloseHandler([raw](const dp::ClientInfo& c) {
            std::lock_guard<std::mutex> lock(raw->mutex);
            raw->clients.erase(c.id);
        });
        svc->server->registerMethod(
            {.selector = kMethodOpen,
             .handler = [raw](const dp::MethodCall& c, dp::MethodOutput&) { return raw->methodOpen(c); }});
        svc->server->registerMethod(
            {.selector = kMethodClose,
             .handler = [raw](const dp::MethodCall& c, dp::MethodOutput&) { return raw->methodClose(c); }});
        // The size limit is only an upper bound; `prepare` still insists on the exact size.
        svc->server->registerMethod({.selector = kMethodPrepareMapping,
                                     .structureInputMax = uint32_t(sizeof(MappingRequest)),
                                     .handler = [raw](const dp::MethodCall& c, dp::MethodOutput& o) {
                                         return raw->prepare(c, o);
                                     }});
        svc->server->registerMethod({.selector = kMethodCompleteMapping,
                                     .structureInputMax = uint32_t(sizeof(MappingRecord)),
                                     .handler = [raw](const dp::MethodCall& c, dp::MethodOutput&) {
                                         return raw->complete(c);
                                     }});
        svc->server->setMemoryHandler([raw](const dp::ClientInfo& c, uint32_t type, UniqueFd& fd, uint64_t& size) {
            return raw->memory(c, type, fd, size);
        });
        dp::ServiceDefinition def;
        def.name = *name;
        def.className = s->getString("Class").value_or(kServiceClass);
        def.bundle = s->getString("Bundle").value_or(kDriverBundle);
        def.properties = props;
        // Publishing comes first for every service and serving follows in the loop below, so a bad
        // later entry fails before any server has started.
        if (!svc->server->publishService(def)) return fail("service " + *name + " cannot be published");
        services_.push_back(std::move(svc));
    }
    for (auto& svc : services_)
        if (!svc->server->start()) return fail("service " + svc->name + " cannot be served");
    return true;
}

void LegacyDriver::stop() {
    // Every server stops before any Service is destroyed, since the handlers use pointers to them.
    // A second call finds an empty list, so `fail`, the caller and the destructor may each call
    // it.
    for (auto& svc : services_) svc->server->stop();
    services_.clear();
}

void LegacyDriver::recordLoad(LegacyLoad load) {
    std::lock_guard<std::mutex> lock(mutex_);
    loads_.push_back(std::move(load));
    changed_.notify_all();
}

void LegacyDriver::recordRefusal(std::string why) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Does not notify: a refusal leaves `waitForLoads` waiting until its timeout.
    refusals_.push_back(std::move(why));
}

void LegacyDriver::recordRefusedOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++refusedOpens_;
}

std::vector<LegacyLoad> LegacyDriver::loads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loads_;
}

bool LegacyDriver::waitForLoads(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count is the total recorded by this object, not new arrivals: to await a second load,
    // pass 2. Returns true at once if that many are there, and false on timeout.
    return changed_.wait_for(lock, timeout, [&] { return loads_.size() >= count; });
}

std::vector<std::string> LegacyDriver::refusals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refusals_;
}

size_t LegacyDriver::refusedOpens() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refusedOpens_;
}

} // namespace tessel::wifidriver
