// Autosave and debug gathering: the draft lookups and their codes, storing
// over a previous draft, the gathered diagnostics, and both protocols
// served through the endpoint broker to a Hopwire client.
#include <gtest/gtest.h>

#include <mutex>

#include "mail/app/model/mf_message_references.h"
#include "mail/app/services/exported/mf_autosave_debug_services.h"
#include "mail/app/services/server/mf_mail_services_registration.h"
#include "mail/app/services/server/tests/server_test_support.h"
#include "platform/hopwire/endpoint.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/mailengine/support/mf_diagnostics.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace test;

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string valueText(const prim::Ref<prim::Value>& v) { return v ? v->description() : "(null)"; }

// The subject also goes into the Message-ID and the body, so drafts with different subjects are
// different messages and a test can recognise each by its text. The empty line after the
// Message-ID ends the headers.
std::vector<uint8_t> draft(const std::string& subject) {
    return bytes("From: a@example.com\r\nTo: b@example.com\r\nSubject: " + subject +
                 "\r\nMessage-ID: <" + subject + "@example.com>\r\n\r\nbody of " + subject + "\r\n");
}

// Both members stay empty if the completion never ran, so a test that expects an identifier or an
// error also notices a missing answer.
struct Stored {
    std::optional<std::string> identifier;
    prim::Ref<prim::Error> error;
};

// The completion writes into a local by reference, so this helper works only because autosaving
// answers before the call returns. Without a previous identifier the data is stored as a new
// draft.
Stored store(const std::vector<uint8_t>& data, prim::Ref<prim::Value> previous = nullptr) {
    Stored out;
    MFDAutosave::sharedInstance()->autosaveMessageDataWithIdentifier(
        data, previous, [&](std::optional<std::string> id, prim::Ref<prim::Error> e) {
            out.identifier = id;
            out.error = e;
        });
    return out;
}

// The optional tells a completion that never ran from an answer of false; the first is reported as
// a test failure.
bool has(prim::Ref<prim::Value> identifier) {
    std::optional<bool> answer;
    MFDAutosave::sharedInstance()->hasAutosavedMessageWithIdentifier(identifier, [&](bool b) { answer = b; });
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(false);
}

// Yields 0 when no error came, the error's code when one did, and -1 when the completion never
// ran. It also checks that data and an error never arrive together and that an error is of the
// autosave domain.
int64_t lookupCode(prim::Ref<prim::Value> identifier) {
    int64_t code = -1;
    MFDAutosave::sharedInstance()->autosavedMessageDataWithIdentifier(
        identifier, [&](std::optional<std::vector<uint8_t>> data, prim::Ref<prim::Error> e) {
            EXPECT_FALSE(data && e);
            code = e ? e->code() : 0;
            if (e) EXPECT_EQ(e->domain(), postdesk::PDAutosaveErrorDomain);
        });
    return code;
}

// Counts in the library itself instead of asking the autosave service, so the tests can see drafts
// that were left behind or added by mistake.
uint64_t transientDraftCount() {
    auto local = mail::LocalAccount::localAccount();
    auto criterion = mail::MFMessageCriterion::criterionForMailbox(*local->transientDraftsFolder());
    return local->library()->countMatchingCriterion(criterion.get());
}

// Code 1 means that no identifier was given, as a null pointer or as a null value. Code 2 means
// that one was given but leads to no autosaved draft, whether it is of the wrong type, badly
// formed, of another scheme, unknown or in another mailbox.
TEST(AutosaveTest, LookupsAnswerTheirCodes) {
    auto stored = store(draft("kept"));
    ASSERT_TRUE(stored.identifier) << (stored.error ? stored.error->description() : "");
    // A message of another mailbox is no autosaved draft.
    auto outboxed = mail::LocalAccount::localAccount()->appendToOutbox(draft("outboxed"));
    ASSERT_TRUE(outboxed.ok());
    // This URL names a message that does exist, so its lookup fails because of the mailbox and not
    // because of a bad form or an unknown number.
    auto outboxURL = mf_URLForMessageLibraryIDExternalID(outboxed.value()->libraryID(), std::nullopt);

    struct Case {
        const char* what;
        prim::Ref<prim::Value> identifier;
        int64_t code;
    } cases[] = {
        {"no identifier", nullptr, 1},
        {"null", prim::Null::get(), 1},
        {"not a text", prim::Number::fromInt(5), 2},
        {"not a URL", prim::String::make("::not a url"), 2},
        {"not a message URL", prim::String::make("https://example.com/message/1"), 2},
        {"no such draft", prim::String::make("x-corvex-mail://message/999999?uuid=none"), 2},
        {"a message outside the drafts", prim::String::make(outboxURL->absoluteString()), 2},
        {"the stored draft", prim::String::make(*stored.identifier), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lookupCode(c.identifier), c.code) << c.what;
        // The yes-or-no question must agree with the lookup: yes exactly where the code is 0.
        EXPECT_EQ(has(c.identifier), c.code == 0) << c.what;
    }
    std::optional<std::vector<uint8_t>> data;
    MFDAutosave::sharedInstance()->autosavedMessageDataWithIdentifier(
        prim::String::make(*stored.identifier), [&](auto d, auto) { data = d; });
    // The draft comes back byte for byte, not rebuilt from parsed headers.
    EXPECT_EQ(data, draft("kept"));
}

