#include "platform/mach/sources.h"

#include <memory>

#include "platform/mach/internal.h"

namespace tessel::mach {

namespace {
// Messages one event handles before letting other work on the queue run;
// the source fires again while more wait.
constexpr int kBatch = 32;
} // namespace

dispatch::SourcePtr createReceiveSource(PortName port, dispatch::QueuePtr queue, MsgSize maxMessageSize,
                                        std::function<void(MessageHeader* message)> handler, MsgOption option) {
    std::shared_ptr<detail::Receiver> receiver = detail::receiverOf(port);
    if (!receiver || !handler) return nullptr;
    // Every member of a receive right's epoll set is level-triggered.
    auto source = dispatch::Source::createRead(receiver->epfd.get(), std::move(queue), dispatch::kReadEpollSet);
    size_t words = (size_t(maxMessageSize) + kMaxTrailerSize + 7) / 8;
    auto buffer = std::shared_ptr<uint64_t[]>(new uint64_t[words]());
    MsgSize limit = MsgSize(maxMessageSize + trailerSizeFor(option));
    std::weak_ptr<dispatch::Source> weak = source;
    source->setEventHandler([receiver, buffer, limit, option, port, weak, handler = std::move(handler)] {
        auto* msg = reinterpret_cast<MessageHeader*>(buffer.get());
        detail::PollBatch batch;
        for (int i = 0; i < kBatch; ++i) {
            KernReturn kr = detail::receiveFrom(receiver, port, msg, limit, option | kRcvMsg, true, 0, &batch);
            if (kr == kSuccess) {
                handler(msg);
                // Nothing else was ready: the source fires again if more came.
                if (!batch.more) return;
            } else if (kr == kRcvTooLarge) {
                continue; // destroyed; look for the next one
            } else {
                if (kr == kRcvPortDied)
                    if (auto s = weak.lock()) s->cancel();
                return;
            }
        }
    });
    return source;
}

dispatch::SourcePtr createServerSource(PortName port, dispatch::QueuePtr queue, MsgSize maxRequestSize, Demux demux) {
    return createReceiveSource(port, std::move(queue), maxRequestSize,
                               [maxRequestSize, demux = std::move(demux)](MessageHeader* request) {
                                   serveRequest(request, maxRequestSize, demux);
                               });
}

dispatch::SourcePtr createDeadNameSource(PortName name, dispatch::QueuePtr queue) {
    auto source = dispatch::Source::createDataOr(std::move(queue));
    std::weak_ptr<dispatch::Source> weak = source;
    KernReturn kr;
    detail::addDeathCallback(name, [weak] {
        if (auto s = weak.lock()) s->mergeData(1);
    }, &kr);
    if (kr != kSuccess) return nullptr;
    return source;
}

} // namespace tessel::mach
