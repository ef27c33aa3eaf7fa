#include "platform/mailengine/mf_mail_directory.h"

#include <sys/stat.h>

#include <system_error>

#include "platform/base/paths.h"
#include "platform/mailengine/mf_library.h"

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

std::filesystem::path MFMailboxDirectoryBelow(const std::filesystem::path& libraryDirectory, const MFMailboxUid& mailbox) {
    return libraryDirectory / "Mailboxes" / (std::to_string(mailbox.mailboxID()) + ".mbox");
}

std::filesystem::path MFMailMessageLibraryAttachmentsDirectoryPathForMailbox(const MFMailboxUid& mailbox) {
    // The library numbers its mailboxes from 1; a root has no directory.
    if (!mailbox.isStore() || mailbox.mailboxID() == 0) return {};
    return MFMailboxDirectoryBelow(MFMailDirectory(), mailbox) / "Attachments";
}

std::filesystem::path mf_defaultVolumeMountPoint() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::weakly_canonical(MFMailDirectory(), ec);
    struct stat st {};
    if (ec || ::stat(dir.c_str(), &st) != 0) return "/";
    while (dir.has_parent_path() && dir.parent_path() != dir) {
        struct stat up {};
        if (::stat(dir.parent_path().c_str(), &up) != 0 || up.st_dev != st.st_dev) break;
        dir = dir.parent_path();
    }
    return dir;
}

} // namespace tessel::mail