// Empty data stands for input that is no message. A previous identifier is passed along to check
// that the failure is still reported as code 3 with no new identifier, and the equal counts show
// that no draft was added or lost.
TEST(AutosaveTest, DataThatIsNoMessageIsNotStored) {
    const uint64_t before = transientDraftCount();
    for (const auto& data : {std::vector<uint8_t>{}}) {
        auto stored = store(data, prim::String::make("x-corvex-mail://message/1?uuid=a"));
        EXPECT_FALSE(stored.identifier);
        ASSERT_TRUE(stored.error);
        EXPECT_TRUE(stored.error->is(postdesk::PDAutosaveErrorDomain, 3)) << stored.error->description();
    }
    EXPECT_EQ(transientDraftCount(), before);
}

TEST(AutosaveTest, StoringOverAPreviousDraftReplacesIt) {
    auto first = store(draft("first"));
    ASSERT_TRUE(first.identifier);
    // Taken after the first store, so the count already includes that draft. Replacing adds one
    // and removes one: with n drafts here there must be n again after the second store.
    const uint64_t before = transientDraftCount();
    auto second = store(draft("second"), prim::String::make(*first.identifier));
    ASSERT_TRUE(second.identifier);
    EXPECT_FALSE(second.error);
    // The replacement gets an identifier of its own, and the old one stops working. A caller has
    // to keep the latest identifier it was given.
    EXPECT_NE(*first.identifier, *second.identifier);
    EXPECT_FALSE(has(prim::String::make(*first.identifier)));
    EXPECT_TRUE(has(prim::String::make(*second.identifier)));
    EXPECT_EQ(transientDraftCount(), before);

    // A previous identifier that names nothing does not stop the store.
    auto third = store(draft("third"), prim::String::make("x-corvex-mail://message/999999?uuid=none"));
    EXPECT_TRUE(third.identifier);

    // Removing the second draft must leave the third alone, which shows that removal goes by
    // identifier and does not clear the folder.
    MFDAutosave::sharedInstance()->removeAutosavedMessageWithIdentifier(prim::String::make(*second.identifier));
    EXPECT_FALSE(has(prim::String::make(*second.identifier)));
    EXPECT_TRUE(has(prim::String::make(*third.identifier)));
    // Removing nothing is quiet.
    MFDAutosave::sharedInstance()->removeAutosavedMessageWithIdentifier(nullptr);
    MFDAutosave::sharedInstance()->removeAutosavedMessageWithIdentifier(prim::String::make(*second.identifier));
}

// Supplies a known text, so a test can tell that the registered generators were asked without
// depending on what the others write.
class FixedDiagnostics : public mail::MFDiagnosticsGenerator {
public:
    std::string copyDiagnosticInformation() override { return "fixed diagnostics"; }
};

// Runs the gatherer directly, without a client or a broker. The result is null if the completion
// did not run before the call returned, which the caller checks.
prim::Ref<prim::Dictionary> gather(uint64_t options) {
    MFDDebugGatherer gatherer(nullptr);
    prim::Ref<prim::Dictionary> result;
    gatherer.gatherDebugDiagnostics(options, [&](prim::Ref<prim::Dictionary> d, prim::Ref<prim::Error> e) {
        EXPECT_FALSE(e);
        result = d;
    });
    return result;
}

