// Hopwire values: what a message carries.
//
// A message is a Dictionary with string keys. Values are typed: null, bool,
// int64, uint64, double, date, data, string, UUID, array, dictionary and file
// descriptor; Error objects are what connections report instead of a
// message, and never travel. Every value is a reference-counted
// prim::Object, so prim::cast<hopwire::String>(v) tells the type exactly,
// logs print it with %@ and hopwire::Ref holds it.
//
//   auto msg = hopwire::dict({{"kMsgId", "RunBuiltinScript"},
//                             {"kMsgArgs", hopwire::dict({{"script", "boot"}})}});
//   int64_t result = reply->getInt64("result");      // 0 when absent or not an int64
//   const char* name = msg->getString("kMsgId");    // nullptr when absent or not a string
//
// Scalars are immutable; arrays and dictionaries are not locked: share one
// between threads only while nobody changes it. A container must not
// contain itself. Sending a message encodes it at once, so the sender may
// change or drop it afterwards.
#pragma once

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/fd.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"

namespace tessel::hopwire {

using prim::Ref;

class Connection;
using ConnectionPtr = std::shared_ptr<Connection>;

// The numbers are also the type tags of the wire form.
enum class Type : uint8_t {
    Null = 1,
    Bool = 2,
    Int64 = 3,
    UInt64 = 4,
    Double = 5,
    Date = 6,
    Data = 7,
    String = 8,
    UUID = 9,
    Array = 10,
    Dictionary = 11,
    Fd = 12,
    Error = 13, // never on the wire
};

// "null", "bool", "int64", "uint64", "double", "date", "data", "string",
// "uuid", "array", "dictionary", "fd", "error".
const char* typeName(Type type);

class Object : public prim::Object {
public:
    virtual Type type() const = 0;
};

namespace detail {
prim::TypeID registeredType(Type type);

template <Type kType>
class Typed : public Object {
public:
    static prim::TypeID staticTypeID() {
        static const prim::TypeID id = registeredType(kType);
        return id;
    }
    prim::TypeID typeID() const override { return staticTypeID(); }
    Type type() const override { return kType; }
};
} // namespace detail

class Null final : public detail::Typed<Type::Null> {
public:
    static Ref<Null> get(); // one instance
    std::string description() const override;
    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override;

private:
    Null() = default;
};

class Bool final : public detail::Typed<Type::Bool> {
public:
    static Ref<Bool> get(bool value); // two instances
    bool value() const { return value_; }
    std::string description() const override;
    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override;

private:
    explicit Bool(bool v) : value_(v) {}
    bool value_;
};

class Int64 final : public detail::Typed<Type::Int64> {
public:
    static Ref<Int64> make(int64_t value);
    int64_t value() const { return value_; }
    std::string description() const override;
    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override;

private:
    explicit Int64(int64_t v) : value_(v) {}
    int64_t value_;
};

class UInt64 final : public detail::Typed<Type::UInt64> {
public:
    static Ref<UInt64> make(uint64_t value);
    uint64_t value() const { return value_; }
    std::string description() const override;
    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override;

private:
    explicit UInt64(uint64_t v) : value_(v) {}
    uint64_t value_;
};

// Equal when the numbers are equal, or both NaN.
class Double final : public detail::Typed<Type::Double> {
public:
    static Ref<Double> make(double value);
    double value() const { return value_; }
    std::string description() const override;
    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override;

private:
    explicit Double(double v) : value_(v) {}
    double value_;
};

// Seconds since 2001-01-01 00:00:00 UTC, like prim::Date, so that a date
// converts both ways without loss.
class Date final : public detail::Typed<Type::Date> {
public:
    static Ref<Date> make(double secondsSinceReferenceDate);
    static Ref<Date> now();
    static Ref<Date> fromTimePoint(std::chrono::system_clock::time_point t);
    double value() const { return seconds_; }
    std::chrono::system_clock::time_point timePoint() const;
    std::string description() const override;
    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override;

private:
    explicit Date(double s) : seconds_(s) {}
    double seconds_;
};

class Data final : public detail::Typed<Type::Data> {
public:
    static Ref<Data> make(std::span<const uint8_t> bytes);
    static Ref<Data> make(std::vector<uint8_t> bytes);
    std::span<const uint8_t> bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }
    std::string description() const override;
    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override;

private:
    explicit Data(std::vector<uint8_t> b) : bytes_(std::move(b)) {}
    std::vector<uint8_t> bytes_;
};

// Text without NUL characters (a NUL ends the text given to make()); not
// checked for UTF-8.
class String final : public detail::Typed<Type::String> {
public:
    static Ref<String> make(std::string_view text);
    const std::string& value() const { return value_; }
    const char* c_str() const { return value_.c_str(); }
    std::string description() const override;
    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override;

private:
    explicit String(std::string v) : value_(std::move(v)) {}
    std::string value_;
};

