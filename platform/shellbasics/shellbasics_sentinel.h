// ShellBasics' block sentinel: a block that runs once, on its queue, after
// it has been signalled a given number of times.
//
//   auto sentinel = shellbasics::BlockSentinel::create(2, dispatch::Queue::main(), done);
//   first->kill(..., [sentinel] { sentinel->signal(); });
//   second->kill(..., [sentinel] { sentinel->signal(); });
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/dispatch.h"

namespace tessel::shellbasics {

class BlockSentinel : public std::enable_shared_from_this<BlockSentinel> {
public:
    // A count of 0 runs the block at once (asynchronously on its queue).
    static std::shared_ptr<BlockSentinel> create(size_t count, dispatch::QueuePtr queue, std::function<void()> block);
    // Thread-safe; signals beyond the count do nothing.
    void signal();
    size_t remaining() const;

    BlockSentinel(size_t count, dispatch::QueuePtr queue, std::function<void()> block);

private:
    mutable std::mutex mu_;
    size_t remaining_;
    dispatch::QueuePtr queue_;
    std::function<void()> block_;
};

} // namespace tessel::shellbasics
