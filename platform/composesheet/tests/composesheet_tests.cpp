// Composition contexts, the compose controller and its autosave, and the
// small compose services.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <optional>

#include "platform/composesheet/mf_cardfile_manager.h"
#include "platform/composesheet/mf_closest_person.h"
#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/testing/testing.h"
#include "platform/composesheet/mf_composition_context.h"
#include "platform/composesheet/mf_mail_compose_controller.h"
#include "platform/composesheet/mf_message_url_protocol.h"
#include "platform/composesheet/mf_popover_manager.h"
#include "platform/composesheet/mf_sound_controller.h"
#include "platform/composesheet/mf_spring_animation.h"
#include "platform/composesheet/pd_autosave.h"

namespace tessel::compose {
namespace {

using Strings = std::vector<std::string>;

// Only percent escapes are decoded, so "+" stays a plus. The scheme matches in any letter case,
// addresses in the path and in "to" are joined in that order, and fields other than the known ones
// are dropped. A malformed, cut-short or zero-byte escape rejects the whole URL instead of just
// its field.
TEST(Mailto, Fields) {
    struct Case {
        const char* url;
        bool ok;
        Strings to, cc, bcc;
        // Unset means the link did not name the field, which differs from naming it with empty
        // text.
        std::optional<std::string> subject, body;
    } cases[] = {
        {"mailto:ann@x.example", true, {"ann@x.example"}, {}, {}, {}, {}},
        {"MailTo:a@x.example,%20b@y.example?to=c@z.example", true, {"a@x.example", "b@y.example", "c@z.example"}, {}, {}, {}, {}},
        {"mailto:?cc=c@x&bcc=d@x,e@x&subject=Hi%20there+you&body=l1%0D%0Al2", true, {}, {"c@x"}, {"d@x", "e@x"},
         "Hi there+you", "l1\r\nl2"},
        // A line break in a header field would let the link add headers.
        {"mailto:a@x?subject=x%0D%0ABcc:%20evil@x&cc=b@x%0ABcc:evil", true, {"a@x"}, {"b@x Bcc:evil"}, {}, "x  Bcc: evil@x", {}},
        {"mailto:a@x?X-Header=1&In-Reply-To=<y>", true, {"a@x"}, {}, {}, {}, {}},
        {"mailto:a@x?subject=%zz", false, {}, {}, {}, {}, {}},
        {"mailto:a@x?body=%4", false, {}, {}, {}, {}, {}},
        {"mailto:a%00@x", false, {}, {}, {}, {}, {}},
        {"https://x.example", false, {}, {}, {}, {}, {}},
        {"mailto", false, {}, {}, {}, {}, {}},
    };
    // In the line-break row, "%0D%0A" in the subject becomes two spaces and the lone "%0A" in cc
    // becomes one, leaving a single odd address instead of a new header. The body row keeps its CR
    // LF, since a body may have lines.
    for (const auto& c : cases) {
        auto f = parseMailtoURL(c.url);
        // The test stops here on a mismatch, so the reads through f below never touch an empty
        // optional.
        ASSERT_EQ(f.has_value(), c.ok) << c.url;
        if (!f) continue;
        EXPECT_EQ(f->to, c.to) << c.url;
        EXPECT_EQ(f->cc, c.cc) << c.url;
        EXPECT_EQ(f->bcc, c.bcc) << c.url;
        EXPECT_EQ(f->subject, c.subject) << c.url;
        EXPECT_EQ(f->body, c.body) << c.url;
    }
    // The reply type is kept even with no original message, and the link's fields are still
    // applied.
    auto ctx = MFMailCompositionContext::initWithURLComposeTypeOriginalMessage("mailto:a@x?subject=S",
                                                                              MFMailComposeTypeReply, nullptr);
    EXPECT_EQ(ctx->composeType(), MFMailComposeTypeReply);
    EXPECT_FALSE(ctx->originalMessage());
    EXPECT_EQ(ctx->subject, "S");
    EXPECT_EQ(ctx->URL(), "mailto:a@x?subject=S");
}

TEST(CompositionValues, TypedValuesOnlyAndAutosaveFirst) {
    // Wrong types are dropped one by one: the 5 leaves the subject empty, while the 7 among the
    // recipients is skipped and its neighbours stay.
    auto values = prim::dict({{MFMailCompositionValuesSubject, 5}, // wrong type: ignored
                              {MFMailCompositionValuesToRecipients, prim::array({"a@x", 7, "b@x"})},
                              {MFMailCompositionValuesBody, "<b>hi</b>"},
                              {MFMailCompositionValuesCaretPosition, 3},
                              {MFMailCompositionValuesShowKeyboardImmediately, true}});
    auto c = MFMailCompositionContext::initWithCompositionValues(*values);
    EXPECT_EQ(c->subject, "");
    EXPECT_EQ(c->toRecipients, (Strings{"a@x", "b@x"}));
    EXPECT_EQ(c->messageBody, "") << "a body counts only with its HTML flag";
    EXPECT_EQ(c->caretPosition, 3u);
    EXPECT_TRUE(c->showKeyboardImmediately);
    // The same dictionary with only the flag added now yields the body. The flag may be the number
    // 1 as well as a boolean.
    values->set(MFMailCompositionValuesBodyIsHTML, 1);
    EXPECT_EQ(MFMailCompositionContext::initWithCompositionValues(*values)->messageBody, "<b>hi</b>");

    // With an autosave identifier, the content values beside it are passed over, since the saved
    // message is to supply the content. The caret position is still read from the dictionary.
    auto recover = prim::dict({{MFMailCompositionValuesAutosaveIdentifier, "ID-1"},
                               {MFMailCompositionValuesSubject, "ignored"},
                               {MFMailCompositionValuesCaretPosition, 9}});
    auto r = MFMailCompositionContext::initWithCompositionValues(*recover);
    EXPECT_EQ(r->autosaveIdentifier(), "ID-1");
    EXPECT_EQ(r->subject, "");
    EXPECT_EQ(r->caretPosition, 9u);
}

// Records what the controller reports and answers its question about sending, either at once or
// when the test chooses. One delegate can serve several controllers in turn; results adds up
// across them.
struct Delegate : MFMailComposeViewControllerDelegate {
    std::vector<MFMailComposeResult> results;
    prim::Ref<prim::Error> lastError;
    std::optional<bool> allowSend; // unset: decide later through `pending`
    std::function<void(bool)> pending;
    Strings recipients;
    void mailComposeControllerDidFinishWithResultError(MFMailComposeController&, MFMailComposeResult r,
                                                       const prim::Ref<prim::Error>& e) override {
        results.push_back(r);
        lastError = e;
    }
    // With allowSend set, the completion runs inside send(), so the composition has ended by the
    // time send() returns. Otherwise it is kept in pending and the test plays a delegate that
    // answers late.
    void mailComposeControllerShouldSendMailToRecipientsCompletion(MFMailComposeController&, const std::string&,
                                                                   const Strings& to,
                                                                   std::function<void(bool)> completion) override {
        recipients = to;
        if (allowSend)
            completion(*allowSend);
        else
            pending = std::move(completion);
    }
};

// The recipients go into the context before the controller exists, so the controller starts clean.
// Changes made through the controller's own setters are what mark it dirty.
std::shared_ptr<MFMailComposeController> controllerWith(const std::shared_ptr<Delegate>& d, Strings to = {"a@x"}) {
    auto ctx = std::make_shared<MFMailCompositionContext>();
    ctx->toRecipients = std::move(to);
    auto c = MFMailComposeController::initWithCompositionOptions(ctx);
    c->setMailComposeDelegate(d);
    return c;
}

// Whichever way a composition ends, the first ending is final: later calls return false and the
// delegate hears nothing more.
TEST(MFMailComposeController, EachEndingReachesTheDelegateOnce) {
    struct Case {
        const char* name;
        // Returns whether the controller accepted the ending.
        std::function<bool(MFMailComposeController&)> act;
        MFMailComposeResult result;
        MFComposeResolution resolution;
    } cases[] = {
        {"send", [](auto& c) { return c.send(); }, MFMailComposeResultSent, MFComposeResolutionSend},
        {"save", [](auto& c) { return c.saveDraft(); }, MFMailComposeResultSaved, MFComposeResolutionSaveDraft},
        {"cancel", [](auto& c) { return c.cancel(); }, MFMailComposeResultCancelled, MFComposeResolutionDiscard},
        {"fail", [](auto& c) { return c.failWithError(prim::Error::make("d", 4, "down")); }, MFMailComposeResultFailed,
         MFComposeResolutionSend},
    };
    for (const auto& c : cases) {
        auto d = std::make_shared<Delegate>();
        // An immediate yes lets the send row finish within act(), like the other rows.
        d->allowSend = true;
        auto controller = controllerWith(d);
        EXPECT_TRUE(c.act(*controller)) << c.name;
        EXPECT_FALSE(controller->cancel()) << c.name;
        EXPECT_FALSE(controller->send()) << c.name;
        EXPECT_EQ(d->results, std::vector<MFMailComposeResult>{c.result}) << c.name;
        // A failed composition keeps the Send resolution, so only the result, not the resolution,
        // tells a failure from a mail that went out.
        EXPECT_EQ(controller->resolution(), c.resolution) << c.name;
        EXPECT_EQ(static_cast<bool>(d->lastError), c.result == MFMailComposeResultFailed) << c.name;
    }
}

// allowSend stays unset, so each accepted send waits in pending until the test answers it.
TEST(MFMailComposeController, SendAsksTheDelegateAndNeedsRecipients) {
    auto d = std::make_shared<Delegate>();
    EXPECT_FALSE(controllerWith(d, {})->send()) << "nobody to send to";
    auto c = controllerWith(d, {"a@x"});
    c->setCcRecipients({"b@x"});
    c->setBccRecipients({"c@x"});
    EXPECT_TRUE(c->isDirty());
    ASSERT_TRUE(c->send());
    // The first send is still waiting for its answer, so a second is turned down rather than
    // queued.
    EXPECT_FALSE(c->send()) << "one send at a time";
    EXPECT_EQ(d->recipients, (Strings{"a@x", "b@x", "c@x"}));
    // A no ends the waiting state without ending the composition, which is why the next send() is
    // accepted.
    d->pending(false);
    EXPECT_TRUE(d->results.empty()) << "a refused send leaves the composition open";
    EXPECT_FALSE(c->isFinished());
    ASSERT_TRUE(c->send());
    // This is the completion of the second send, which replaced the first one in pending. Only now
    // does a result reach the delegate.
    d->pending(true);
    EXPECT_EQ(d->results, std::vector<MFMailComposeResult>{MFMailComposeResultSent});
}

// Follows one composition from its first autosave to its recovery in a second controller, and
// checks that ending the second removes the saved copy.
TEST(MFMailComposeController, AutosaveKeepsOneIdentifierAndRecovers) {
    auto d = std::make_shared<Delegate>();
    auto c = controllerWith(d);
    int smart = 0;
    // The observer belongs to the class, not to one controller, so the callback checks who is
    // saving. It refers to locals of this test and has to be removed before they go.
    auto token = MFMailComposeController::addSmartAutosaveObserver([&](MFMailComposeController& who) {
        EXPECT_EQ(&who, c.get());
        ++smart;
    });
    // The recipient given at creation does not count as a change, so no save is made and no
    // observer called.
    c->smartAutosave();
    EXPECT_EQ(smart, 0) << "clean: nothing to save";
    c->setSubject("Plans");
    c->setMessageBody("see you", false);
    c->compositionContext()->addAttachmentDataMimeTypeFileName({1, 2, 3}, "image/png", "a.png");
    c->smartAutosave();
    EXPECT_EQ(smart, 1);
    MFMailComposeController::removeSmartAutosaveObserver(token);
    c->smartAutosave();
    EXPECT_EQ(smart, 1);
    // Read after the first real save and copied, to compare with what later saves report.
    ASSERT_TRUE(c->autosaveIdentifier());
    std::string id = *c->autosaveIdentifier();
    std::string again;
    // An explicit autosave reuses the identifier, so repeated saves overwrite one copy instead of
    // leaving a trail of them.
    c->autosaveWithHandler([&](const std::string& i) { again = i; });
    EXPECT_EQ(again, id);
    auto& store = PDAutosave::autosave();
    ASSERT_TRUE(store.hasAutosavedMessageWithIdentifier(id));
    struct stat st {};
    ASSERT_EQ(::stat((PDAutosave::directory() / (id + ".plist")).c_str(), &st), 0);
    // The mask drops the file-type bits and leaves the permissions: the owner may read and write,
    // and nobody else has access to the saved mail.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto recovering = MFMailCompositionContext::initRecoveringAutosaveWithIdentifier(id);
    // Set on the recovering context before the controller loads the saved message. The load must
    // not overwrite it, as the check for 4 below shows.
    recovering->caretPosition = 4;
    auto r = MFMailComposeController::initWithCompositionOptions(recovering);
    EXPECT_EQ(r->subject(), "Plans");
    EXPECT_EQ(r->messageBody(), "see you");
    EXPECT_EQ(r->toRecipients(), Strings{"a@x"});
    ASSERT_EQ(r->compositionContext()->attachments.size(), 1u);
    EXPECT_EQ(r->compositionContext()->attachments[0].data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(r->compositionContext()->caretPosition, 4u);
    // A recovered composition matches its saved copy, so it starts clean.
    EXPECT_FALSE(r->isDirty());
    r->cancel();
    EXPECT_FALSE(store.hasAutosavedMessageWithIdentifier(id)) << "an ended composition is not offered again";
}

// An identifier becomes a file name, so one that is empty, starts with a dot or contains a slash
// is refused by saving, lookup, removal and loading alike. A refusal is a false or empty result.
TEST(PDAutosave, IdentifiersNeverLeaveTheDirectory) {
    auto& store = PDAutosave::autosave();
    MFMailCompositionContext ctx;
    for (const char* bad : {"", "..", "../escape", "a/b", ".hidden"}) {
        EXPECT_FALSE(store.saveContextWithIdentifier(ctx, bad)) << bad;
        EXPECT_FALSE(store.hasAutosavedMessageWithIdentifier(bad)) << bad;
        EXPECT_FALSE(store.removeAutosavedMessageWithIdentifier(bad)) << bad;
    }
    EXPECT_FALSE(store.autosavedContextWithIdentifier("../../etc/passwd"));
    // An ordinary name works with the same context, so the refusals above come from the names
    // alone. Removing it again leaves no file behind.
    EXPECT_TRUE(store.saveContextWithIdentifier(ctx, "ok-1"));
    EXPECT_TRUE(store.removeAutosavedMessageWithIdentifier("ok-1"));
}

// The registration, the sound log and the address book are the process's:
// the case puts back what it changed, so a repeated round starts alike.
TEST(ComposeServices, UrlProtocolPopoversSoundsAndAddressBook) {
    // Static, so it is read once in the process, before the first registration. In a repeated
    // round it still holds that first answer, although the protocol is registered by then.
    static const bool registeredAtStart = MFMessageURLProtocol::isRegistered();
    EXPECT_FALSE(registeredAtStart) << "nothing registers the protocol before it is asked to";
    // Registering twice must do no harm.
    MFMessageURLProtocol::registerClass();
    MFMessageURLProtocol::registerClass();
    EXPECT_TRUE(MFMessageURLProtocol::isRegistered());
    // The scheme matches in any letter case but must be followed directly by its colon: one more
    // letter before the colon, or no colon at all, is refused.
    EXPECT_TRUE(MFMessageURLProtocol::canInitWithURL("X-Corvex-Message:<id@host>"));
    EXPECT_FALSE(MFMessageURLProtocol::canInitWithURL("x-corvex-messagex:<id>"));
    EXPECT_FALSE(MFMessageURLProtocol::canInitWithURL("x-corvex-message"));

    // Only the addresses of these two variables matter: they serve as the keys for two windows.
    int windowA = 0, windowB = 0;
    // Passing false only looks up, so there is no manager until a call passes true. After that
    // both forms return the same one.
    EXPECT_FALSE(MFMailPopoverManager::managerForWindowCreateIfNeeded(&windowA, false));
    auto a = MFMailPopoverManager::managerForWindowCreateIfNeeded(&windowA, true);
    EXPECT_EQ(a, MFMailPopoverManager::managerForWindowCreateIfNeeded(&windowA, false));
    EXPECT_NE(a, MFMailPopoverManager::managerForWindowCreateIfNeeded(&windowB, true));
    int dismissed = 0;
    // The handler runs when this popover goes away, here because "share" takes its place: a window
    // shows one popover at a time.
    a->presentPopoverWithIdentifier("picker", [&] { ++dismissed; });
    a->presentPopoverWithIdentifier("share");
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(a->currentPopoverIdentifier(), "share");
    a->dismissCurrentPopoverAnimated(true);
    EXPECT_FALSE(a->isPopoverVisible());
    // Managers are kept by address, and these addresses end with the test. Left in place, an old
    // manager could turn up for a later variable at the same address.
    MFMailPopoverManager::removeManagerForWindow(&windowA);
    MFMailPopoverManager::removeManagerForWindow(&windowB);
    EXPECT_FALSE(MFMailPopoverManager::managerForWindowCreateIfNeeded(&windowA, false));

    // Emptied first, so that entries 0 and 1 are the two plays made here.
    MFSoundController::clearRecordedPlays();
    MFSoundController::playSentMailSound();
    MFSoundController::playNewMailSoundStyleForAccount(2, "ACCT");
    auto plays = MFSoundController::recordedPlays();
    ASSERT_EQ(plays.size(), 2u);
    EXPECT_EQ(plays[0].sound, "sent-mail");
    EXPECT_EQ(plays[1].style, 2);
    EXPECT_EQ(plays[1].accountID, "ACCT");

    struct Client : MFCardfileManagerClient {
        int changes = 0;
        void cardfileManagerDidChange() override { ++changes; }
    };
    auto& book = MFCardfileManager::sharedManager();
    auto client = std::make_shared<Client>();
    auto gone = std::make_shared<Client>();
    book.addClient(client);
    book.addClient(client);
    book.addClient(gone);
    gone.reset();
    // Three adds leave one client: the repeated one counts once, and the one whose last owner let
    // go no longer counts. A client left behind by another test would also show here.
    EXPECT_EQ(book.clientCount(), 1u) << "clients are held weakly";
    book.setMeCardEmailAddresses({"me@x"});
    // One change gives one call, even though this client was added twice.
    EXPECT_EQ(client->changes, 1);
    EXPECT_EQ(book.meCardEmailAddresses(), Strings{"me@x"});
    book.removeClient(client);
    book.addressBookDidChange();
    EXPECT_EQ(client->changes, 1);
    // The list is shared by the whole process, so it is emptied again for the tests that follow.
    book.setMeCardEmailAddresses({});
}

TEST(MFCardfileManagerTest, TheAddressBookLoadsOnceAndAnotherProcesssSaveReachesTheClients) {
    struct Client : MFCardfileManagerClient {
        // Atomic, because the change notice may arrive on another thread while the wait below
        // reads the count.
        std::atomic<int> changes{0};
        void cardfileManagerDidChange() override { ++changes; }
    };
    auto& book = MFCardfileManager::sharedManager();
    auto client = std::make_shared<Client>();
    book.addClient(client);
    auto first = book.cardfile();
    ASSERT_TRUE(first);
    EXPECT_TRUE(book.isCardfileLoaded());
    EXPECT_EQ(book.cardfile(), first) << "loaded once";

    // A save through another handle, as another program's would arrive.
    auto other = cardfile::CrdCardfileCreateWithOptions(0);
    // A handle separate from the manager's, so the manager can learn of the new person only
    // through the notice that a save sends out.
    ASSERT_TRUE(other);
    auto person = cardfile::CrdPersonCreate();
    ASSERT_TRUE(cardfile::CrdRecordSetValue(person, cardfile::kCrdPersonEmailProperty, {"vip@example.com"}));
    ASSERT_TRUE(cardfile::CrdCardfileAddRecord(other, person));
    // Adding the record changes only this handle; the save is what makes it visible to others.
    ASSERT_TRUE(cardfile::CrdCardfileSave(other));
    // The notice comes some time after the save, so the test polls. It accepts any count above
    // zero, because one save may lead to more than one notice.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return client->changes.load() > 0; }));
    book.removeClient(client);
}

// The damping ratio, damping / (2 * sqrt(stiffness * mass)), sorts the rows: about 8.2, exactly 1,
// about 0.29 and about 2.9. Each range of the spring equation is reached, and the last row starts
// with a push away from the target.
TEST(MFSpringAnimation, StartsAtFromAndSettlesAtTo) {
    struct Case {
        double mass, stiffness, damping, velocity;
    } cases[] = {
        {2, 300, 400, 0},    // the overdamped spring of the mail animations
        {1, 100, 20, 0},     // critically damped
        {1, 300, 10, 5},     // underdamped, with a push
        {1, 300, 100, -50},
    };
    for (const auto& c : cases) {
        auto s = MFSpringAnimation::springAnimationWithKeyPathFromValueToValue("position.x", 10, 110);
        s->mass = c.mass;
        s->stiffness = c.stiffness;
        s->damping = c.damping;
        s->velocity = c.velocity;
        EXPECT_DOUBLE_EQ(s->valueAtTime(0), 10);
        double settle = s->settlingDuration();
        // The settling time must be a usable length: above zero and finite, here under a minute.
        EXPECT_GT(settle, 0);
        EXPECT_LT(settle, 60);
        // Just after settling, the value may be off by 0.1 on a way of 100, a thousandth of the
        // distance.
        EXPECT_NEAR(s->valueAtTime(settle + 0.01), 110, 0.1) << c.damping;
        // Continuous: no jump between close times.
        EXPECT_LT(std::fabs(s->valueAtTime(0.101) - s->valueAtTime(0.1)), 5) << c.damping;
    }
    // With a mass of zero or a stiffness that is not a number the motion cannot be computed. The
    // animation then gives its end value at once, so no NaN reaches the screen.
    auto broken = MFSpringAnimation::springAnimationWithKeyPathFromValueToValue("opacity", 0, 1);
    broken->mass = 0;
    EXPECT_EQ(broken->valueAtTime(0.5), 1);
    // The mass is made valid again, so the next check depends on the stiffness alone.
    broken->mass = 1;
    broken->stiffness = NAN;
    EXPECT_EQ(broken->valueAtTime(0.5), 1);
    int calls = 0;
    // A finished call adds 1 and an unfinished one 100. The total of 1 thus proves that the
    // handler ran once, with true; a second run would have made it 101.
    broken->completion = [&](bool finished) { calls += finished ? 1 : 100; };
    broken->finish(true);
    broken->finish(false);
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace tessel::compose

namespace tessel::compose {
namespace {

// The person sharing the most addresses wins. The display name only breaks a tie, and without a
// match the earlier person is taken. With both addresses given, Anna shares two and Ann one, so
// Anna wins although the name says "Ann". Without a shared address, a matching name alone finds
// nobody.
TEST(ClosestPerson, MostSharedAddressesThenTheDisplayName) {
    using namespace cardfile;
    auto c = CrdCardfileCreateWithOptions(0);
    ASSERT_TRUE(c);
    auto add = [&](const std::string& first, std::vector<std::string> emails) {
        auto p = CrdPersonCreate();
        CrdRecordSetValue(p, kCrdPersonFirstNameProperty, {first});
        CrdRecordSetValue(p, kCrdPersonEmailProperty, std::move(emails));
        CrdCardfileAddRecord(c, p);
    };
    add("Ann", {"ann@example.org"});
    add("Anna", {"ann@example.org", "anna@home.example"});
    add("Bea", {"bea@example.org"});
    // The same address as Bea's in capitals. The two tie only because addresses are compared
    // without regard to letter case.
    add("Beatrix", {"BEA@example.org"});
    // Saved before any lookup, so the people added above are part of the card file when it is
    // searched.
    ASSERT_TRUE(CrdCardfileSave(c));
    struct Case {
        std::set<std::string> addresses;
        std::string displayName;
        const char* expected; // composite name, or "" for none
    } cases[] = {
        {{"ann@example.org"}, "", "Ann"},
        {{"ann@example.org", "anna@home.example"}, "Ann", "Anna"},
        {{"bea@example.org"}, "Beatrix", "Beatrix"},
        {{"bea@example.org"}, "Nobody", "Bea"},
        {{"nobody@example.org"}, "Ann", ""},
        {{}, "Ann", ""},
    };
    for (const auto& k : cases) {
        auto p = MFCopyClosestMatchingExistingPersonUsingAddressesAndDisplayName(c, k.addresses, kCrdPersonEmailProperty,
                                                                                 k.displayName);
        // These people have only a first name, so the composite name equals it. No match becomes
        // an empty string, to compare with the table's "".
        EXPECT_EQ(p ? CrdRecordCopyCompositeName(p) : std::string(), k.expected) << k.displayName;
    }
    EXPECT_FALSE(MFCopyClosestMatchingExistingPersonUsingAddressesAndDisplayName(nullptr, {"ann@example.org"},
                                                                                 kCrdPersonEmailProperty, "Ann"));
}

// Gives a name for an address, or nothing. A person who is found but has no name also gives
// nothing, and the display name is not put in its place: "N" is not returned for the nameless
// entry.
TEST(ClosestPerson, PreferredCompositeNameOfAnAddress) {
    using namespace cardfile;
    auto c = CrdCardfileCreateWithOptions(0);
    ASSERT_TRUE(c);
    // The first name is a list here, unlike in the test above, so that an empty one can make a
    // person without a name.
    auto add = [&](std::vector<std::string> first, std::vector<std::string> emails) {
        auto p = CrdPersonCreate();
        CrdRecordSetValue(p, kCrdPersonFirstNameProperty, std::move(first));
        CrdRecordSetValue(p, kCrdPersonEmailProperty, std::move(emails));
        CrdCardfileAddRecord(c, p);
    };
    add({"Ann"}, {"ann@example.org"});
    add({"Annie"}, {"ann@example.org"});
    add({}, {"noname@example.org"});
    ASSERT_TRUE(CrdCardfileSave(c));
    struct Case {
        const char* address;
        const char* displayName;
        std::optional<std::string> expected;
    } cases[] = {
        {"ann@example.org", "", "Ann"},
        {"ANN@example.org", "Annie", "Annie"}, // the display name breaks the tie
        {"noname@example.org", "N", std::nullopt},
        {"nobody@example.org", "Ann", std::nullopt},
    };
    for (const auto& k : cases)
        EXPECT_EQ(MFPreferredCompositeNameForAddressAndDisplayName(c, k.address, k.displayName), k.expected)
            << k.address;
    // A null card file is accepted and gives no name, as it gives no person in the lookup above.
    EXPECT_EQ(MFPreferredCompositeNameForAddressAndDisplayName(nullptr, "ann@example.org", ""), std::nullopt);
}

} // namespace
} // namespace tessel::compose

namespace tessel::compose {
namespace {

// A cached value lives until the text size changes or invalidate() is called, and each of these
// posts one notification.
TEST(MFFontMetricCache, ComputesOncePerTextSizeAndTellsWhenCleared) {
    auto& cache = MFFontMetricCache::sharedFontMetricCache();
    // The text size belongs to the whole process, so it is kept for restoring at the end. It also
    // picks the other size below, which must differ from the current one or nothing would change.
    const auto before = tv::TVFont::preferredContentSizeCategory();
    // Run before the observer is added, so that this clearing is not counted in posted.
    cache.invalidate();
    int computed = 0, posted = 0;
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    const auto token = center.addObserverForName(MFFontMetricCacheInvalidationNotification, nullptr, nullptr,
                                                 [&](const gnd::GndNotification&) { ++posted; });
    // Returns how often it has run, so a cached value shows which computation it came from: 1
    // again means a hit, 2 a fresh one.
    auto compute = [&] { return double(++computed); };
    EXPECT_EQ(cache.cachedFloatForKey("test.length", compute), 1);
    EXPECT_EQ(cache.cachedFloatForKey("test.length", compute), 1);
    // Another text size: the observers hear of it at once, and the next
    // lookup computes afresh.
    tv::TVFont::setPreferredContentSizeCategory(before == tv::TVContentSizeCategory::ExtraLarge
                                                    ? tv::TVContentSizeCategory::Large
                                                    : tv::TVContentSizeCategory::ExtraLarge);
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(cache.cachedFloatForKey("test.length", compute), 2);
    // The lookup after the change recomputes but posts nothing more; the change has been announced
    // already.
    EXPECT_EQ(posted, 1);
    cache.invalidate();
    EXPECT_EQ(cache.cachedFloatForKey("test.length", compute), 3);
    EXPECT_EQ(posted, 2);
    // The callback writes to a local variable, so it must be gone before the test returns.
    // Removing it first also keeps the restored size from being counted.
    center.removeObserver(token);
    tv::TVFont::setPreferredContentSizeCategory(before);
    // Let the cache see the size restored, so a later case starts level.
    cache.cachedFloatForKey("test.length", compute);
}

TEST(MFFontMetricCache, ScalesEachStyleByItsOwnSize) {
    auto& cache = MFFontMetricCache::sharedFontMetricCache();
    const auto before = tv::TVFont::preferredContentSizeCategory();
    // Set explicitly, since the check that a value comes out unchanged holds only at the default
    // size.
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
    cache.invalidate();
    using S = tv::TVFontTextStyle;
    // At the default text size a value is itself in every style.
    for (auto style : {S::Headline, S::Subheadline, S::Footnote, S::Caption2, S::Title2})
        EXPECT_DOUBLE_EQ(cache.cachedScaledFloatWithValueFontStyle(20, style), 20);
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::ExtraExtraLarge);
    // Every style grows by the same points, so the smaller ones grow faster.
    const double headline = cache.cachedScaledFloatWithValueFontStyle(20, S::Headline);
    const double caption = cache.cachedScaledFloatWithValueFontStyle(20, S::Caption2);
    // The factor is the style's size now over its size at the default setting, 17 points for
    // Headline. If the style grows by d points, 20 becomes 20 * (17 + d) / 17; the same d over a
    // smaller base gives Caption2 the larger factor.
    EXPECT_DOUBLE_EQ(headline, 20 * tv::TVFont::preferredFontForTextStyle(S::Headline).pointSize / 17);
    EXPECT_GT(caption, headline);
    // The cached font must be the one for the size set now, not one left from the default size.
    EXPECT_EQ(cache.cachedPreferredFontForStyle(S::Footnote), tv::TVFont::preferredFontForTextStyle(S::Footnote));
    // Back to the size the case found, and the cache told of it.
    tv::TVFont::setPreferredContentSizeCategory(before);
    cache.cachedScaledFloatWithValueFontStyle(1, S::Body);
}

} // namespace
} // namespace tessel::compose
