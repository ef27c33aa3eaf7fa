// Mailbox frecency over the real recents store (the LatelyUsed library,
// loaded by path): what opening a mailbox records, an account's mailboxes
// and a list of sources in rank order, other accounts' and unknown URLs left
// out, removal by account; and the prediction debug screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mail/app/mailboxes/tests/mailbox_screen_support.h"
#include "mail/app/model/mailbox_frecency_controller.h"
#include "mail/app/model/mailbox_source.h"
#include "platform/latelyused/latelyused_testing.h"
#include "platform/base/paths.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using testing::addMailboxes;
using testing::mailboxAt;

// Puts the built store where the application loads it from.
bool installLatelyUsed() { return latelyused::installForTesting(kLatelyUsedLibraryPath); }

// The application looks for the store once, at its first use, which any
// case opening a mailbox may make: it is in place before the first case.
class LatelyUsedInstalled : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(installLatelyUsed()); }
};
const auto* const kLatelyUsedInstalled = ::testing::AddGlobalTestEnvironment(new LatelyUsedInstalled);

std::vector<std::string> paths(const std::vector<mail::MFMailboxUidRef>& mailboxes) {
    std::vector<std::string> out;
    for (const auto& m : mailboxes) out.push_back(m->path());
    return out;
}

class MailboxFrecencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::resetMailboxScreens();
        work = testing::makeAccount("work", "Work");
        home = testing::makeAccount("home", "Home");
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({work, home}).ok());
        addMailboxes("work", {"INBOX", "Projects", "Zeitplan", "avocado"});
        addMailboxes("home", {"INBOX", "Recipes"});
        frecency = MailboxFrecencyController::sharedInstance();
        // The store lasts the whole run, and earlier cases opened mailboxes.
        frecency->removeAllDataBelongingToAccount(work);
        frecency->removeAllDataBelongingToAccount(home);
    }
    // The ranked URLs of this case's accounts (mailboxes of other accounts
    // that earlier cases opened rank too).
    std::vector<std::string> ranked() {
        std::vector<std::string> out;
        for (const auto& url : frecency->rankedMailboxURLs())
            if (work->ownsMailboxUidWithURL(url) || home->ownsMailboxUidWithURL(url)) out.push_back(url);
        return out;
    }
    std::vector<std::string> sourceOrder(const std::vector<std::shared_ptr<MiniMallSource>>& sources) {
        std::vector<std::string> out;
        for (const auto& s : frecency->orderedArrayOfSources(sources)) out.push_back(s->mailboxUids().front()->path());
        return out;
    }
    mail::MailAccountRef work, home;
    std::shared_ptr<MailboxFrecencyController> frecency;
};

TEST_F(MailboxFrecencyTest, UsesRankMailboxesAndSourcesAndAnAccountsUsesCanBeRemoved) {
    const auto ownOrder = paths(work->allMailboxUids());
    std::vector<std::shared_ptr<MiniMallSource>> sources;
    for (const char* path : {"INBOX", "Projects", "Zeitplan", "avocado"}) sources.push_back(MailboxSource::initWithMailbox(mailboxAt("work", path)));
    // Nothing used yet: the account's own order and the sources as given.
    EXPECT_EQ(paths(frecency->orderedMailboxUidsForAccount(work)), ownOrder);
    EXPECT_EQ(sourceOrder(sources), (std::vector<std::string>{"INBOX", "Projects", "Zeitplan", "avocado"}));
    EXPECT_TRUE(ranked().empty());

    // Opening a mailbox's source records a use of it.
    sources[3]->open();
    for (int i = 0; i < 3; ++i) frecency->recordEventWithMailboxURLString(mailboxAt("work", "Zeitplan")->URLString());
    frecency->recordEventWithMailboxURLString(mailboxAt("work", "Projects")->URLString());
    frecency->recordEventWithMailboxURLString(mailboxAt("work", "Projects")->URLString());
    for (int i = 0; i < 5; ++i) frecency->recordEventWithMailboxURLString(mailboxAt("home", "Recipes")->URLString());
    frecency->recordEventWithMailboxURLString("x-corvex-mailbox://work/Gone");
    frecency->recordEventWithMailboxURLString(""); // nothing

    const auto used = ranked();
    ASSERT_EQ(used.size(), 5u);
    EXPECT_EQ(used.front(), mailboxAt("home", "Recipes")->URLString());
    // The other account's mailbox and the URL of no mailbox are not in work's order.
    auto order = paths(frecency->orderedMailboxUidsForAccount(work));
    ASSERT_EQ(order.size(), ownOrder.size());
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3), (std::vector<std::string>{"Zeitplan", "Projects", "avocado"}));
    EXPECT_EQ(order.back(), "INBOX");
    EXPECT_EQ(sourceOrder(sources), (std::vector<std::string>{"Zeitplan", "Projects", "avocado", "INBOX"}));

    frecency->removeAllDataBelongingToAccount(work);
    EXPECT_EQ(ranked(), (std::vector<std::string>{mailboxAt("home", "Recipes")->URLString()}));
    EXPECT_EQ(paths(frecency->orderedMailboxUidsForAccount(work)), ownOrder);
}

