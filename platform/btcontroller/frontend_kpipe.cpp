// The kernel HCI driver's user client "CorvexBTHci" as a simulated driver:
// a DriverServer that publishes the service with its "pipes" property and
// serves open, close, write, read and transport reset. Host packets travel
// as items (u16 length, u8 sequence number, u8 0, H4 packet) on transmit
// pipes 0-4; the controller's packets go out on receive pipes 5 (events),
// 6 (ACL) and 7 (SCO).
//
// Buffer addresses mean nothing across processes: a write carries its
// items after the descriptors in the structure input, and a read answers
// with the results followed by the bytes of each descriptor (result byte 0
// item count, bytes 1-3 byte count, bytes 4-7 status). Both take the
// descriptor count as their one scalar. The read is asynchronous and waits
// until items arrive.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/fd.h"
#include "platform/btcontroller/controller.h"
#include "platform/btcontroller/frontend.h"
#include "platform/btcontroller/hci.h"
#include "platform/deviceports/driver.h"
#include "platform/log/log.h"
#include "platform/primlib/values.h"

namespace tessel::btc {

namespace {

namespace dp = deviceports;
using Bytes = std::vector<uint8_t>;

const log::Logger kLog("com.corvex.btcontroller", "kpipe");

constexpr const char* kService = "CorvexBTHci";
constexpr int kPipes = 10;
constexpr size_t kDescriptorSize = 16;
constexpr size_t kResultSize = 8;
constexpr size_t kItemHeader = 4;
constexpr uint32_t kItemSize[kPipes] = {260, 1030, 260, 260, 260, 260, 1030, 260, 260, 260};
constexpr uint32_t kItemCount[kPipes] = {8, 8, 4, 8, 8, 16, 8, 4, 2, 2};

struct Descriptor {
    uint8_t pipe;
    uint8_t flags;
    uint32_t length;
};

uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void putResult(uint8_t* out, uint8_t items, uint32_t bytes, uint32_t status) {
    out[0] = items;
    out[1] = uint8_t(bytes);
    out[2] = uint8_t(bytes >> 8);
    out[3] = uint8_t(bytes >> 16);
    for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(status >> (8 * i));
}

// Descriptors of a call whose scalar says how many there are; false when
// the structure does not hold them.
bool parseDescriptors(const dp::MethodCall& call, std::vector<Descriptor>* out) {
    if (call.scalars.size() != 1) return false;
    uint64_t count = call.scalars[0];
    if (count == 0 || count > 16 || call.structure.size() < count * kDescriptorSize) return false;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* d = &call.structure[i * kDescriptorSize];
        out->push_back({d[0], d[1], get32(d + 4)});
    }
    return true;
}

class KpipeFrontEnd : public DeviceFrontEnd {
public:
    KpipeFrontEnd() : server_(kService) {}
    ~KpipeFrontEnd() override { close(); }

    bool open(const ControllerOptions&, std::string* error) override {
        event_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!event_) return *error = "eventfd failed", false;
        server_.setCloseHandler([this](const dp::ClientInfo& c) { clientGone(c.id); });
        server_.registerMethod({.selector = 0, .handler = [this](const dp::MethodCall& c, dp::MethodOutput&) {
                                    std::lock_guard<std::mutex> g(mutex_);
                                    opened_.insert(c.client.id);
                                    return dp::kReturnSuccess;
                                }});
        server_.registerMethod({.selector = 1, .handler = [this](const dp::MethodCall& c, dp::MethodOutput&) {
                                    clientGone(c.client.id);
                                    return dp::kReturnSuccess;
                                }});
        server_.registerMethod({.selector = 2,
                                .scalarInputs = 1,
                                .structureInputMax = uint32_t(dp::kMaxStructureSize),
                                .handler = [this](const dp::MethodCall& c, dp::MethodOutput& out) {
                                    return write(c, out);
                                }});
        server_.registerMethod({.selector = 3,
                                .scalarInputs = 1,
                                .structureInputMax = uint32_t(16 * kDescriptorSize),
                                .asyncHandler = [this](const dp::MethodCall& c, dp::PendingReply r) { read(c, r); }});
        server_.registerMethod({.selector = 4, .handler = [this](const dp::MethodCall& c, dp::MethodOutput&) {
                                    std::lock_guard<std::mutex> g(mutex_);
                                    if (!opened_.count(c.client.id)) return dp::kReturnNotOpen;
                                    for (auto& q : rx_) q.clear();
                                    kLog.notice("transport reset");
                                    return dp::kReturnSuccess;
                                }});
        auto pipes = prim::Dictionary::make();
        for (int i = 0; i < kPipes; ++i)
            pipes->set("pipe" + std::to_string(i), prim::dict({{"item_size", int64_t(kItemSize[i])},
                                                               {"item_count", int64_t(kItemCount[i])}}));
        dp::ServiceDefinition def;
        def.name = kService;
        def.className = kService;
        def.properties = prim::dict({{"pipes", pipes}});
        if (!server_.publishService(def)) return *error = "cannot publish the service", false;
        if (!server_.start()) return *error = "another driver serves CorvexBTHci", false;
        return true;
    }

