// Reference-counted objects with runtime type ids.
//
// Every object starts with one reference, owned by whoever created it;
// Ref<T> holds a reference and releases it when it goes away. The object
// is destroyed (its destructor is the release finaliser) when the last
// reference is released. Counting is atomic, so references may be taken
// and dropped on any thread; what the object itself guards is up to it.
//
// A subclass declares its type once:
//
//   class WiFiDevice : public prim::Object {
//   public:
//       static prim::TypeID staticTypeID() {
//           static const prim::TypeID id = prim::registerType("WiFiDevice");
//           return id;
//       }
//       prim::TypeID typeID() const override { return staticTypeID(); }
//   };
//   auto dev = prim::Ref<WiFiDevice>::adopt(new WiFiDevice(...));
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace tessel::prim {

using TypeID = uint32_t;

// Returns the id for `name`, assigning a new one the first time a name is
// seen. Thread-safe; ids are never reused within a process, and 0 is never
// returned.
TypeID registerType(const char* name);
// The registered name of `id`, or "<unknown>". The pointer stays valid for
// the life of the process.
const char* typeName(TypeID id);

class Object {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    virtual TypeID typeID() const = 0;
    const char* typeName() const { return prim::typeName(typeID()); }

    // Readable text for logs and debugging. Default: defaultDescription().
    virtual std::string description() const;
    // Default: identity. Subclasses that override one override both, so
    // that equal objects hash alike.
    virtual bool isEqual(const Object& other) const;
    virtual size_t hash() const;

    // Manual counting for C-style owners (Create/Copy return an owned
    // reference, Get does not); Ref<T> does this for everyone else.
    void retain() const {
        if (!isImmortal()) refs_.fetch_add(1, std::memory_order_relaxed);
    }
    void release() const {
        // The last reference is dropped without an atomic write: whoever
        // holds it is the only one who could take another. (The load
        // acquires what the other holders' releases wrote before them.)
        const long refs = refs_.load(std::memory_order_acquire);
        if (refs >= kImmortalCount) return;
        if (refs == 1 || refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    // For tests and diagnostics only: racy by nature. An immortal object
    // answers kImmortalCount.
    long retainCount() const { return refs_.load(std::memory_order_relaxed); }
    static constexpr long kImmortalCount = long{1} << 62;

protected:
    Object() = default;
    virtual ~Object() = default;
    // For an object kept for the life of the process and shared by all
    // (small numbers, the booleans, constant keys): its count is never
    // touched again, so the code handing it around pays no atomic
    // operation and threads do not contend for its cache line. Call it
    // before the object is shared; it is never destroyed afterwards.
    void makeImmortal() const { refs_.store(kImmortalCount, std::memory_order_relaxed); }

private:
    // A plain load: an immortal count never changes after it is shared,
    // and a mortal one never climbs that high.
    bool isImmortal() const { return refs_.load(std::memory_order_relaxed) >= kImmortalCount; }
    mutable std::atomic<long> refs_{1};
};

// "<type name>@0x<address>", e.g. "WiFiCacheEntry@0x5581c2a0f2b0".
std::string defaultDescription(const Object& object);

template <class T>
class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}

    // Takes over the reference the caller owns (a new object's first one).
    static Ref adopt(T* p) noexcept { return Ref(p, false); }
    // Takes a new reference; the caller keeps its own.
    static Ref retain(T* p) noexcept { return Ref(p, true); }

    Ref(const Ref& o) noexcept : Ref(o.p_, true) {}
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(const Ref<U>& o) noexcept : Ref(o.get(), true) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(Ref<U>&& o) noexcept : p_(o.detach()) {}

    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() { reset(); }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    void reset() noexcept {
        if (T* p = std::exchange(p_, nullptr)) p->release();
    }
    // Gives up the reference without releasing it (for Create/Copy-style
    // returns to C-style callers).
    [[nodiscard]] T* detach() noexcept { return std::exchange(p_, nullptr); }

    template <class U>
    bool operator==(const Ref<U>& o) const noexcept { return p_ == o.get(); }
    bool operator==(std::nullptr_t) const noexcept { return p_ == nullptr; }
    template <class U>
    auto operator<=>(const Ref<U>& o) const noexcept {
        return std::compare_three_way()(static_cast<const void*>(p_), static_cast<const void*>(o.get()));
    }

private:
    Ref(T* p, bool take) noexcept : p_(p) {
        if (p_ && take) p_->retain();
    }
    T* p_ = nullptr;
};

// Creates a T with its first reference owned by the returned Ref.
template <class T, class... Args>
Ref<T> make(Args&&... args) {
    return Ref<T>::adopt(new T(std::forward<Args>(args)...));
}

// The object as a T, or null when it is of another type. Types with a
// staticTypeID() are checked by id (exact type); others, such as abstract
// bases like Value, by dynamic_cast.
template <class T, class U>
Ref<T> cast(const Ref<U>& ref) {
    if (!ref) return nullptr;
    if constexpr (requires { T::staticTypeID(); }) {
        if (ref->typeID() != T::staticTypeID()) return nullptr;
        return Ref<T>::retain(static_cast<T*>(const_cast<std::remove_const_t<U>*>(ref.get())));
    } else {
        return Ref<T>::retain(dynamic_cast<T*>(const_cast<std::remove_const_t<U>*>(ref.get())));
    }
}

// Hash and equality by value (Object::hash/isEqual) for standard
// containers keyed by references; null references equal each other only.
struct RefValueHash {
    template <class T>
    size_t operator()(const Ref<T>& r) const {
        return r ? r->hash() : 0;
    }
};
struct RefValueEqual {
    template <class T, class U>
    bool operator()(const Ref<T>& a, const Ref<U>& b) const {
        if (!a || !b) return !a && !b;
        return a.get() == b.get() || a->isEqual(*b);
    }
};

} // namespace tessel::prim

// Hashing a Ref hashes its identity, like the pointer it holds.
template <class T>
struct std::hash<tessel::prim::Ref<T>> {
    size_t operator()(const tessel::prim::Ref<T>& r) const noexcept { return std::hash<const void*>()(r.get()); }
};