class UUID final : public detail::Typed<Type::UUID> {
public:
    using Bytes = std::array<uint8_t, 16>;
    static Ref<UUID> make(const Bytes& bytes);
    const Bytes& bytes() const { return bytes_; }
    std::string description() const override; // upper-case 8-4-4-4-12 form
    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override;

private:
    explicit UUID(const Bytes& b) : bytes_(b) {}
    Bytes bytes_;
};

// An open file descriptor, owned by the object. It travels by SCM_RIGHTS:
// the receiver gets its own descriptor for the same open file.
class Fd final : public detail::Typed<Type::Fd> {
public:
    // Duplicates `fd` (close-on-exec); null when that fails.
    static Ref<Fd> make(int fd);
    static Ref<Fd> adopt(UniqueFd fd); // null for an invalid one
    // A new descriptor for the caller to own; invalid when dup fails.
    UniqueFd dup() const;
    int get() const { return fd_.get(); } // borrowed; stays owned by the object
    std::string description() const override;
    // Equal when both open the same file (device and inode) with the same
    // access mode, as a descriptor and its passed copy do.
    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override;

private:
    explicit Fd(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

class Array;
class Dictionary;

// What container setters and builders take: any hopwire value, or a C++
// string, bool or number (signed integers become Int64, unsigned ones
// UInt64). A null reference becomes Null.
class Arg {
public:
    template <class T>
        requires std::derived_from<T, Object>
    Arg(const Ref<T>& v) : v_(v) { fill(); }
    template <class T>
        requires std::derived_from<T, Object>
    Arg(Ref<T>&& v) : v_(std::move(v)) { fill(); }
    Arg(std::nullptr_t) { fill(); }
    Arg(const char* s);
    Arg(std::string_view s);
    Arg(const std::string& s) : Arg(std::string_view(s)) {}
    Arg(bool b);
    Arg(char) = delete;
    template <class T>
        requires std::integral<T> && (!std::same_as<T, bool>) && (!std::same_as<T, char>)
    Arg(T v) {
        if constexpr (std::is_signed_v<T>)
            v_ = Int64::make(static_cast<int64_t>(v));
        else
            v_ = UInt64::make(static_cast<uint64_t>(v));
    }
    Arg(double d);
    template <class T>
    Arg(T*) = delete; // a pointer would quietly become a bool

    const Ref<Object>& get() const& { return v_; }
    Ref<Object> get() && { return std::move(v_); }

private:
    void fill();
    Ref<Object> v_;
};

class Array final : public detail::Typed<Type::Array> {
public:
    static Ref<Array> make();

    size_t count() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    // Null past the end.
    Ref<Object> get(size_t index) const;

    // Typed getters: null, 0, false or empty past the end or for another type.
    const char* getString(size_t index) const;
    int64_t getInt64(size_t index) const;
    uint64_t getUInt64(size_t index) const;
    bool getBool(size_t index) const;
    double getDouble(size_t index) const;
    double getDate(size_t index) const;
    std::span<const uint8_t> getData(size_t index) const;
    const UUID::Bytes* getUUID(size_t index) const;
    Ref<Array> getArray(size_t index) const;
    Ref<Dictionary> getDictionary(size_t index) const;
    UniqueFd dupFd(size_t index) const;

    void append(Arg value);
    // False (and no change) past the end.
    bool set(size_t index, Arg value);
    void clear() { items_.clear(); }

    const std::vector<Ref<Object>>& items() const { return items_; }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

    std::string description() const override;
    bool isEqual(const prim::Object& other) const override; // element-wise, in order
    size_t hash() const override;

private:
    Array() = default;
    std::vector<Ref<Object>> items_;
};

class Dictionary final : public detail::Typed<Type::Dictionary> {
public:
    using Map = std::map<std::string, Ref<Object>, std::less<>>;

    static Ref<Dictionary> make();

    size_t count() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    bool contains(std::string_view key) const { return entries_.find(key) != entries_.end(); }
    // Null when absent.
    Ref<Object> get(std::string_view key) const;
    template <class T>
    Ref<T> get(std::string_view key) const {
        return prim::cast<T>(get(key));
    }

    // Typed getters: nullptr, 0, false or empty when the key is absent or
    // holds another type (an int64 is not read as a uint64, nor the reverse).
    const char* getString(std::string_view key) const;
    int64_t getInt64(std::string_view key) const;
    uint64_t getUInt64(std::string_view key) const;
    bool getBool(std::string_view key) const;
    double getDouble(std::string_view key) const;
    double getDate(std::string_view key) const; // seconds since 2001
    std::span<const uint8_t> getData(std::string_view key) const;
    const UUID::Bytes* getUUID(std::string_view key) const;
    Ref<Array> getArray(std::string_view key) const;
    Ref<Dictionary> getDictionary(std::string_view key) const;
    // A new descriptor for the caller; invalid when absent or not an fd.
    UniqueFd dupFd(std::string_view key) const;

    // A key holding a NUL is cut there. A null reference is stored as Null.
    void set(std::string_view key, Arg value);
    void setString(std::string_view key, std::string_view value);
    void setInt64(std::string_view key, int64_t value);
    void setUInt64(std::string_view key, uint64_t value);
    void setBool(std::string_view key, bool value);
    void setDouble(std::string_view key, double value);
    void setDate(std::string_view key, double secondsSinceReferenceDate);
    void setData(std::string_view key, std::span<const uint8_t> bytes);
    void setUUID(std::string_view key, const UUID::Bytes& bytes);
    // Duplicates `fd`; false (and no change) when that fails.
    bool setFd(std::string_view key, int fd);
    // Adds an entry under a key not there yet (false, and no change, when it
    // is), cut at a NUL as set() does. Keys added in order, as a decoder
    // reads them, take no lookup.
    bool add(std::string_view key, Arg value);
    // True when the key was there.
    bool remove(std::string_view key);
    void clear() { entries_.clear(); }

    const Map& entries() const { return entries_; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    // ---- As a message ----------------------------------------------------
    // A received message whose sender waits for an answer gets a reply
    // dictionary from createReply(): empty, bound to the connection the
    // message came on. Send it there with Connection::send(). Null for a
    // message that wants no reply, and for dictionaries built locally.
    Ref<Dictionary> createReply() const;
    bool wantsReply() const { return role_ == Role::ReceivedWantsReply; }
    bool isReply() const { return role_ == Role::Reply; }
    // For a received message, the connection it came on; for a reply made by
    // createReply(), the one it answers on. Null when there is none or it
    // has been destroyed.
    ConnectionPtr remoteConnection() const;

    std::string description() const override;
    bool isEqual(const prim::Object& other) const override; // same keys, equal values
    size_t hash() const override;

    // Library use: marks a decoded message with where it came from.
    enum class Role : uint8_t { Local, Received, ReceivedWantsReply, Reply };
    void setOrigin(Role role, std::weak_ptr<Connection> connection, uint64_t serial);
    Role role() const { return role_; }
    uint64_t serial() const { return serial_; } // received: its serial; reply: the one it answers

private:
    Dictionary() = default;
    Map entries_;
    Role role_ = Role::Local;
    uint64_t serial_ = 0;
    std::weak_ptr<Connection> remote_;
};

using Message = Dictionary;

// What a connection reports instead of a message. Errors never travel.
class Error final : public detail::Typed<Type::Error> {
public:
    enum Code : int {
        // A client connection's service went away; it may come back. The next
        // send connects again.
        kConnectionInterrupted = 1,
        // Nothing more will come: cancelled, the service name is unknown,
        // the peer of a service-side connection closed it, or the peer sent
        // something malformed.
        kConnectionInvalid = 2,
        // sendWithReplySync: no reply within the time-out.
        kReplyTimedOut = 3,
        // The message could not be sent: too large, too deep, too many
        // descriptors, or holding an Error.
        kInvalidMessage = 4,
        // This process is about to end (announceTermination); not the last
        // event: the connection works until the process is gone.
        kTerminationImminent = 5,
    };
    static Ref<Error> make(Code code, std::string reason = {});
    Code code() const { return code_; }
    const std::string& reason() const { return reason_; }
    // "Connection interrupted", "Connection invalid", "Reply timed out",
    // "Invalid message", "Termination imminent", followed by ": <reason>" when there is one.
    std::string description() const override;
    bool isEqual(const prim::Object& other) const override; // same code
    size_t hash() const override;

private:
    Error(Code c, std::string r) : code_(c), reason_(std::move(r)) {}
    Code code_;
    std::string reason_;
};

// True when `event` is an Error with that code.
bool isError(const Ref<Object>& event, Error::Code code);

// Builders.
Ref<Array> array(std::initializer_list<Arg> items = {});
Ref<Dictionary> dict(std::initializer_list<std::pair<std::string_view, Arg>> entries = {});

// ---- prim conversion ---------------------------------------------------
// Int numbers become Int64, UInt ones (above INT64_MAX) UInt64, doubles
// Double; a prim Set becomes an Array of its members. Entries of a prim
// dictionary whose key is not a string are left out. Null for null.
Ref<Object> fromPrim(const Ref<prim::Value>& value);
// Int64 and UInt64 become Numbers, Bool a Boolean; a String whose bytes are
// not UTF-8 becomes the empty string. Fd and Error have no prim form: null,
// and left out of arrays and dictionaries.
Ref<prim::Value> toPrim(const Ref<Object>& value);

} // namespace tessel::hopwire