// Bit 1 asks for the diagnostics text and bit 2 for the source of the open message. Options 3 asks
// for both, and 4 has neither bit and gives an empty dictionary. With no message open the source
// is left out without an error, so 3 then gives the diagnostics alone.
TEST(DebugGathererTest, OptionBitsChooseTheParts) {
    FixedDiagnostics generator;
    mail::MFDiagnostics::sharedController().addDiagnosticsGenerator(&generator);
    auto stored = mail::LocalAccount::localAccount()->saveDraft(draft("shown"));
    ASSERT_TRUE(stored.ok());
    auto shown = stored.value();

    struct Case {
        uint64_t options;
        bool messageOpen;
        bool diagnostics;
        bool source;
    } cases[] = {
        {0, true, false, false}, {1, true, true, false}, {2, true, false, true},
        {3, true, true, true},   {3, false, true, false}, {2, false, false, false},
        {4, true, false, false},
    };
    for (const auto& c : cases) {
        MFDDebugGatherer::setCurrentMessageProvider(
            [&c, shown]() -> mail::MFLibraryMessageRef { return c.messageOpen ? shown : nullptr; });
        auto result = gather(c.options);
        ASSERT_TRUE(result);
        SCOPED_TRACE(c.options);
        // The flags are added up as numbers: both parts give 1 + 1 = 2 entries, none gives 0. This
        // catches extra entries that the lookups below would not see.
        EXPECT_EQ(result->size(), size_t(c.diagnostics) + size_t(c.source));
        // Each part is stored under the number of its own option bit: the text under 1, the
        // message source under 2.
        auto text = prim::cast<prim::String>(result->get(*prim::Number::fromInt(1)));
        EXPECT_EQ(text != nullptr, c.diagnostics);
        if (text) EXPECT_NE(text->value().find("fixed diagnostics"), std::string::npos);
        auto source = prim::cast<prim::Data>(result->get(*prim::Number::fromInt(2)));
        EXPECT_EQ(source != nullptr, c.source);
        if (source) {
            const std::string got(source->bytes().begin(), source->bytes().end());
            // Finding both a header and the body shows that the whole message was gathered and not
            // only one half of it.
            EXPECT_NE(got.find("Subject: shown"), std::string::npos) << got;
            EXPECT_NE(got.find("body of shown"), std::string::npos) << got;
        }
    }
    MFDDebugGatherer::setCurrentMessageProvider(nullptr);
    // The controller was given the address of a local object, so that object is taken off again
    // before it goes out of scope.
    mail::MFDiagnostics::sharedController().removeDiagnosticsGenerator(&generator);
}

// The two protocols through the real server and broker to a client over
// Hopwire.
class ServedProtocolsTest : public ::testing::Test {
protected:
    // The server starts under the generated name before the client connects to that same name.
    // Each step is asserted because the next one depends on it.
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(entitleThisProgramForPostDesk());
        name = uniqueServiceName();
        server = startMailServices(name);
        ASSERT_TRUE(server->isStarted());
        client = connectClient(name);
    }
    // Runs even when SetUp stopped at a failed assertion, hence the null tests. The objects go
    // first, then their connection, then the server, so nothing is closed after what it depends
    // on.
    void TearDown() override {
        for (auto& o : objects) o->invalidate();
        if (client) client->cancel();
        if (server) server->stop();
    }
    // The interface is set before resume, so the object knows its methods when it begins to work.
    // It is also kept in the list so that TearDown can invalidate it.
    hopwire::InterfaceConnectionPtr open(const char* protocol, const hopwire::InterfacePtr& iface) {
        auto object = connectToProtocol(client, protocol, "test.object");
        if (!object) return nullptr;
        objects.push_back(object);
        object->setRemoteInterface(iface);
        object->resume();
        return object;
    }
    // The reply's arguments, or none with the error code in `code`.
    std::optional<hopwire::Arguments> call(const hopwire::InterfaceConnectionPtr& object, const char* selector,
                                           hopwire::Arguments arguments, int64_t* code = nullptr) {
        // The callbacks share ownership of this state, so a reply that arrives after the wait has
        // given up still has somewhere to write. The mutex is there because the callbacks may run
        // on another thread than the waiting test.
        auto state = std::make_shared<std::pair<std::mutex, std::optional<std::pair<hopwire::Arguments, int64_t>>>>();
        object->invoke(
            selector, std::move(arguments),
            [state](hopwire::Arguments a) {
                std::lock_guard lock(state->first);
                state->second.emplace(std::move(a), 0);
            },
            [state](prim::Ref<prim::Error> e) {
                std::lock_guard lock(state->first);
                // An error block called without an error is stored as -1, since 0 is the mark of a
                // successful call.
                state->second.emplace(hopwire::Arguments{}, e ? e->code() : -1);
            });
        EXPECT_TRUE(testing::waitFor([&] {
            std::lock_guard lock(state->first);
            return state->second.has_value();
        }));
        std::lock_guard lock(state->first);
        // When no answer came in time, the caller's code is left as it was. Otherwise it is set to
        // 0 for a reply or to the error's code.
        if (!state->second) return std::nullopt;
        if (code) *code = state->second->second;
        if (state->second->second != 0) return std::nullopt;
        return state->second->first;
    }

    std::string name;
    MailHopwireServicesRef server;
    hopwire::ConnectionPtr client;
    std::vector<hopwire::InterfaceConnectionPtr> objects;
};