// Without a library to ask, the orderings keep their input order and the
// failure is logged with the controller kept private and the reason shown.
TEST_F(MailboxFrecencyTest, WithoutALibraryTheOrderingsKeepTheirOrderAndTheFailureIsLogged) {
    auto unlinked = MailboxFrecencyController::initWithLibrary(nullptr);
    frecency->recordEventWithMailboxURLString(mailboxAt("work", "Zeitplan")->URLString());
    const auto ownOrder = paths(work->allMailboxUids());
    std::vector<std::shared_ptr<MiniMallSource>> sources;
    for (const char* path : {"INBOX", "Zeitplan"}) sources.push_back(MailboxSource::initWithMailbox(mailboxAt("work", path)));
    tessel::testing::FileMark mark(log::logFilePath());
    EXPECT_EQ(paths(unlinked->orderedMailboxUidsForAccount(work)), ownOrder);
    EXPECT_EQ(unlinked->orderedArrayOfSources(sources), sources);
    EXPECT_TRUE(mark.has("<private> error determining mailbox frecency: Error Domain=com.corvex.mail.frecency Code=1 "
                         "\"the recents store is not loaded\"")) << mark.text();
    EXPECT_FALSE(mark.has("MailboxFrecencyController: 0x")) << mark.text();
}

TEST(MailboxPredictorDebugTest, MissingTextsReadNilAndNoOutputAndSelectAllIsOfferedUntilAllIsSelected) {
    int dismissed = 0;
    auto bare = MailboxPredictorDebugViewController::initWithAlgoritmResultOutputDismiss(std::nullopt, std::nullopt, std::nullopt,
                                                                                         [&] { ++dismissed; });
    bare->loadViewIfNeeded();
    EXPECT_EQ(bare->algorithm(), "nil");
    EXPECT_EQ(bare->result(), "nil");
    EXPECT_EQ(bare->outputTextView()->text(), "No output");
    EXPECT_FALSE(bare->outputTextView()->isEditable());
    EXPECT_EQ(bare->title(), "Mailbox Prediction Debug");
    EXPECT_TRUE(bare->canPerformSelectAll());
    bare->selectAll();
    EXPECT_FALSE(bare->canPerformSelectAll());
    bare->navigationItem()->rightBarButtonItems().front()->press();
    EXPECT_EQ(dismissed, 1);

    auto full = MailboxPredictorDebugViewController::initWithAlgoritmResultOutputDismiss("recency-v2", "Projects", "scores...", nullptr);
    full->loadViewIfNeeded();
    std::vector<std::string> texts;
    for (const auto& sub : full->view()->subviews().front()->subviews()) texts.push_back(sub->dumpText());
    EXPECT_EQ(texts, (std::vector<std::string>{"Prediction: Projects", "Model: recency-v2", "scores..."}));
    full->navigationItem()->rightBarButtonItems().front()->press(); // no dismiss block: nothing happens
}

} // namespace
} // namespace tessel::quillon
