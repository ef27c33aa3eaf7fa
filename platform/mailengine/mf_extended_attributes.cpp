#include "platform/mailengine/mf_extended_attributes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tessel::mail {

namespace {
std::string systemName(std::string_view name) { return "user." + std::string(name); }

void fail(prim::Ref<prim::Error>* error, int code, const std::filesystem::path& path) {
    if (error) *error = prim::makeError(kMFExtendedAttributeErrorDomain, code, std::string(std::strerror(code)) + ": " + path.string());
}
} // namespace

std::optional<std::vector<uint8_t>> mf_valueForExtendedAttributeOfItemAtPath(std::string_view name,
                                                                            const std::filesystem::path& path,
                                                                            prim::Ref<prim::Error>* error) {
    const std::string attr = systemName(name);
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t size = ::lgetxattr(path.c_str(), attr.c_str(), nullptr, 0);
        if (size < 0) break;
        std::vector<uint8_t> value(static_cast<size_t>(size));
        ssize_t got = ::lgetxattr(path.c_str(), attr.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<size_t>(got));
            return value;
        }
        // Grown between the two calls: ask its size again.
        if (errno != ERANGE) break;
    }
    fail(error, errno, path);
    return std::nullopt;
}

bool mf_setValueForExtendedAttributeOfItemAtPath(const std::vector<uint8_t>* value, std::string_view name,
                                                 const std::filesystem::path& path, prim::Ref<prim::Error>* error) {
    const std::string attr = systemName(name);
    int rc = value ? ::lsetxattr(path.c_str(), attr.c_str(), value->data(), value->size(), 0)
                   : ::lremovexattr(path.c_str(), attr.c_str());
    if (rc == 0 || (!value && errno == ENODATA)) return true;
    fail(error, errno, path);
    return false;
}

} // namespace tessel::mail
