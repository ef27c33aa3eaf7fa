// Quillsift as the on-device index runs it: re-index requests passed on to
// a real Quillon over the fixture mail, an item's data as the mail server
// holds the message, the no-result error, and what happens with the
// application stopped or refusing an extension that is not entitled.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "mail/app/shell/demo/demo_fixture.h"
#include "mail/extensions/quillsift/mf_index_request_handler.h"
#include "platform/base/paths.h"
#include "platform/indexfeed/if_index_extension_host.h"
#include "platform/lockvault/lockvault.h"
#include "platform/mailengine/mf_library.h"
#include "platform/netstate/netstate.h"
#include "platform/postdesk/postdesk.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

fs::path quillsift() { return paths::program("Quillsift"); }

void entitle(bool postdesk) {
    const fs::path security = paths::resolve("System/Library/Security");
    fs::create_directories(security);
    auto entitlements = prim::Dictionary::make();
    if (postdesk) entitlements->set(postdesk::PDMailServicesEntitlement, prim::Boolean::get(true));
    auto policy = prim::Dictionary::make();
    policy->set(fs::canonical(quillsift()).string(), prim::dict({{"Entitlements", entitlements}}));
    ASSERT_TRUE(prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());
    security::reloadPolicy();
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::fstream::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The file of the server's maildir that holds the message.
std::string serverCopy(const mail::testing::DovecotServer& server, const std::string& messageIDLine) {
    for (const char* sub : {"cur", "new"}) {
        const fs::path dir = server.maildir("INBOX") / sub;
        if (!fs::exists(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::string text = readFile(entry.path());
            if (text.find(messageIDLine) != std::string::npos) return text;
        }
    }
    return {};
}

uint32_t libraryIDOf(const std::string& messageID) {
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    const mail::MFMessageCriterion c(mail::kMFCriterionTypeHeader, mail::kMFCriterionQualifierIsEqualTo, messageID,
                                     mail::H_MESSAGE_ID);
    auto found = library->messagesMatchingCriterion(&c);
    return found.empty() ? 0 : found.front()->libraryID();
}

void expectError(const prim::Result<std::vector<uint8_t>>& result, const char* domain, int64_t code) {
    ASSERT_FALSE(result) << "data where an error was due";
    EXPECT_EQ(result.error()->domain(), domain) << result.error()->description();
    EXPECT_EQ(result.error()->code(), code) << result.error()->description();
}

class QuillsiftTest : public ::testing::Test {
protected:
    // The fixture mail and a running Quillon; false, with why, when either
    // does not come up.
    ::testing::AssertionResult startQuillon() {
        server_ = demo::setUpFixtureMail(log_);
        if (!server_) return ::testing::AssertionFailure() << log_.str();
        lockvault::setLockState(lockvault::kLockStateUnlocked);
        // The machine's network is up, so the fetch before a search goes
        // out at once rather than waiting for the network.
        network_ = netstate::Session::create("quillsift.tests");
        if (!network_ || !network_->setValue(netstate::networkGlobalEntityKey(netstate::kDomainState, "IPv4"),
                                             prim::dict({{"PrimaryInterface", "en0"}})))
            return ::testing::AssertionFailure() << "no network state";
        quillon_.emplace("Quillon", std::vector<std::string>{"--push-ready", ready_.string()}, std::nullopt,
                         testing::HelperProcess::Output::WithErrors);
        if (!testing::waitFor([&] { return fs::exists(ready_); }, 120s))
            return ::testing::AssertionFailure() << quillon_->readRest();
        return ::testing::AssertionSuccess();
    }
    void TearDown() override {
        if (!quillon_) return;
        fs::remove(ready_);
        EXPECT_EQ(quillon_->wait(60s), 0);
    }

    std::ostringstream log_;
    std::unique_ptr<mail::testing::DovecotServer> server_;
    const fs::path ready_ = paths::resolve("quillon-ready");
    netstate::SessionPtr network_;
    std::optional<testing::HelperProcess> quillon_;
};

TEST_F(QuillsiftTest, WithQuillonAnItemIsItsMessageAsTheServerHoldsIt) {
    ASSERT_NO_FATAL_FAILURE(entitle(true));
    ASSERT_TRUE(startQuillon());
    const uint32_t lunch = libraryIDOf("<lunch-1@example.com>");
    ASSERT_NE(lunch, 0u);
    const std::string held = serverCopy(*server_, "Message-ID: <lunch-1@example.com>");
    ASSERT_FALSE(held.empty());

    // The whole message, for its own type and for plain data.
    for (const char* type : {kMFMailEmailTypeIdentifier, "public.data"}) {
        const auto asked = Clock::now();
        auto data = indexfeed::IFHostDataForItem(quillsift(), std::to_string(lunch), type);
        ASSERT_TRUE(data) << type << ": " << data.error()->description();
        EXPECT_EQ(*data, bytesOf(held)) << type;
        // The program's start and Quillon's fetch before it searches, well
        // inside what a loaded machine takes.
        EXPECT_LT(Clock::now() - asked, 30s) << type;
    }

    // A message cannot become a picture; an identifier of no message has
    // no result; neither has an empty one.
    expectError(indexfeed::IFHostDataForItem(quillsift(), std::to_string(lunch), "public.image"),
                kMFItemProviderErrorDomain, kMFItemProviderErrorUnavailableCoercion);
    expectError(indexfeed::IFHostDataForItem(quillsift(), "987654", kMFMailEmailTypeIdentifier),
                indexfeed::IFIndexErrorDomain, indexfeed::IFIndexErrorCodeItemDataUnavailable);
    expectError(indexfeed::IFHostDataForItem(quillsift(), "", kMFMailEmailTypeIdentifier), indexfeed::IFIndexErrorDomain,
                indexfeed::IFIndexErrorCodeItemDataUnavailable);

    // Both re-index requests reach the application, which acknowledges.
    auto all = indexfeed::IFHostReindexAllSearchableItems(quillsift());
    ASSERT_TRUE(all) << all.error()->description();
    EXPECT_TRUE(*all);
    auto some = indexfeed::IFHostReindexSearchableItemsWithIdentifiers(quillsift(), {std::to_string(lunch), "x"});
    ASSERT_TRUE(some) << some.error()->description();
    EXPECT_TRUE(*some);
}

TEST_F(QuillsiftTest, AnExtensionWithoutTheEntitlementIsRefused) {
    ASSERT_NO_FATAL_FAILURE(entitle(false));
    ASSERT_TRUE(startQuillon());
    const uint32_t lunch = libraryIDOf("<lunch-1@example.com>");
    ASSERT_NE(lunch, 0u);
    auto data = indexfeed::IFHostDataForItem(quillsift(), std::to_string(lunch), kMFMailEmailTypeIdentifier);
    ASSERT_FALSE(data);
    EXPECT_NE(data.error()->domain(), indexfeed::kIFExtensionHostErrorDomain) << data.error()->description();
    auto all = indexfeed::IFHostReindexAllSearchableItems(quillsift());
    ASSERT_TRUE(all) << all.error()->description();
    EXPECT_FALSE(*all);
}

TEST_F(QuillsiftTest, WithQuillonStoppedErrorsAreLoggedAndNothingHangs) {
    ASSERT_NO_FATAL_FAILURE(entitle(true));
    const auto started = Clock::now();
    // The empty identifier is answered without asking anyone.
    expectError(indexfeed::IFHostDataForItem(quillsift(), "", kMFMailEmailTypeIdentifier), indexfeed::IFIndexErrorDomain,
                indexfeed::IFIndexErrorCodeItemDataUnavailable);

    auto data = indexfeed::IFHostDataForItem(quillsift(), "1", kMFMailEmailTypeIdentifier);
    ASSERT_FALSE(data);
    EXPECT_NE(data.error()->domain(), indexfeed::kIFExtensionHostErrorDomain) << data.error()->description();

    auto all = indexfeed::IFHostReindexAllSearchableItems(quillsift());
    ASSERT_TRUE(all) << all.error()->description();
    EXPECT_FALSE(*all);
    auto some = indexfeed::IFHostReindexSearchableItemsWithIdentifiers(quillsift(), {"1"});
    ASSERT_TRUE(some) << some.error()->description();
    EXPECT_FALSE(*some);
    // Far below the acknowledgement's limit: the failed connection ends
    // each wait.
    EXPECT_LT(Clock::now() - started, 60s);

    const std::string logged = readFile(paths::resolve("var/log/Quillsift.log"));
    EXPECT_NE(logged.find("#Indexing extension failed to communicate with Quillon for "
                          "reindexAllSearchableItemsWithAcknowledgementHandler:"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("#Indexing extension failed to communicate with Quillon for "
                          "reindexSearchableItemsWithIdentifiers:"),
              std::string::npos)
        << logged;
}

} // namespace
} // namespace tessel::quillon
