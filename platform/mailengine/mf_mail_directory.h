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

// Where the attachments of a mailbox's messages are kept:
// "<mail dir>/<account>/<mailbox path>.mbox/Attachments" (not made here).
// Empty for an account's root, and when the account identifier or a
// component of the path could step out of the mail directory.
std::filesystem::path MFMailMessageLibraryAttachmentsDirectoryPathForMailbox(const MFMailboxUid& mailbox);

} // namespace tessel::mail
