// Error objects (domain, code, message, optional userInfo) and Result<T>,
// the value-or-error return of fallible calls.
//
//   Result<Ref<Value>> r = readPlistFile(path);
//   if (!r) { log(r.error()->description()); return; }
//   use(r.value());
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"

namespace tessel::prim {

// Domain of errors primlib raises outside a more specific domain.
inline constexpr const char* kPrimErrorDomain = "com.corvex.primlib";

// Immutable once made, so one error may be handed to many threads.
class Error final : public Object {
public:
    static TypeID staticTypeID();
    TypeID typeID() const override { return staticTypeID(); }

    // `userInfo` is copied, so later changes by the caller do not show.
    static Ref<Error> make(std::string domain, int64_t code, std::string message,
                           Ref<Dictionary> userInfo = nullptr);

    const std::string& domain() const { return domain_; }
    int64_t code() const { return code_; }
    const std::string& message() const { return message_; }
    // Null when none was given. Do not modify it.
    const Ref<Dictionary>& userInfo() const { return userInfo_; }

    bool is(std::string_view domain, int64_t code) const { return code_ == code && domain_ == domain; }

    // Error Domain=<domain> Code=<code> "<message>" [UserInfo={...}]
    std::string description() const override;
    bool isEqual(const Object& other) const override;
    size_t hash() const override;

private:
    Error(std::string domain, int64_t code, std::string message, Ref<Dictionary> userInfo);
    std::string domain_;
    int64_t code_;
    std::string message_;
    Ref<Dictionary> userInfo_;
};

inline Ref<Error> makeError(std::string domain, int64_t code, std::string message,
                            Ref<Dictionary> userInfo = nullptr) {
    return Error::make(std::move(domain), code, std::move(message), std::move(userInfo));
}

namespace detail {
[[noreturn]] void badResultAccess(const Error& error);
// Stands in for a null error, so that a failed Result always has one.
Ref<Error> missingError();
} // namespace detail

// A value or an error. value() on an error aborts with the error's
// description: check ok() (or the bool conversion) first.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class U>
        requires(!std::same_as<std::remove_cvref_t<U>, Result> && !std::same_as<std::remove_cvref_t<U>, T> &&
                 !std::is_convertible_v<U &&, Ref<Error>> && std::is_constructible_v<T, U &&>)
    Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(Ref<Error> error) : v_(std::in_place_index<1>, error ? std::move(error) : detail::missingError()) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return checked(); }
    const T& value() const& { return const_cast<Result*>(this)->checked(); }
    T&& value() && { return std::move(checked()); }
    T* operator->() { return &checked(); }
    const T* operator->() const { return &const_cast<Result*>(this)->checked(); }
    T& operator*() & { return checked(); }
    const T& operator*() const& { return const_cast<Result*>(this)->checked(); }

    T valueOr(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

    // Null when ok.
    const Ref<Error>& error() const {
        static const Ref<Error> none;
        return ok() ? none : std::get<1>(v_);
    }

private:
    T& checked() {
        if (!ok()) detail::badResultAccess(*std::get<1>(v_));
        return std::get<0>(v_);
    }
    std::variant<T, Ref<Error>> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Ref<Error> error) : error_(error ? std::move(error) : detail::missingError()) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    // Aborts on an error, like Result<T>::value().
    void value() const {
        if (error_) detail::badResultAccess(*error_);
    }
    const Ref<Error>& error() const { return error_; }

private:
    Ref<Error> error_;
};

} // namespace tessel::prim
