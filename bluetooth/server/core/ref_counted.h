// The intrusive count of counted server objects and the holder that shares
// them. Header-only, so that every server module can count its objects
// without linking the daemon core.
//
//   - RefCounted: count 1 at creation; the release that takes it to 0
//     destroys the object through its virtual destructor. Counts from
//     kRefCountedImmortal up mark objects that live for the process.
//   - RefPtr<T>: holds one count. Copying retains, resetting or destroying
//     releases; an empty RefPtr holds nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace kelp {

inline constexpr int32_t kRefCountedImmortal = 0x40000000;

class RefCounted {
public:
    RefCounted() = default;
    // A count of kRefCountedImmortal or more is never changed.
    explicit RefCounted(int32_t initialCount) : count_(initialCount) {}
    virtual ~RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    void retain() const {
        if (count_.load(std::memory_order_relaxed) < kRefCountedImmortal) count_.fetch_add(1, std::memory_order_relaxed);
    }
    // The caller whose release takes the count from 1 to 0 deletes the object.
    void release() const {
        if (count_.load(std::memory_order_relaxed) >= kRefCountedImmortal) return;
        if (count_.fetch_sub(1, std::memory_order_release) == 1) {
            std::atomic_thread_fence(std::memory_order_acquire);
            delete this;
        }
    }
    int32_t retainCount() const { return count_.load(std::memory_order_relaxed); }

private:
    mutable std::atomic<int32_t> count_{1};
};

template <typename T>
class RefPtr {
public:
    RefPtr() = default;
    RefPtr(std::nullptr_t) {}
    RefPtr(const RefPtr& other) : object_(other.object_) {
        if (object_) object_->retain();
    }
    RefPtr(RefPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    template <typename U>
    RefPtr(const RefPtr<U>& other) : object_(other.get()) {
        if (object_) object_->retain();
    }
    ~RefPtr() { reset(); }

    RefPtr& operator=(RefPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }

    // Takes over the count the caller holds (a newly made object's 1).
    static RefPtr adopt(T* object) {
        RefPtr p;
        p.object_ = object;
        return p;
    }
    // Takes a count of its own.
    static RefPtr retain(T* object) {
        if (object) object->retain();
        return adopt(object);
    }
    // Gives up the held count to the caller without releasing it.
    T* leak() { return std::exchange(object_, nullptr); }

    void reset() {
        if (T* object = std::exchange(object_, nullptr)) object->release();
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

    friend bool operator==(const RefPtr& p, std::nullptr_t) { return p.object_ == nullptr; }

private:
    T* object_ = nullptr;
};

// A new T with count 1, held by the returned RefPtr.
template <typename T, typename... Args>
RefPtr<T> MakeRef(Args&&... args) {
    return RefPtr<T>::adopt(new T(std::forward<Args>(args)...));
}

} // namespace kelp