    void toHost(uint8_t type, std::span<const uint8_t> packet) override {
        int pipe = type == hci::kEvent ? 5 : type == hci::kAcl ? 6 : type == hci::kSco ? 7 : -1;
        if (pipe < 0) return;
        const size_t length = 1 + packet.size();
        if (length > kItemSize[pipe]) {
            kLog.error("packet of %zu bytes does not fit pipe %d; dropped", length, pipe);
            return;
        }
        std::lock_guard<std::mutex> g(mutex_);
        if (!powered_) return;
        Bytes item(kItemHeader + length);
        item[0] = uint8_t(length);
        item[1] = uint8_t(length >> 8);
        item[2] = rxSequence_[pipe]++;
        item[4] = type;
        std::memcpy(item.data() + 5, packet.data(), packet.size());
        rx_[pipe].push_back(std::move(item));
        completeRead();
    }

    int pollFd() const override { return event_.get(); }

    void service() override {
        uint64_t value;
        (void)!::read(event_.get(), &value, sizeof value);
        std::deque<std::pair<uint8_t, Bytes>> packets;
        {
            std::lock_guard<std::mutex> g(mutex_);
            packets.swap(toCore_q_);
        }
        for (auto& [type, bytes] : packets)
            if (toCore_) toCore_(type, bytes);
    }

    std::optional<std::string> control(const std::vector<std::string>& w) override {
        if (w.empty() || w[0] != "kpipe-read-fail") return std::nullopt;
        if (w.size() != 2) return "error: kpipe-read-fail device|nomem|notopen|aborted";
        dp::Return code;
        if (w[1] == "device") code = dp::kReturnDeviceError;
        else if (w[1] == "nomem") code = dp::kReturnNoMemory;
        else if (w[1] == "notopen") code = dp::kReturnNotOpen;
        else if (w[1] == "aborted") code = dp::kReturnAborted;
        else return "error: kpipe-read-fail device|nomem|notopen|aborted";
        std::lock_guard<std::mutex> g(mutex_);
        failNext_ = code;
        completeRead();
        return "ok";
    }

    void powerChanged(bool on) override {
        std::lock_guard<std::mutex> g(mutex_);
        powered_ = on;
        if (!on)
            for (auto& q : rx_) q.clear();
    }

    void close() override { server_.stop(); }

private:
    struct PendingRead {
        dp::PendingReply reply;
        uint64_t client;
        std::vector<Descriptor> descriptors;
        uint32_t capacity;
    };

    void clientGone(uint64_t id) {
        std::lock_guard<std::mutex> g(mutex_);
        opened_.erase(id);
        if (pending_ && pending_->client == id) {
            pending_->reply.complete(dp::kReturnNotOpen);
            pending_.reset();
        }
    }

