#include "platform/mailengine/mf_mail_directory.h"

#include "platform/base/paths.h"

namespace tessel::mail {

std::filesystem::path MFMailDirectory() {
    auto dir = paths::resolve("Library/Mail");
    paths::ensureDirectory(dir, 0700);
    return dir;
}

std::filesystem::path MFTemporaryDirectory() {
    auto dir = paths::resolve("tmp/com.corvex.quillon");
    paths::ensureDirectory(dir, 0700);
    return dir;
}

std::filesystem::path MFAttachmentPlaceholderDirectory() {
    auto dir = MFMailDirectory() / "AttachmentPlaceholders";
    paths::ensureDirectory(dir, 0700);
    return dir;
}

} // namespace tessel::mail
