#include "mail/app/shell/demo/demo_fixture.h"

#include <ctime>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>

#include "mail/app/conversation/tests/conversation_fixture.h"
#include "platform/base/paths.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/mailengine/em_vip_manager.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/prefs/prefs.h"

namespace tessel::quillon::demo {

namespace {

// The conversation of the inbox message with this Message-ID, if fetched.
std::optional<int64_t> conversationOf(mail::IMAPAccount& account, const std::string& messageID) {
    auto inbox = account.mailboxUidForPath("INBOX");
    if (!inbox) return std::nullopt;
    auto all = mail::MFMessageCriterion::criterionForMailbox(*inbox);
    for (const auto& m : account.library()->messagesMatchingCriterion(all.get(), mail::MFSortOrder::DateReceivedAscending))
        if (m->messageID() == messageID || "<" + m->messageID() + ">" == messageID) return m->conversationID();
    return std::nullopt;
}

// The fixture's VIP (Dana Partner), its muted conversation (the offsite
// planning) and its followed one (the release schedule); the To and Cc
// badges and newest-first conversations turned on.
void markFixtureMail(mail::IMAPAccount& account, std::ostream& log) {
    auto library = account.library();
    if (auto vips = mail::EMVIPManager::initWithSyncEnabled(false)) {
        if (!vips->saveVIPs({mail::EMVIP::initWithIdentifierNameEmailAddresses(
                 "fixture-vip-dana", "Dana Partner", {"dana@partner.example"})}))
            log << "fixture mail: the VIP was not saved\n";
        library->setVIPSenderAddresses(vips->allVIPEmailAddresses());
    }
    library->setUserAddresses({"tester@example.com"});
    auto domain = prefs::Domain::open(gnd::GndUserDefaults::standardUserDefaults().domain(), gnd::kGndMobileUser);
    if (!domain.ok() || !(*domain)->setValue("ShowToCCIndicatorsKey", prim::boolean(true)).ok() ||
        !(*domain)->synchronize().ok())
        log << "fixture mail: the To and Cc badges were not turned on\n";
    // Conversations read newest first, so the reading view opens on the
    // newest messages with the older ones below.
    if (!domain.ok() || !(*domain)->setValue("ConversationViewShowsNewestAtTop", prim::boolean(true)).ok() ||
        !(*domain)->synchronize().ok())
        log << "fixture mail: newest-first conversations were not turned on\n";
    const std::pair<const char*, uint64_t> marks[] = {{"<offsite-1@example.com>", mail::kMFConversationFlagMute},
                                                      {"<release-1@example.com>", mail::kMFConversationFlagNotify}};
    for (const auto& [messageID, flag] : marks) {
        auto conversation = conversationOf(account, messageID);
        if (!conversation || !library->setConversationFlags(flag, *conversation))
            log << "fixture mail: conversation of " << messageID << " not marked\n";
    }
}

// The long conversation of the reading view's screen, in the user's own
// folder: the fixture thread of four and its fifth message, signed by an
// authority made for this run (its key never leaves memory).
void addLongConversation(mail::testing::DovecotServer& server) {
    server.addFixtureMessages("Projects", "Conversation");
    trustsheet::testing::TSTestAuthority authority;
    const auto kim = authority.issue("kim@example.com", "Kim Lee");
    server.addMessage("Projects", testing_support::signedFixtureMessage(kim, {authority.certificatePEM()}), "S");
    std::tm sent{};
    sent.tm_year = 2026 - 1900;
    sent.tm_mon = 2;
    sent.tm_mday = 5;
    sent.tm_hour = 10;
    server.setReceivedDate("Projects", server.messageCount("Projects") - 1, ::timegm(&sent));
}

} // namespace

std::unique_ptr<mail::testing::DovecotServer> setUpFixtureMail(std::ostream& log) {
    std::string error;
    mail::testing::DovecotServer::Options options;
    // The special mailboxes and a folder of the user's own, so the picker
    // shows its fixed order.
    options.extraMailboxes = {"Archive", "Trash", "Sent", "Drafts", "Junk", "Projects"};
    auto server = mail::testing::DovecotServer::start(options, &error);
    if (!server) {
        log << "fixture mail: the IMAP server did not start: " << error << "\n";
        return nullptr;
    }
    addLongConversation(*server);
    // A read message with a picture in its body and an attached PDF, kept
    // in the Archive so the inbox and the folders' counts stay as they are.
    server->addFixtureMessages("Archive", "Attachments");
    auto account = mail::IMAPAccount::create({{mail::MFMailAccountUsername, server->options().user},
                                             {mail::MailAccountHostname, server->host()},
                                             {mail::MailAccountPortNumber, std::to_string(server->port())},
                                             {mail::MailAccountSSLEnabled, "0"},
                                             {mail::MailAccountEmailAddresses, "tester@example.com"}});
    if (!account || !account->setPassword(server->options().password).ok()) {
        log << "fixture mail: the account could not be set up\n";
        return nullptr;
    }
    if (auto saved = mail::MailAccount::setMailAccounts({account}); !saved.ok()) {
        log << "fixture mail: accounts not saved: " << saved.error()->description() << "\n";
        return nullptr;
    }
    auto boxes = account->fetchMailboxList();
    if (!boxes.ok()) {
        log << "fixture mail: mailbox list: " << boxes.error()->description() << "\n";
        return nullptr;
    }
    for (const char* path : {"INBOX", "Drafts", "Projects", "Archive"}) {
        auto mailbox = account->mailboxUidForPath(path);
        if (!mailbox) continue;
        auto fetched = account->fetchMessagesInMailbox(*mailbox);
        if (fetched.ok()) log << "fetched " << fetched.value() << " messages into " << path << "\n";
    }
    markFixtureMail(*account, log);
    return server;
}

} // namespace tessel::quillon::demo
