#include "platform/mach/runloop_port.h"

#include "platform/mach/internal.h"

namespace tessel::mach {

namespace {
constexpr int kBatch = 32;
constexpr size_t kInitialBuffer = 4096;
} // namespace

std::shared_ptr<RunLoopPort> RunLoopPort::create(Callback callback) {
    PortName name;
    if (portAllocateWithSend(&name) != kSuccess) return nullptr;
    auto receiver = detail::receiverOf(name);
    return std::shared_ptr<RunLoopPort>(new RunLoopPort(name, true, std::move(receiver), std::move(callback)));
}

std::shared_ptr<RunLoopPort> RunLoopPort::createWithPort(PortName port, Callback callback) {
    auto receiver = detail::receiverOf(port);
    if (!receiver) return nullptr;
    return std::shared_ptr<RunLoopPort>(new RunLoopPort(port, false, std::move(receiver), std::move(callback)));
}

RunLoopPort::RunLoopPort(PortName port, bool owned, std::shared_ptr<detail::Receiver> receiver, Callback callback)
    : port_(port), owned_(owned), receiver_(std::move(receiver)), callback_(std::move(callback)),
      buffer_(kInitialBuffer / 8) {}

RunLoopPort::~RunLoopPort() { invalidate(); }

bool RunLoopPort::isValid() const {
    std::lock_guard<std::mutex> lock(mu_);
    return valid_;
}

void RunLoopPort::setInvalidationCallback(std::function<void(RunLoopPort&)> callback) {
    bool callNow = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (valid_)
            onInvalidate_ = std::move(callback);
        else
            callNow = static_cast<bool>(callback);
    }
    if (callNow) callback(*this);
}

void RunLoopPort::invalidate() {
    std::vector<runloop::FdSourcePtr> sources;
    std::function<void(RunLoopPort&)> onInvalidate;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!valid_) return;
        valid_ = false;
        sources.swap(sources_);
        onInvalidate = std::move(onInvalidate_);
    }
    for (auto& s : sources) s->invalidate();
    if (onInvalidate) onInvalidate(*this);
    if (owned_) portDestroy(port_);
}

runloop::FdSourcePtr RunLoopPort::createRunLoopSource(int order) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!valid_) return nullptr;
    order_ = order;
    std::weak_ptr<RunLoopPort> weak = weak_from_this();
    // The callback keeps the receiver (and so the watched descriptor) alive
    // for as long as the run loop may call it.
    auto source = runloop::FdSource::create(receiver_->epfd.get(), uint32_t(runloop::FdEvent::Readable),
                                            [weak, keep = receiver_](uint32_t) {
                                                if (auto self = weak.lock()) self->deliver();
                                            });
    sources_.push_back(source);
    return source;
}

void RunLoopPort::deliver() {
    detail::PollBatch batch;
    for (int i = 0; i < kBatch; ++i) {
        if (!isValid()) return;
        auto* msg = reinterpret_cast<MessageHeader*>(buffer_.data());
        MsgSize limit = MsgSize(buffer_.size() * 8);
        KernReturn kr = detail::receiveFrom(receiver_, port_, msg, limit, kRcvMsg | kRcvLarge | kRcvTrailerAudit,
                                            true, 0, &batch);
        if (kr == kRcvTooLarge) {
            // Kept queued: grow and take it again.
            buffer_.assign((size_t(msg->size) + kMaxTrailerSize + 7) / 8 + 1, 0);
            continue;
        }
        if (kr == kRcvPortDied) {
            invalidate();
            return;
        }
        if (kr != kSuccess) return;
        auto keep = shared_from_this();
        if (callback_) callback_(*this, msg);
        // Nothing else was ready: the run loop calls again if more came.
        if (!batch.more) return;
    }
}

} // namespace tessel::mach
