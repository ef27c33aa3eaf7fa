/*
 * Simulates a driver that publishes report channels and the hub service through which clients read
 * them. start() publishes the driver with its legend, learns its registry id and then opens the
 * hub. A client sends its interest list to configure(), maps the memory made for it, and calls
 * refresh() whenever it wants current numbers. Setters change values_ alone, so a new value
 * reaches a client's memory at its next refresh. One mutex guards the values, the client table and
 * the driver id, since hub handlers and setters may run on different threads.
 */
#include "platform/wifidriver/report_hub.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace tessel::wifidriver {

namespace dp = tessel::deviceports;

namespace {
// Eight 64-bit words: driver id, channel id, type and the five stored values.
constexpr size_t kElement = 64;
// The count is in bits 32 to 47 of the type: 0x0000000200000000 has two elements, hence ten stored
// values and 128 bytes of client memory.
uint16_t elementCount(uint64_t type) { return uint16_t(type >> 32); }
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
} // namespace

struct ReportHub::Client {
    // Points into channels_, so that vector must not be changed while a client exists. The order
    // here is the order of the runs in memory.
    std::vector<const ReportChannel*> runs;
    UniqueFd memory;
    size_t size = 0;
};

ReportHub::ReportHub(std::string driverName, std::vector<ReportChannel> channels)
    : driverName_(std::move(driverName)), channels_(std::move(channels)), driver_(driverName_ + "-driver"),
      hub_("IOReportHub") {
    // Five values per element: the timestamp at index 0, then the four that setValue() reaches.
    // The sizes set here are the bounds the setters check against.
    for (const auto& c : channels_) values_[c.id].assign(size_t(elementCount(c.type)) * 5, 0);
}

ReportHub::~ReportHub() { stop(); }

// Gives each channel a group entry of its own, even when group names repeat. Empty names and
// configs are left out rather than published as empty values.
prim::Ref<prim::Array> ReportHub::legend() const {
    auto groups = prim::Array::make();
    for (const auto& c : channels_) {
        auto entry = prim::Dictionary::make();
        if (!c.group.empty()) entry->set("IOReportGroupName", c.group);
        if (!c.subgroup.empty()) entry->set("IOReportSubGroupName", c.subgroup);
        auto info = prim::dict({{"IOReportChannelUnit", prim::Number::fromUInt(c.unit)}});
        if (!c.config.empty()) info->set("IOReportChannelConfig", prim::Data::make(c.config));
        entry->set("IOReportChannelInfo", info);
        auto legend = prim::array({prim::Number::fromUInt(c.id), prim::Number::fromUInt(c.type)});
        if (!c.name.empty()) legend->append(c.name);
        entry->set("IOReportChannels", prim::array({legend}));
        groups->append(entry);
    }
    return groups;
}

// Call before start(), which copies both into the published service; a later call does not alter
// that service.
void ReportHub::setServiceClass(std::string className, std::vector<std::string> superclasses) {
    className_ = std::move(className);
    superclasses_ = std::move(superclasses);
}

bool ReportHub::start() {
    dp::ServiceDefinition reporter;
    reporter.name = driverName_;
    reporter.className = className_;
    reporter.superclasses = superclasses_;
    reporter.properties = prim::dict({{"IOReportLegendPublic", true}, {"IOReportLegend", legend()}});
    driver_.publishService(reporter);
    if (!driver_.start()) return false;
    // The id is known once the service is in the registry, so it is looked up after the driver
    // starts. It must be set before the hub opens, because configure() compares interest entries
    // with it.
    auto entry = dp::matchingService(dp::Matching::byName(driverName_));
    if (!entry.valid()) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        driverID_ = entry.registryId();
    }
    hub_.registerMethod({.selector = 0, .handler = [](const dp::MethodCall&, dp::MethodOutput&) {
                             return dp::kReturnSuccess;
                         }});
    hub_.registerMethod({.selector = 2,
                         .structureInputMax = uint32_t(dp::kMaxStructureSize),
                         .handler = [this](const dp::MethodCall& c, dp::MethodOutput& o) { return configure(c, o); }});
    hub_.registerMethod({.selector = 3, .scalarInputs = 1, .handler = [this](const dp::MethodCall& c, dp::MethodOutput&) {
                             return refresh(c);
                         }});
    hub_.setMemoryHandler([this](const dp::ClientInfo& client, uint32_t type, UniqueFd& fd, uint64_t& size) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = clients_.find(client.id);
        if (type != kMemoryType || it == clients_.end()) return dp::kReturnBadArgument;
        // The receiver gets a descriptor of its own, while ours stays open for refresh(). Both
        // name the same memory, which is how later writes become visible to a client that mapped
        // it.
        fd.reset(::dup(it->second->memory.get()));
        size = it->second->size;
        return fd.valid() ? dp::kReturnSuccess : dp::kReturnNoMemory;
    });
    hub_.setCloseHandler([this](const dp::ClientInfo& client) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Later refreshes from this id answer not ready until it configures again.
        clients_.erase(client.id);
    });
    hub_.publishService({.name = "IOReportHub"});
    return hub_.start();
}