    dp::Return write(const dp::MethodCall& c, dp::MethodOutput& out) {
        std::vector<Descriptor> ds;
        if (!parseDescriptors(c, &ds)) return dp::kReturnBadArgument;
        std::lock_guard<std::mutex> g(mutex_);
        if (!opened_.count(c.client.id)) return dp::kReturnNotOpen;
        out.structure.assign(ds.size() * kResultSize, 0);
        size_t at = ds.size() * kDescriptorSize;
        bool queued = false;
        for (size_t i = 0; i < ds.size(); ++i) {
            const Descriptor& d = ds[i];
            uint32_t status = dp::kReturnSuccess;
            if (d.length > c.structure.size() - at) {
                putResult(&out.structure[i * kResultSize], 0, 0, dp::kReturnBadArgument);
                at = c.structure.size();
                continue;
            }
            if (d.pipe >= 5 || d.flags != 1) status = dp::kReturnBadArgument;
            else if (!powered_) status = dp::kReturnOffline;
            uint8_t items = 0;
            for (size_t p = 0; status == dp::kReturnSuccess && p < d.length;) {
                const uint8_t* item = &c.structure[at + p];
                size_t left = d.length - p;
                if (left < kItemHeader) {
                    status = dp::kReturnBadArgument;
                    break;
                }
                size_t length = size_t(item[0] | item[1] << 8);
                if (length < 1 || length > left - kItemHeader) {
                    status = dp::kReturnBadArgument;
                    break;
                }
                if (item[2] != txSequence_[d.pipe])
                    kLog.error("pipe %d: sequence %d, expected %d", int(d.pipe), int(item[2]), int(txSequence_[d.pipe]));
                txSequence_[d.pipe] = uint8_t(item[2] + 1);
                uint8_t type = item[4];
                // The ACL size-limit control packet (type 7) is the driver's own.
                if (type == hci::kCommand || type == hci::kAcl || type == hci::kSco) {
                    toCore_q_.emplace_back(type, Bytes(item + 5, item + kItemHeader + length));
                    queued = true;
                }
                ++items;
                p += kItemHeader + length;
            }
            putResult(&out.structure[i * kResultSize], items, 0, status);
            at += d.length;
        }
        if (queued) {
            uint64_t one = 1;
            (void)!::write(event_.get(), &one, sizeof one);
        }
        return dp::kReturnSuccess;
    }

    void read(const dp::MethodCall& c, dp::PendingReply reply) {
        std::vector<Descriptor> ds;
        if (!parseDescriptors(c, &ds)) return reply.complete(dp::kReturnBadArgument);
        std::lock_guard<std::mutex> g(mutex_);
        if (!opened_.count(c.client.id)) return reply.complete(dp::kReturnNotOpen);
        if (pending_) {
            // One reader at a time, as the kernel driver has.
            return reply.complete(dp::kReturnBusy);
        }
        pending_ = PendingRead{reply, c.client.id, std::move(ds), c.structureOutputMax};
        completeRead();
    }

    // With the mutex held: answers the waiting read when a failure is due
    // or a receive pipe has items.
    void completeRead() {
        if (!pending_) return;
        if (failNext_) {
            pending_->reply.complete(*failNext_);
            pending_.reset();
            failNext_.reset();
            return;
        }
        bool any = false;
        for (const Descriptor& d : pending_->descriptors)
            if (d.pipe >= 5 && d.pipe < kPipes && !rx_[d.pipe].empty()) any = true;
        if (!any) return;
        const auto& ds = pending_->descriptors;
        Bytes out(ds.size() * kResultSize, 0);
        if (out.size() > pending_->capacity) {
            pending_->reply.complete(dp::kReturnBadArgument);
            pending_.reset();
            return;
        }
        for (size_t i = 0; i < ds.size(); ++i) {
            const Descriptor& d = ds[i];
            if (d.pipe < 5 || d.pipe >= kPipes || d.flags != 0xFF) {
                putResult(&out[i * kResultSize], 0, 0, dp::kReturnBadArgument);
                continue;
            }
            auto& q = rx_[d.pipe];
            uint32_t bytes = 0;
            uint8_t items = 0;
            while (!q.empty() && items < 255 && bytes + q.front().size() <= d.length &&
                   out.size() + q.front().size() <= pending_->capacity) {
                out.insert(out.end(), q.front().begin(), q.front().end());
                bytes += uint32_t(q.front().size());
                ++items;
                q.pop_front();
            }
            if (!items && !q.empty() && q.front().size() > d.length) {
                // Would never fit this reader's buffer: waking it for it again would spin.
                kLog.error("pipe %d: item of %zu bytes exceeds the read buffer (%u); dropped", int(d.pipe),
                           q.front().size(), d.length);
                q.pop_front();
            }
            putResult(&out[i * kResultSize], items, bytes, items ? dp::kReturnSuccess : dp::kReturnNotFound);
        }
        pending_->reply.complete(dp::kReturnSuccess, {{}, std::move(out)});
        pending_.reset();
    }

    dp::DriverServer server_;
    UniqueFd event_;
    std::mutex mutex_;
    std::set<uint64_t> opened_;
    std::deque<Bytes> rx_[kPipes];
    uint8_t rxSequence_[kPipes]{};
    uint8_t txSequence_[kPipes]{};
    std::deque<std::pair<uint8_t, Bytes>> toCore_q_;
    std::optional<PendingRead> pending_;
    std::optional<dp::Return> failNext_;
    bool powered_ = true;
};

} // namespace

std::unique_ptr<DeviceFrontEnd> makeKpipeFrontEnd() { return std::make_unique<KpipeFrontEnd>(); }

} // namespace tessel::btc
