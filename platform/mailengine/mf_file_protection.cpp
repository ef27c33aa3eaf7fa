#include "platform/mailengine/mf_file_protection.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/mailengine/mf_extended_attributes.h"

namespace tessel::mail {

namespace {
constexpr const char* kProtectionClassAttribute = "com.corvex.protection-class";
}

std::optional<int> mf_protectionClassOfFileAtPath(const std::filesystem::path& path, prim::Ref<prim::Error>* error) {
    prim::Ref<prim::Error> failure;
    auto value = mf_valueForExtendedAttributeOfItemAtPath(kProtectionClassAttribute, path, &failure);
    if (!value) {
        if (error && failure && failure->code() != ENODATA) *error = failure;
        return std::nullopt;
    }
    // One decimal digit, as written below; anything else is no class.
    if (value->size() != 1 || (*value)[0] < '0' || (*value)[0] > '9') return std::nullopt;
    return (*value)[0] - '0';
}

bool mf_protectFileAtPathWithClass(const std::filesystem::path& path, int protectionClass, prim::Ref<prim::Error>* error) {
    std::error_code ec;
    if (protectionClass < 0 || protectionClass > 9 || !std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) {
        if (error)
            *error = prim::makeError(kMFExtendedAttributeErrorDomain, EINVAL, "not a file that takes a protection class: " + path.string());
        return false;
    }
    const std::vector<uint8_t> value = {static_cast<uint8_t>('0' + protectionClass)};
    return mf_setValueForExtendedAttributeOfItemAtPath(&value, kProtectionClassAttribute, path, error);
}

prim::Result<void> mf_writePlistFileWithProtectionClass(const std::filesystem::path& path, const prim::Value& value,
                                                        prim::PlistFormat format, mode_t mode, int protectionClass) {
    const std::filesystem::path partial = path.string() + ".partial";
    prim::Ref<prim::Error> failure;
    auto written = prim::writePlistFile(partial, value, format, mode);
    std::error_code ec;
    if (!written.ok()) {
        failure = written.error();
    } else if (!mf_protectFileAtPathWithClass(partial, protectionClass, &failure)) {
        if (!failure) failure = prim::makeError(kMFExtendedAttributeErrorDomain, EIO, "cannot set the protection class");
    } else if (std::filesystem::rename(partial, path, ec); ec) {
        failure = prim::makeError(kMFExtendedAttributeErrorDomain, ec.value(), ec.message());
    }
    if (!failure) return {};
    std::filesystem::remove(partial, ec);
    return failure;
}

} // namespace tessel::mail
