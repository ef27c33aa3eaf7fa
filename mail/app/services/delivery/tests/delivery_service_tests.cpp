// The save, send and attachment services: their codes for bad requests, the
// placeholder directory's fence, and a send through the shared queue that
// Postfix delivers into Dovecot.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "mail/app/services/delivery/mf_delivery_service.h"
#include "platform/composesheet/mf_compose_type_factory.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_attachment_placeholder.h"
#include "platform/mailengine/mf_delivery_account.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/mailengine/tests/postfix_support.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

namespace fs = std::filesystem;
namespace mt = mail::testing;
using namespace std::chrono_literals;

// Carries its own Message-ID and CRLF line ends, so the last test can compare what arrives with
// what was sent byte for byte. The From address is the one SetUp gives the account.
const std::string kMessage =
    "From: Sender <sender@example.org>\r\nTo: Tester <tester@example.com>\r\nSubject: by the service\r\n"
    "Message-ID: <service-1@example.org>\r\nDate: Thu, 31 Dec 2026 22:00:00 +0000\r\nMIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n\r\nSent by a satellite.\r\n";

// A null argument leaves the arguments key out altogether, while an empty dictionary puts the key
// in with nothing under it. The tests use both: the save without arguments passes null, the send
// without data passes an empty dictionary.
prim::Ref<prim::Dictionary> request(prim::Ref<prim::Dictionary> args) {
    return args ? prim::dict({{postdesk::_PDMailServiceArguments, args}}) : prim::Dictionary::make();
}

prim::Ref<prim::Data> data(const std::string& s) { return prim::Data::make(s.data(), s.size()); }

// What one call gave back: ok is the handler's return value, and reply and error are the objects
// it filled in. They are separate because a service can return true and still report a refusal
// inside its reply.
struct Outcome {
    bool ok;
    prim::Ref<prim::Dictionary> reply;
    prim::Ref<prim::Error> error;
};

// The server's connection state of a peer that is still there, or gone.
class PeerState : public MFServiceConnectionState {
public:
    explicit PeerState(bool gone) : gone_(gone) {}
    bool shouldCancel() const override { return gone_; }

private:
    bool gone_;
};

// Runs the handler on the calling thread with a connection state that lives on this stack frame,
// so the state is valid only until the call returns.
Outcome call(MFMailService& service, const prim::Ref<prim::Dictionary>& req, bool cancelled = false) {
    PeerState state(cancelled);
    Outcome o;
    o.ok = service.handleMessageConnectionStateReplyObjectError(req, state, &o.reply, &o.error);
    return o;
}

// Deliveries through Postfix take their time on a loaded machine.
bool waitFor(const std::function<bool()>& condition) { return tessel::testing::waitFor(condition, std::chrono::seconds(60)); }

class Services : public ::testing::Test {
protected:
    void SetUp() override {
        // The account has no port here, and the send requests name no account. What ties a sent
        // message to this one is the sender address, the same as in kMessage.
        account = mail::IMAPAccount::create({{mail::MFMailAccountUsername, "tester"},
                                             {mail::MailAccountHostname, "127.0.0.1"},
                                             {mail::MailAccountEmailAddresses, "sender@example.org"}});
        // A failed assertion here makes gtest skip the test body but still run TearDown.
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
    }
    // Waits for the work first and removes the accounts after, because background saves and the
    // shared queue outlive the request that started them and could otherwise run on into the next
    // test with its accounts changed.
    void TearDown() override {
        MFMessageSaveService::waitForBackgroundSaves();
        MFDeliveryQueue::sharedDeliveryQueue()->waitUntilIdle();
        EXPECT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
        EXPECT_TRUE(mail::DeliveryAccount::setDeliveryAccounts({}).ok());
    }
    std::shared_ptr<mail::IMAPAccount> account;
};

TEST_F(Services, AllDemandTheClientEntitlementInTheirOrder) {
    std::vector<std::string> names;
    for (auto& s : MFDeliveryServices()) {
        names.push_back(s->serviceName());
        EXPECT_EQ(s->requiredEntitlement(), "com.corvex.quillon.postdesk");
    }
    // Compares whole vectors, so a service added, dropped or moved fails the test, not only one
    // that is renamed.
    EXPECT_EQ(names, (std::vector<std::string>{"PDSaveEmailComposeSheetCommand", "PDSendEmailComposeSheetCommand",
                                               "PDSaveEmailCommand", "PDSendEmailCommand", "PDAttachmentRequest"}));
}

