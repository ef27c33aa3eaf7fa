// A Gmail account's mailbox cache on arbitrary bytes: the account reads the
// file as its cache, and whatever reads as a property list goes through the
// permanent-tag conversion, after which every attribute a mailbox has is a
// special-use attribute.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <span>

#include "mail/plugins/quillmove/quillmove.h"
#include "platform/mailengine/mf_gmail_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/primlib/plist.h"

namespace {

using namespace tessel;

constexpr const char* kAccount = "gmail-fuzz";

mail::MFMailMessageLibraryRef library() {
    static const mail::MFMailMessageLibraryRef lib = [] {
        auto opened = mail::MFMailMessageLibrary::open(mail::MFMailDirectory());
        if (!opened) std::abort();
        for (const char* path : {"INBOX", "[Gmail]", "[Gmail]/Spam", "[Gmail]/All Mail", "[Gmail]/Starred", "Receipts/2024"})
            (void)opened.value()->mailboxUidForAccountPath(kAccount, path, 0);
        return opened.value();
    }();
    return lib;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto account = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "GmailAccount"}, {mail::MailAccountUniqueIdKey, kAccount}});
    if (!account) std::abort();
    account->setLibrary(library());

    // The account's own reading of the file.
    const auto cachePath = account->mailboxCachePath();
    std::filesystem::create_directories(cachePath.parent_path());
    std::ofstream(cachePath, std::ofstream::binary | std::ofstream::trunc).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    for (const auto& mailbox : account->allMailboxUids()) (void)account->extraAttributesOfMailbox(*mailbox);

    std::filesystem::remove(cachePath);

    auto read = prim::readPlist(std::span<const uint8_t>(data, size));
    auto cache = read ? prim::cast<prim::Dictionary>(read.value()) : nullptr;
    if (!cache) return 0;
    // A fresh account of the same mailboxes, with no cache of its own: what
    // it ends with comes from the conversion alone.
    auto fresh = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "GmailAccount"}, {mail::MailAccountUniqueIdKey, kAccount}});
    fresh->setLibrary(library());
    (void)quillmove::removePermanentTagFromChildrenOfMailboxWithMailboxListings(*fresh, *fresh->rootMailboxUid(),
                                                                               cache->getArray(mail::MailboxListingKey));
    for (const auto& mailbox : fresh->allMailboxUids())
        for (const auto& attribute : fresh->extraAttributesOfMailbox(*mailbox))
            if (attribute.empty() || attribute[0] != '\\') std::abort();
    return 0;
}
