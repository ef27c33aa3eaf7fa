// The watch program against the companion server over a real Dovecot: the
// program connects to the provider's socket, asks for the accounts and the
// first messages of the synced inbox, sends a malformed frame and a status
// change made on the watch, and records what the phone hands it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mail/app/services/watch/tests/watch_server_support.h"
#include "platform/base/paths.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/testing/helper_process.h"

namespace tessel::quillon {
namespace {

using watchtest::request;

class WatchProgramSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        dovecot = mail::testing::DovecotServer::start(mail::testing::DovecotServer::Options{}, &why);
        ASSERT_TRUE(dovecot) << why;
        account = mail::testing::accountForServer(*dovecot);
        ASSERT_TRUE(account);
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
        ASSERT_TRUE(account->fetchMailboxList().ok());
        inbox = account->primaryMailboxUid();
        ASSERT_TRUE(inbox);
        ASSERT_TRUE(account->fetchMessagesInMailbox(*inbox).ok());
        h.start();
        if (HasFatalFailure()) return;
        h.syncMailboxes({watchtest::WatchServerHarness::watchMailbox(*inbox)});
        dir = paths::root() / "watch-program";
        std::filesystem::create_directories(dir / "records");
    }
    void TearDown() override {
        h.stop();
        if (account) account->waitForPendingWork();
        (void)mail::MailAccount::setMailAccounts({});
    }
    std::string write(const std::string& name, const prim::Ref<prim::Dictionary>& request) {
        auto path = dir / name;
        EXPECT_TRUE(prim::writePlistFile(path, *request, prim::PlistFormat::XML).ok());
        return path.string();
    }
    std::vector<prim::Ref<prim::Dictionary>> recorded() const {
        std::vector<prim::Ref<prim::Dictionary>> out;
        for (int n = 1;; ++n) {
            auto value = prim::readPlistFile(dir / "records" / (std::to_string(n) + ".plist"));
            if (!value.ok()) break;
            out.push_back(prim::cast<prim::Dictionary>(value.value()));
        }
        return out;
    }

    std::unique_ptr<mail::testing::DovecotServer> dovecot;
    std::shared_ptr<mail::IMAPAccount> account;
    mail::MFMailboxUidRef inbox;
    watchtest::WatchServerHarness h;
    std::filesystem::path dir;
};

TEST_F(WatchProgramSystemTest, TheWatchGetsItsAccountsMessagesAndTheStatusItChanged) {
    auto criterion = MFBangleServerMessageFetchService::criterionForMailboxUrl(inbox->URLString());
    auto stored = mail::MFMailMessageLibrary::defaultInstance()->messagesMatchingCriterion(criterion.get());
    ASSERT_FALSE(stored.empty());
    // The newest unread message is read on the watch.
    mail::MFLibraryMessageRef unread;
    for (const auto& m : stored)
        if (!(m->messageFlags() & mail::kMFMessageFlagRead)) {
            unread = m;
            break;
        }
    ASSERT_TRUE(unread);
    const std::string readId = bangleMessageId(*unread);

    auto first = request("firstMessages");
    first->set("count", 50);
    auto boxes = prim::Array::make();
    boxes->append(banglemail::wire::encodeMailbox(watchtest::WatchServerHarness::watchMailbox(*inbox)));
    first->set("mailboxes", boxes);
    auto status = request("updateStatus");
    status->set("statuses",
                prim::dict({{readId, bgmkMailItemStatusFromMFMessageFlagsConversationFlags(unread->messageFlags(), 0) &
                                         ~uint64_t{BGMKMailItemStatusUnread}}}));
    {
        std::ofstream garbage(dir / "garbage.bin", std::ofstream::binary);
        garbage << "this is no property list";
    }
    const std::string script = "send " + write("accounts.plist", request("accounts")) + "\nwait 1\n" +
                               "raw " + (dir / "garbage.bin").string() + "\n" + "send " + write("first.plist", first) +
                               "\nwait 2\n" + "send " + write("status.plist", status) + "\nwait 3\nquit\n";

    tessel::testing::HelperProcess watch("bangle_watch", {(dir / "records").string()}, std::nullopt,
                                         tessel::testing::HelperProcess::Output::Standard, script);
    // The program's output is read beside the main run loop, which the
    // phone's side may need while the watch waits.
    std::atomic<bool> finished{false};
    std::vector<std::string> lines;
    std::thread reader([&] {
        for (std::string line = watch.readLine(); !line.empty(); line = watch.readLine()) lines.push_back(line);
        finished = true;
    });
    const bool ended = watchtest::eventually([&] { return finished.load(); }, std::chrono::seconds(120));
    if (!ended) watch.kill();
    reader.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(watch.wait(std::chrono::seconds(30)), 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "connected");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "waited 3"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "sent 4"), lines.end());

    auto events = recorded();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0]->getString("event"), "replyWithAccounts");
    EXPECT_EQ(events[0]->getArray("accounts")->get<prim::Dictionary>(0)->getString("localId"), account->uniqueId());
    prim::Ref<prim::Dictionary> list, update;
    for (const auto& e : events) {
        if (!list && e->getString("event") == "replyWithFirstMessages") list = e;
        if (!update && e->getString("event") == "updateMessagesStatus") update = e;
    }
    ASSERT_TRUE(list);
    EXPECT_EQ(list->getBool("includesProtectedMessages"), true);
    EXPECT_EQ(watchtest::WatchServerHarness::messageIdsOf(list).size(), std::min<size_t>(stored.size(), 50));

    // The watch's change reached the library, and the library's change the watch.
    ASSERT_TRUE(update);
    auto record = update->getArray("messages")->get<prim::Dictionary>(0);
    EXPECT_EQ(record->getString("messageId"), readId);
    EXPECT_EQ(record->getInt("status").value_or(-1) & BGMKMailItemStatusUnread, 0);
    auto now = libraryMessageForMessageIdLibraryOptions(readId, kBangleLibraryOptions);
    ASSERT_TRUE(now);
    EXPECT_TRUE(now->messageFlags() & mail::kMFMessageFlagRead);
}

} // namespace
} // namespace tessel::quillon