// Each case must fail with the service domain and its own code. Missing arguments and missing data
// share 7500. The cancelled send carries no arguments either, and the code expected of it is the
// one for cancellation, 7334.
TEST_F(Services, BadRequestsGetTheirCodes) {
    MFMessageSaveService save;
    MFEmailModelSaveService modelSave;
    MFEmailModelSendService modelSend;
    struct Case {
        const char* what;
        MFMailService* service;
        prim::Ref<prim::Dictionary> request;
        bool cancelled;
        int64_t code;
    } cases[] = {
        {"save without arguments", &save, request(nullptr), false, 7500},
        {"save without data", &save, request(prim::dict({{"UniqueID", account->uniqueId()}})), false, 7500},
        {"save into an unknown account", &save,
         request(prim::dict({{"UniqueID", "no-such"}, {postdesk::PDSaveEmailArgumentKeyRFC822Data, data(kMessage)}})), false, 7502},
        {"save of bytes that are no message", &save,
         request(prim::dict({{postdesk::PDSaveEmailArgumentKeyRFC822Data, data("\r\n\r\n")}})), false, 7501},
        {"model save of an archive that does not decode", &modelSave,
         request(prim::dict({{postdesk::PDSaveEmailArgumentKeyEmail, data("not an archive")}})), false, 7342},
        {"model send of an archive that does not decode", &modelSend,
         request(prim::dict({{postdesk::PDSendEmailArgumentKeyEmail, data("bplist00 broken")}})), false, 7336},
        {"model send on a cancelled connection", &modelSend, request(nullptr), true, 7334},
    };
    for (const auto& c : cases) {
        auto o = call(*c.service, c.request, c.cancelled);
        EXPECT_FALSE(o.ok) << c.what;
        // Ends the test when no error was set, since the next two lines dereference it.
        ASSERT_TRUE(o.error) << c.what;
        EXPECT_EQ(o.error->domain(), "PDMailServiceErrorDomain") << c.what;
        EXPECT_EQ(o.error->code(), c.code) << c.what;
    }
}

TEST_F(Services, SaveWithoutAccountGoesToTheLocalDrafts) {
    MFMessageSaveService save;
    auto o = call(save, request(prim::dict({{postdesk::PDSaveEmailArgumentKeyRFC822Data, data(kMessage)}})));
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.reply->getBool(postdesk::PDSaveEmailResultKeySuccess), true);
    // The drafts are counted only after the background saves have ended; without this wait the
    // search could run before the message is stored.
    MFMessageSaveService::waitForBackgroundSaves();
    auto local = mail::LocalAccount::localAccount();
    auto drafts = local->mailboxUidOfType(mail::kMFMailboxTypeDrafts);
    ASSERT_TRUE(drafts);
    auto found = local->library()->messagesMatchingCriterion(mail::MFMessageCriterion::criterionForMailbox(*drafts).get());
    // Expects exactly one, which holds only as long as no other test leaves a draft in the local
    // account of the same process.
    ASSERT_EQ(found.size(), 1u);
    // Nothing in kMessage marks it as a draft, so the flag has to come from the save.
    EXPECT_TRUE(found[0]->messageFlags() & mail::kMFMessageFlagDraft);
}

// Unlike a save without data, which fails with 7500, a send without data returns true with no
// error and says no in its reply. The reply also repeats the airplane mode as it stands at the
// time of the call.
TEST_F(Services, SendWithoutDataAnswersNoAndTheAirplaneMode) {
    MFMessageSendService send;
    for (bool airplane : {false, true}) {
        mail::MFNetworkController::sharedInstance().setInAirplaneMode(airplane);
        auto o = call(send, request(prim::dict({})));
        ASSERT_TRUE(o.ok);
        EXPECT_FALSE(o.error);
        EXPECT_EQ(o.reply->getBool(postdesk::PDSendEmailResultKeySuccess), false);
        EXPECT_EQ(o.reply->getBool(postdesk::PDSendEmailResultKeyInAirplaneMode), airplane);
    }
    // The controller is one instance for the whole process, so a mode left on would reach the
    // tests that follow.
    mail::MFNetworkController::sharedInstance().setInAirplaneMode(false);
}

