// The platform mail data directory: "<TESSEL_ROOT>/Library/Mail", made on
// first use (mode 0700: it holds the user's mail), and the directories the
// mail application keeps its passing files in.
#pragma once

#include <filesystem>

namespace tessel::mail {

class MFMailboxUid;

std::filesystem::path MFMailDirectory();

// The mount point of the file system holding the mail directory ("/" when
// the directory cannot be read).
std::filesystem::path mf_defaultVolumeMountPoint();

// The application's temporary directory: "<TESSEL_ROOT>/tmp/com.corvex.quillon"
// (mode 0700), swept of old items when the device needs room.
std::filesystem::path MFTemporaryDirectory();

// Where attachment placeholders (the stand-ins of attachments sent by link)
// are written: "<mail dir>/AttachmentPlaceholders" (mode 0700).
std::filesystem::path MFAttachmentPlaceholderDirectory();

// The directory of a mailbox's own files below a library's directory:
// "<library>/Mailboxes/<mailbox ID>.mbox" (not made here).
std::filesystem::path MFMailboxDirectoryBelow(const std::filesystem::path& libraryDirectory, const MFMailboxUid& mailbox);

// Where the attachments of a mailbox's messages are kept, in the mailbox's
// directory of the library at the mail directory:
// "<mail dir>/Mailboxes/<mailbox ID>.mbox/Attachments" (not made here).
// Empty for an account's root, which holds no messages.
std::filesystem::path MFMailMessageLibraryAttachmentsDirectoryPathForMailbox(const MFMailboxUid& mailbox);

} // namespace tessel::mail
