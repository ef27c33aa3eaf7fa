// MFCancelable and MFCancelationToken: handles that end a subscription or a
// piece of work, and a token that ends all it holds at once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tessel::mail {

class MFCancelable {
public:
    virtual ~MFCancelable() = default;
    virtual void cancel() = 0;
};
using MFCancelablePtr = std::shared_ptr<MFCancelable>;

// Runs its block on the first cancel() only.
class MFBlockCancelable final : public MFCancelable {
public:
    explicit MFBlockCancelable(std::function<void()> block) : block_(std::move(block)) {}
    static MFCancelablePtr cancelableWithBlock(std::function<void()> block);
    void cancel() override;
    bool isCanceled() const { return canceled_.load(); }

private:
    std::mutex mutex_;
    std::function<void()> block_;
    std::atomic<bool> canceled_{false};
};

class MFCancelationToken final : public MFCancelable {
public:
    MFCancelationToken() = default;
    ~MFCancelationToken() override = default;

    // Added to a token already cancelled: cancelled at once.
    void addCancelable(MFCancelablePtr cancelable);
    void addCancelationBlock(std::function<void()> block);
    // Cancels everything added, once, outside the token's lock.
    void cancel() override;
    bool isCanceled() const { return canceled_.load(); }

private:
    std::mutex mutex_;
    std::vector<MFCancelablePtr> cancelables_;
    std::atomic<bool> canceled_{false};
};

} // namespace tessel::mail