TEST_F(Services, AnAccountRestrictedFromSendingOutsideQueuesNothing) {
    account->setValueForKey(compose::kMFAccountRestrictedFromSendingExternallyKey, "1");
    auto queue = MFDeliveryQueue::sharedDeliveryQueue();
    // The outbox is dereferenced just below, so the queue has to be ready first.
    ASSERT_TRUE(waitFor([&] { return queue->isReady(); }));
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    // The later count is compared with this one and not with zero, so messages already in the
    // outbox do not matter.
    const size_t before = library->nonDeletedCountForMailbox(*queue->outboxMailbox());
    MFMessageSendService send;
    auto o = call(send, request(prim::dict({{postdesk::PDSendEmailArgumentKeyRFC822Data, data(kMessage)}})));
    // The restriction is reported as a success of no in the reply, not as an error of the call.
    ASSERT_TRUE(o.ok);
    EXPECT_FALSE(o.error);
    EXPECT_EQ(o.reply->getBool(postdesk::PDSendEmailResultKeySuccess), false);
    queue->waitUntilIdle();
    EXPECT_EQ(library->nonDeletedCountForMailbox(*queue->outboxMailbox()), before);
}

TEST_F(Services, AttachmentURLsMustLieStrictlyInsideThePlaceholderDirectory) {
    MFAttachmentService service;
    // Resolved to its canonical form so that links or dots in the configured path do not blur the
    // comparison with the paths built from it.
    const fs::path dir = fs::weakly_canonical(mail::MFAttachmentPlaceholder::placeholderDirectory());
    auto touch = [](const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return p;
    };
    const fs::path outside = touch(tessel::testing::testRoot() / "precious.txt");
    // For a directory /r/Name this is /r/NameEvil/file. Its text begins with /r/Name, so a plain
    // string prefix test would take it for a file inside.
    const fs::path sibling = touch(dir.parent_path() / (dir.filename().string() + "Evil") / "file");
    // For /r/Name this is /r/Name/inner/Name: inside the directory, yet expected to be refused
    // because its last part equals the directory's own name.
    const fs::path sameName = touch(dir / "inner" / dir.filename());
    const fs::path inside = touch(dir / "inner" / "file.txt");
    auto op = [&](int64_t code, const std::string& url) {
        return call(service, request(prim::dict({{"PDAttachmentRequestKeyOperation", code}, {"PDAttachmentRequestKeyURL", url}})));
    };
    // Operation 4 deletes the file and 5 asks for its scope. The order of the last two cases
    // matters: both use the same file, and the delete removes it.
    struct Case {
        const char* what;
        int64_t operation;
        fs::path path;
        bool allowed;
    } cases[] = {
        {"delete outside", 4, outside, false},
        {"delete through ..", 4, dir / ".." / "precious.txt", false},
        {"scope of a sibling with the directory's name as prefix", 5, sibling, false},
        {"scope of the directory itself", 5, dir, false},
        {"scope of a file bearing the directory's name", 5, sameName, false},
        {"scope inside", 5, inside, true},
        {"delete inside", 4, inside, true},
    };
    for (const auto& c : cases) {
        auto o = op(c.operation, "file://" + c.path.string());
        // A refused URL is still an answered call: ok is true, and the refusal is an error with
        // code 9089 inside the response dictionary.
        ASSERT_TRUE(o.ok) << c.what;
        auto response = o.reply->getDict("PDAttachmentResponse");
        ASSERT_TRUE(response) << c.what;
        if (c.allowed) {
            if (c.operation == 5) EXPECT_TRUE(response->getString("PDAttachmentResponseKeyData")) << c.what;
            if (c.operation == 4) {
                // A successful delete answers with an explicit Null under the error key, so the
                // value is tested and not the absence of the key.
                EXPECT_TRUE(prim::cast<prim::Null>(response->get("PDAttachmentResponseKeyError"))) << c.what;
                EXPECT_FALSE(fs::exists(c.path)) << c.what;
            }
        } else {
            EXPECT_FALSE(response->contains("PDAttachmentResponseKeyData")) << c.what;
            auto e = response->getDict("PDAttachmentResponseKeyError");
            ASSERT_TRUE(e) << c.what;
            EXPECT_EQ(e->getInt("code"), 9089) << c.what;
        }
    }
    EXPECT_TRUE(fs::exists(outside)) << "a client named a file outside and it was deleted";

    // An operation the service does not know is answered inside the response with 7342, whereas a
    // delete without a URL fails the call itself.
    auto unknown = call(service, request(prim::dict({{"PDAttachmentRequestKeyOperation", int64_t(42)}})));
    ASSERT_TRUE(unknown.ok);
    EXPECT_EQ(unknown.reply->getDict("PDAttachmentResponse")->getDict("PDAttachmentResponseKeyError")->getInt("code"), 7342);
    auto missing = call(service, request(prim::dict({{"PDAttachmentRequestKeyOperation", int64_t(4)}})));
    EXPECT_FALSE(missing.ok);

    // Operation 3 makes a placeholder from data. The name tries to climb two directories up, and
    // the path that comes back must still lie inside.
    auto made = call(service, request(prim::dict({{"PDAttachmentRequestKeyOperation", int64_t(3)},
                                                  {"PDAttachmentRequestKeyData", data("file contents")},
                                                  {"PDAttachmentRequestKeyNameType", "../../escape.txt"}})));
    ASSERT_TRUE(made.ok);
    auto serialized = made.reply->getDict("PDAttachmentResponse")->getData("PDAttachmentResponseKeyData");
    ASSERT_TRUE(serialized);
    // The response holds the placeholder as serialized property list bytes, which are read back
    // here to get at its path.
    auto placeholder = prim::cast<prim::Dictionary>(*prim::readPlist(serialized->bytes()));
    ASSERT_TRUE(placeholder);
    fs::path path = *placeholder->getString("path");
    // Made canonical before the check, because a path with .. in it can begin with the directory's
    // text and still lead out of it.
    EXPECT_TRUE(mail::MFAttachmentPlaceholder::isPathInsidePlaceholderDirectory(fs::weakly_canonical(path))) << path;
}

