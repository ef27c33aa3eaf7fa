#include "platform/primlib/error.h"

#include <cstdio>
#include <cstdlib>

namespace tessel::prim {

TypeID Error::staticTypeID() {
    static const TypeID id = registerType("Error");
    return id;
}

Error::Error(std::string domain, int64_t code, std::string message, Ref<Dictionary> userInfo)
    : domain_(std::move(domain)), code_(code), message_(std::move(message)), userInfo_(std::move(userInfo)) {}

Ref<Error> Error::make(std::string domain, int64_t code, std::string message, Ref<Dictionary> userInfo) {
    return Ref<Error>::adopt(
        new Error(std::move(domain), code, std::move(message), userInfo ? deepCopy(userInfo) : nullptr));
}

std::string Error::description() const {
    std::string out = "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + message_ + "\"";
    if (userInfo_ && !userInfo_->empty()) out += " UserInfo=" + userInfo_->description();
    return out;
}

bool Error::isEqual(const Object& other) const {
    if (other.typeID() != typeID()) return false;
    const auto& o = static_cast<const Error&>(other);
    return o.code_ == code_ && o.domain_ == domain_ && o.message_ == message_ &&
           equal(o.userInfo_, userInfo_);
}

size_t Error::hash() const { return std::hash<std::string>()(domain_) ^ static_cast<size_t>(code_) * 31; }

namespace detail {

void badResultAccess(const Error& error) {
    std::fprintf(stderr, "primlib: value of a failed Result used: %s\n", error.description().c_str());
    std::abort();
}

Ref<Error> missingError() { return Error::make(kPrimErrorDomain, 1, "failed without an error"); }

} // namespace detail
} // namespace tessel::prim