TEST_F(ServedProtocolsTest, AClientAutosavesAndReadsBackADraft) {
    auto object = open(postdesk::PDDAutosaveProtocol, MFDAutosave::exportedInterface());
    ASSERT_TRUE(object);
    auto saved = call(object, "autosaveMessageData:withIdentifier:completion:",
                      {prim::Data::make(draft("remote")), nullptr});
    ASSERT_TRUE(saved && saved->size() == 2);
    auto identifier = prim::cast<prim::String>(saved->at(0));
    ASSERT_TRUE(identifier);
    // The absence of an error may arrive as a null pointer or as a null value, and both are
    // accepted.
    EXPECT_FALSE(saved->at(1) && !prim::cast<prim::Null>(saved->at(1)));

    auto hasIt = call(object, "hasAutosavedMessageWithIdentifier:completion:", {identifier});
    ASSERT_TRUE(hasIt && !hasIt->empty());
    // The boolean may come back over the connection as a boolean or as a number, so the test takes
    // either and expects true or 1.
    auto yes = prim::cast<prim::Boolean>(hasIt->at(0));
    auto number = prim::cast<prim::Number>(hasIt->at(0));
    ASSERT_TRUE(yes || number) << valueText(hasIt->at(0));
    EXPECT_TRUE(yes ? yes->value() : number->int64Value() == 1);

    auto data = call(object, "autosavedMessageDataWithIdentifier:completion:", {identifier});
    ASSERT_TRUE(data && !data->empty());
    auto body = prim::cast<prim::Data>(data->at(0));
    ASSERT_TRUE(body);
    EXPECT_EQ(std::vector<uint8_t>(body->bytes().begin(), body->bytes().end()), draft("remote"));

    // Not a message: code 3 comes back as the reply's error.
    auto bad = call(object, "autosaveMessageData:withIdentifier:completion:", {prim::Data::make(bytes("")), nullptr});
    // The call itself succeeds here. The autosave error travels as the second argument of an
    // ordinary reply, wrapped in an error value, and does not come through the error block.
    ASSERT_TRUE(bad && bad->size() == 2);
    auto wrapped = prim::cast<gnd::GndErrorValue>(bad->at(1));
    ASSERT_TRUE(wrapped) << valueText(bad->at(1));
    auto error = wrapped->error();
    EXPECT_TRUE(error->is(postdesk::PDAutosaveErrorDomain, 3)) << error->description();

    // An argument of a class the interface does not allow never reaches
    // the object.
    int64_t code = 0;
    EXPECT_FALSE(call(object, "hasAutosavedMessageWithIdentifier:completion:", {prim::Array::make()}, &code));
    // Unlike the failed store above, a refused call has no reply arguments; its code comes through
    // the error block.
    EXPECT_EQ(code, hopwire::kInterfaceCallRefused);
}

// Options 3 asks for both parts, but the provider has been cleared, so only the diagnostics text
// can come back.
TEST_F(ServedProtocolsTest, AClientGathersDiagnostics) {
    auto object = open(postdesk::PDDDebugGathererProtocol, MFDDebugGatherer::exportedInterface());
    ASSERT_TRUE(object);
    MFDDebugGatherer::setCurrentMessageProvider(nullptr);
    int64_t code = 0;
    auto all = call(object, "gatherDebugDiagnostics:withCompletion:", {prim::Number::fromInt(3)}, &code);
    ASSERT_TRUE(all && !all->empty()) << code;
    auto result = prim::cast<prim::Dictionary>(all->at(0));
    ASSERT_TRUE(result);
    // The broker itself contributes to the dump; no message is open.
    auto text = prim::cast<prim::String>(result->get("1"));
    ASSERT_TRUE(text);
    EXPECT_NE(text->value().find("Hopwire Endpoint Service"), std::string::npos) << text->value();
    EXPECT_FALSE(result->get("2"));

    auto none = call(object, "gatherDebugDiagnostics:withCompletion:", {prim::Number::fromInt(0)});
    ASSERT_TRUE(none && !none->empty());
    auto empty = prim::cast<prim::Dictionary>(none->at(0));
    ASSERT_TRUE(empty);
    // Options 0 still answers with a dictionary, an empty one and not a null.
    EXPECT_EQ(empty->size(), 0u);
}

} // namespace
} // namespace tessel::quillon