TEST_F(Services, ASentMessageIsDeliveredByPostfixIntoDovecot) {
    mt::DovecotServer::Options options;
    // Without fixtures the inbox starts empty, so the delivered message is number 1, which the
    // FETCH below relies on.
    options.loadFixtures = false;
    std::string error;
    auto dovecot = mt::DovecotServer::start(options, &error);
    ASSERT_TRUE(dovecot) << error;
    auto postfix = mt::PostfixServer::start(*dovecot, &error);
    ASSERT_TRUE(postfix) << error;
    ASSERT_TRUE(mail::DeliveryAccount::setDeliveryAccounts(
                    {mail::DeliveryAccount::create({{mail::MailAccountHostname, "127.0.0.1"},
                                                    {mail::MailAccountPortNumber, std::to_string(postfix->port())},
                                                    {mail::MailAccountSSLEnabled, "0"}})})
                    .ok());
    auto queue = MFDeliveryQueue::sharedDeliveryQueue();
    ASSERT_TRUE(waitFor([&] { return queue->isReady(); }));
    std::atomic<int> started{0}, finished{0};
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // Registered before the send so that no notification is missed. The addresses of the counters
    // serve as observer identities, which lets each be removed on its own; both must go before the
    // counters leave scope, since the blocks capture them by reference.
    center.addObserver(&started, kMFDeliveryQueueProcessingStartedNotification, nullptr,
                       [&](const gnd::GndNotification&) { ++started; });
    center.addObserver(&finished, kMFDeliveryQueueProcessingFinishedNotification, nullptr,
                       [&](const gnd::GndNotification&) { ++finished; });

    MFMessageSendService send;
    auto o = call(send, request(prim::dict({{postdesk::PDSendEmailArgumentKeyRFC822Data, data(kMessage)}})));
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.reply->getBool(postdesk::PDSendEmailResultKeySuccess), true);
    ASSERT_TRUE(waitFor([&] { return finished == 1; })) << postfix->log();
    queue->waitUntilIdle();
    center.removeObserver(&started);
    center.removeObserver(&finished);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(queue->numberOfPendingMessages(), 0u);
    auto outbox = queue->outboxMailbox();
    EXPECT_EQ(mail::MFMailMessageLibrary::defaultInstance()->nonDeletedCountForMailbox(*outbox), 0u);

    std::string body;
    // An empty outbox means only that the message has left the queue; its way from Postfix into
    // the mailbox can take longer. Each try therefore opens a new connection and fetches again
    // until a body is there.
    ASSERT_TRUE(waitFor([&] {
        auto client = mt::RawImapClient::connect(dovecot->port(), "tester", "secret");
        if (!client) return false;
        client->command("SELECT INBOX");
        std::string reply = client->command("FETCH 1 BODY.PEEK[]");
        size_t open = reply.find('{'), close = reply.find("}\r\n", open);
        if (open == std::string::npos || close == std::string::npos) return false;
        // The server sends the body as a literal: for {120} the text starts three characters after
        // the brace, past the brace and CRLF, and runs for 120 bytes. That cuts off the closing
        // parenthesis and the status line.
        body = reply.substr(close + 3, std::stoul(reply.substr(open + 1, close - open - 1)));
        return true;
    })) << postfix->log();
    // Headers added on the way are taken off first; the rest must equal the sent bytes.
    EXPECT_EQ(mt::withoutTraceHeaders(body), kMessage);
}

} // namespace
} // namespace tessel::quillon