void ReportHub::stop() {
    // Reverse of start(): the hub goes first, so it does not outlast the driver it reports on.
    hub_.stop();
    driver_.stop();
}

uint64_t ReportHub::driverID() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return driverID_;
}

dp::Return ReportHub::configure(const dp::MethodCall& call, dp::MethodOutput& out) {
    // The interest list: a count, then (driver id, channel id, type) entries.
    const auto& s = call.structure;
    if (s.size() < 8) return dp::kReturnBadArgument;
    uint32_t n = 0;
    std::memcpy(&n, s.data(), 4);
    // Dividing avoids a product that might overflow. The header is 8 bytes, of which the first
    // four are the count, so two entries need 8 + 48 = 56 bytes.
    if ((s.size() - 8) / 24 < n) return dp::kReturnBadArgument;
    auto client = std::make_shared<Client>();
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = s.data() + 8 + 24 * size_t(i);
        // Entries for other drivers or unknown channels are skipped without failing the call. The
        // entry's type is not compared, and a channel listed twice gets two runs.
        if (get64(e) != driverID_) continue;
        for (const auto& c : channels_)
            if (c.id == get64(e + 8)) client->runs.push_back(&c);
    }
    for (const auto* c : client->runs) client->size += size_t(elementCount(c->type)) * kElement;
    // Nothing matched, or the matches have no elements; there would be no memory to map.
    if (client->size == 0) return dp::kReturnNotFound;
    client->memory.reset(::memfd_create("ioreport-hub", MFD_CLOEXEC));
    // ftruncate() fills the new memory with zeros, which is what a client sees before its first
    // refresh.
    if (!client->memory || ::ftruncate(client->memory.get(), off_t(client->size)) != 0) return dp::kReturnNoMemory;
    // Stored last, so a failed call leaves an earlier configuration in place. A second success
    // replaces the client, and refreshes then go to the new memory, so it has to be mapped again.
    clients_[call.client.id] = client;
    out.scalars = {kMemoryType};
    return dp::kReturnSuccess;
}

dp::Return ReportHub::refresh(const dp::MethodCall& call) {
    if (call.scalars.empty() || call.scalars[0] != kMemoryType) return dp::kReturnBadArgument;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = clients_.find(call.client.id);
    if (it == clients_.end()) return dp::kReturnNotReady;
    const auto& client = *it->second;
    std::vector<uint8_t> buffer(client.size);
    size_t off = 0;
    for (const auto* c : client.runs) {
        const auto& v = values_[c->id];
        // The offset runs on across channels: one with two elements followed by one with a single
        // element fills 0, 64 and 128, 192 bytes in all. This must add up as in configure(), which
        // sized the buffer.
        for (uint16_t e = 0; e < elementCount(c->type); ++e, off += kElement) {
            uint8_t* p = buffer.data() + off;
            put64(p, driverID_);
            put64(p + 8, c->id);
            put64(p + 16, c->type);
            for (int k = 0; k < 5; ++k) put64(p + 24 + 8 * k, v[size_t(e) * 5 + size_t(k)]);
        }
    }
    // Written in one call from a finished buffer; a short write counts as an error.
    if (::pwrite(client.memory.get(), buffer.data(), buffer.size(), 0) != ssize_t(buffer.size()))
        return dp::kReturnIOError;
    return dp::kReturnSuccess;
}

void ReportHub::setValue(uint64_t channelID, uint32_t element, uint32_t slot, uint64_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(channelID);
    // Slots are 0 to 3, as index 0 of an element is its timestamp. Element 2, slot 3 is index 14
    // and needs 15 stored values; anything out of range is ignored.
    if (it == values_.end() || slot > 3 || size_t(element) * 5 + 5 > it->second.size()) return;
    it->second[size_t(element) * 5 + 1 + slot] = value;
}

void ReportHub::setTimestamp(uint64_t channelID, uint32_t element, uint64_t timestamp) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(channelID);
    if (it == values_.end() || size_t(element) * 5 + 5 > it->second.size()) return;
    it->second[size_t(element) * 5] = timestamp;
}

std::vector<uint8_t> ReportHub::bufferForTesting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> out;
    if (clients_.empty()) return out;
    // Reads back the first client in the table, so a test should have a single one configured. The
    // result is what the last refresh wrote, not the current values.
    const auto& client = *clients_.begin()->second;
    out.resize(client.size);
    if (::pread(client.memory.get(), out.data(), out.size(), 0) != ssize_t(out.size())) out.clear();
    return out;
}

} // namespace tessel::wifidriver
