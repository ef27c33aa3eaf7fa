// Decorations of a message's address atoms: the S/MIME marks of the sender
// by signature, encryption, loading and certificate state, the other
// signers' list, the VIP star, and when the lists are asked to re-lay out.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/content/mf_address_atom_status_manager.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/mf_vip_senders_library.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_dump.h"

namespace tessel::quillon {
namespace {

using namespace compose;

// Stands in for the message header. It hands its lists to the manager and only records what
// setOtherSigners receives, so a test that wants an other signers' list has to fill `others`
// itself.
class HeaderBlock : public MFAddressAtomProvider {
public:
    MFModernLabelledAtomListRef from, to, others;
    std::vector<std::vector<std::string>> otherSignersTold;
    void iterateDisplayedAtomListsWithBlock(const std::function<void(const MFModernLabelledAtomListRef&)>& block) override {
        // A null list is skipped; most tests leave `others` unset and rely on this.
        for (const auto& list : {from, to, others})
            if (list) block(list);
    }
    // Compares the object, not its contents: a list holding the sender's address still gets no
    // S/MIME marks unless it is `from` itself.
    bool shouldDecorateAtomListWithSMIMEStatus(const MFModernLabelledAtomList& list) override { return &list == from.get(); }
    void setOtherSigners(const std::vector<std::string>& addresses) override { otherSignersTold.push_back(addresses); }
};

MFModernLabelledAtomListRef listOf(const std::string& title, const std::vector<std::string>& addresses) {
    std::vector<MFModernAddressAtomRef> atoms;
    for (const auto& a : addresses) atoms.push_back(std::make_shared<MFModernAddressAtom>(a));
    return std::make_shared<MFModernLabelledAtomList>(title, atoms);
}

// An absent email or name stays nullopt, which the tests keep apart from an empty string.
MFCertificateTrustInfoRef certificate(int64_t action, std::optional<std::string> email, std::optional<std::string> name,
                                      std::string sender = "") {
    auto t = std::make_shared<MFCertificateTrustInfo>();
    t->action = action;
    t->emailAddress = std::move(email);
    t->commonName = std::move(name);
    // Reads the address back from `t`, because `email` has already been moved from. With neither a
    // sender nor an email the field ends up empty.
    t->sender = sender.empty() ? t->emailAddress.value_or("") : sender;
    return t;
}

// Makes one signer per certificate, in the given order. An empty `certs` together with isSigned
// gives a message that claims a signature but has no signer.
MFMessageLoadingContextSMIMEInfoRef smime(bool isSigned, bool encrypted, std::vector<MFCertificateTrustInfoRef> certs) {
    auto info = std::make_shared<MFMessageLoadingContextSMIMEInfo>();
    info->isMessageSigned = isSigned;
    info->isMessageEncrypted = encrypted;
    for (auto& c : certs) {
        auto signer = std::make_shared<MFMessageSigner>();
        signer->signingCertificateTrustInfo = c;
        info->signers.push_back(signer);
    }
    return info;
}

// Gives each test a context with no content loaded, a header that is not yet attached, and a
// manager observing the context. Tests choose when to load, report S/MIME state and attach the
// header, since the order of these steps is part of what they check.
class AddressAtomStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        context = std::make_shared<MFMessageLoadingContext>(nullptr);
        header = std::make_shared<HeaderBlock>();
        header->from = listOf("From:", {"Ann Example <ann@example.com>"});
        // The second atom is the sender's address in other letter case and with a shorter name, so
        // the VIP tests can check that matching ignores case and reaches beyond the `from` list.
        header->to = listOf("To:", {"me@example.com", "Ann <ANN@example.com>"});
        // The predicate reads `vips` through `this` at each call, so changing the set changes the
        // answer without a new manager. One matching address is enough.
        manager = MFAddressAtomStatusManager::initWithLoadingContext(
            context, [this](const std::set<std::string>& addresses, const std::vector<std::string>&) {
                for (const auto& a : addresses)
                    if (vips.count(a)) return true;
                return false;
            });
    }
    void loadContent() { context->didLoad({{"text/plain", {'h', 'i'}}}, true, 0); }
    // Reads the first atom only, as the sender's list has just one. The value is a bit set: 0x30,
    // for example, is the signed mark 0x20 together with the VIP mark 0x10.
    int64_t senderOptions() const { return header->from->atoms()[0]->presentationOptions(); }
    std::string senderAddress() const { return header->from->atoms()[0]->address(); }

    MFMessageLoadingContextRef context;
    std::shared_ptr<HeaderBlock> header;
    std::set<std::string> vips;
    MFAddressAtomStatusManagerRef manager;
};

TEST_F(AddressAtomStatusTest, SenderDecorationBySignatureEncryptionLoadingAndTrust) {
    struct Case {
        const char* name;
        bool isSigned, encrypted, loaded;
        std::optional<int64_t> action;  // none: no signer
        std::optional<std::string> email, commonName;
        bool error;
        bool fromAddressBook;
        int64_t options;
        std::string address;
    } cases[] = {
        {"plain", false, false, true, std::nullopt, {}, {}, false, false, 0, "Ann Example <ann@example.com>"},
        {"encrypted only", false, true, true, std::nullopt, {}, {}, false, false, 0x80, "Ann Example <ann@example.com>"},
        {"signed, not loaded yet", true, false, false, 2, "ann@example.com", "Ann Example", false, false, 0x20,
         "Ann Example <ann@example.com>"},
        {"signed and encrypted, not loaded", true, true, false, 3, "ann@example.com", "Ann Example", false, false, 0xa0,
         "Ann Example <ann@example.com>"},
        {"trusted", true, false, true, 1, "ann@example.com", "Ann Example", false, false, 0x20,
         "Ann Example <ann@example.com>"},
        {"trusted and encrypted", true, true, true, 1, "ann@example.com", "Ann Example", false, false, 0xa0,
         "Ann Example <ann@example.com>"},
        {"untrusted", true, false, true, 2, "ann@example.com", "Ann Example", false, false, 0x101,
         "Ann Example <ann@example.com>"},
        {"invalid", true, false, true, 3, "ann@example.com", "Ann Example", false, false, 0x101,
         "Ann Example <ann@example.com>"},
        {"signed without signer", true, false, true, std::nullopt, {}, {}, false, false, 0x101,
         "Ann Example <ann@example.com>"},
        {"S/MIME error", true, false, true, 1, "ann@example.com", "Ann Example", true, false, 0x101,
         "Ann Example <ann@example.com>"},
        {"no address nor name in certificate", true, false, true, 1, {}, {}, false, false, 0x101,
         "Ann Example <ann@example.com>"},
        {"name only in certificate", true, false, true, 1, {}, "Ann Cert", false, false, 0x20, "Ann Cert"},
        {"certificate of another address", true, false, true, 1, "ann@work.example", "Ann Example", false, false, 0x20,
         "ann@work.example"},
        {"same address, other name", true, false, true, 1, "ann@example.com", "Anna Other", false, false, 0x20,
         "ann@example.com"},
        {"same address, names in another order", true, false, true, 1, "ANN@example.com", "Example, Ann", false, false,
         0x20, "\"Example, Ann\" <ANN@example.com>"},
        {"same address, name from the address book", true, false, true, 1, "ann@example.com", "Anna Other", false, true,
         0x20, "Ann Example <ann@example.com>"},
    };
    for (const auto& c : cases) {
        // Starts each row with a new context, header and manager. Otherwise a loaded context or an
        // address rewritten by one row would carry over into the next.
        SetUp();
        // Linking the atom to a person makes the header's own name stand: the row before the last
        // two takes the bare certificate address for the same name mismatch, while this one keeps
        // "Ann Example".
        if (c.fromAddressBook) {
            auto person = cardfile::CrdPersonCreate();
            cardfile::CrdRecordSetValue(person, cardfile::kCrdPersonFirstNameProperty, {"Ann"});
            header->from->atoms()[0]->setPerson(person);
        }
        if (c.loaded) loadContent();
        std::vector<MFCertificateTrustInfoRef> certs;
        if (c.action) certs.push_back(certificate(*c.action, c.email, c.commonName));
        manager->setAtomProvider(header);
        // The error row carries a certificate with action 1, which alone would give 0x20, so its
        // 0x101 shows that the error outweighs the certificate.
        manager->updateSMIMEInfoError(smime(c.isSigned, c.encrypted, certs),
                                      c.error ? std::make_shared<MFSMIMEError>(MFSMIMEError{MFSMIMEErrorCodeSignature, "bad"})
                                              : nullptr);
        EXPECT_EQ(senderOptions(), c.options) << c.name;
        EXPECT_EQ(senderAddress(), c.address) << c.name;
        // Only the sender's list carries S/MIME marks.
        for (const auto& atom : header->to->atoms()) EXPECT_EQ(atom->presentationOptions(), 0) << c.name;
    }
}

TEST_F(AddressAtomStatusTest, StateReportedByTheContextDecoratesTheAttachedHeaderAndItsLoadingUpdatesTheTrust) {
    // Reported before a header is attached, so the manager has to keep the state and apply it in
    // setAtomProvider.
    context->setSMIMEInfoError(smime(true, false, {certificate(2, "ann@example.com", "Ann Example")}), nullptr);
    manager->setAtomProvider(header);
    EXPECT_EQ(senderOptions(), 0x20);
    loadContent();
    // Reports the same certificate again, now with content loaded: action 2 gave 0x20 before and
    // gives 0x101 here.
    context->setSMIMEInfoError(smime(true, false, {certificate(2, "ann@example.com", "Ann Example")}), nullptr);
    EXPECT_EQ(senderOptions(), 0x101);
    // Detached (the header is reused): triggers find no lists.
    manager->setAtomProvider(nullptr);
    // The mark staying at 0x101 shows that the detached header is no longer written to.
    context->setSMIMEInfoError(nullptr, nullptr);
    EXPECT_EQ(senderOptions(), 0x101);
}

// The first signer belongs to the sender's atom; the remaining two are matched to the atoms of
// `others` by position.
TEST_F(AddressAtomStatusTest, ThreeSignersGiveTwoOtherSignersEachByItsOwnCertificate) {
    loadContent();
    auto info = smime(true, false,
                      {certificate(1, "ann@example.com", "Ann Example"), certificate(1, "bob@example.com", "Bob, Jr."),
                       certificate(2, "carol@example.com", std::nullopt)});
    manager->updateSMIMEInfoError(info, nullptr);
    // Holds before any header is attached, so the list comes from the S/MIME info and not from
    // displayed atoms.
    EXPECT_EQ(manager->otherSigners().size(), 2u);
    header->others = listOf(MFLocalizedString("OTHER_SIGNERS_TITLE"), {"bob@example.com", "carol@example.com"});
    manager->setAtomProvider(header);
    ASSERT_FALSE(header->otherSignersTold.empty());
    EXPECT_EQ(header->otherSignersTold.back(), (std::vector<std::string>{"bob@example.com", "carol@example.com"}));
    // The atom started as a bare address and takes its name from the certificate; the comma in the
    // name forces the quotes.
    EXPECT_EQ(header->others->atoms()[0]->address(), "\"Bob, Jr.\" <bob@example.com>");
    EXPECT_EQ(header->others->atoms()[0]->presentationOptions(), 0x20);
    EXPECT_EQ(header->others->atoms()[1]->address(), "carol@example.com");
    EXPECT_EQ(header->others->atoms()[1]->presentationOptions(), 0x101);
    EXPECT_EQ(senderOptions(), 0x20);

    // A list that does not match the signers touches only what both have.
    header->others->setAtoms({std::make_shared<MFModernAddressAtom>("x@example.com")});
    manager->updateTrustForDisplayedAtoms();
    EXPECT_EQ(header->others->atoms()[0]->address(), "\"Bob, Jr.\" <bob@example.com>");
}

TEST_F(AddressAtomStatusTest, AVIPAddedMarksEveryAtomOfThatSenderAndRemovingClearsOnlyThatBit) {
    loadContent();
    manager->updateSMIMEInfoError(smime(true, false, {certificate(1, "ann@example.com", "Ann Example")}), nullptr);
    manager->setAtomProvider(header);
    ASSERT_EQ(senderOptions(), 0x20);
    vips.insert("ann@example.com");
    // Changing `vips` alone alters no atom; the notification makes the manager ask the predicate
    // again.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MFVIPSendersDidChangeNotification);
    EXPECT_EQ(senderOptions(), 0x30);
    EXPECT_EQ(header->to->atoms()[0]->presentationOptions(), 0);
    EXPECT_EQ(header->to->atoms()[1]->presentationOptions(), 0x10);
    vips.clear();
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MFVIPSendersDidChangeNotification);
    EXPECT_EQ(senderOptions(), 0x20);
    EXPECT_EQ(header->to->atoms()[1]->presentationOptions(), 0);
}

TEST_F(AddressAtomStatusTest, DecorationsShowInTheHeadersTextDump) {
    loadContent();
    vips.insert("ann@example.com");
    manager->updateSMIMEInfoError(smime(true, true, {certificate(1, "ann@example.com", "Ann Example")}), nullptr);
    manager->setAtomProvider(header);
    // Laid out by hand before the dump, as these lists are in no window.
    header->from->layoutIfNeeded();
    header->to->layoutIfNeeded();
    const auto from = tv::TVViewTreeDump(*header->from);
    EXPECT_NE(from.find("Ann Example [VIP] [signed] [encrypted]"), std::string::npos) << from;
    const auto to = tv::TVViewTreeDump(*header->to);
    EXPECT_NE(to.find("me@example.com"), std::string::npos) << to;
    EXPECT_NE(to.find("Ann [VIP]"), std::string::npos) << to;
    // The same person is starred in this list, yet the signed mark stays with the sender's list.
    EXPECT_EQ(to.find("[signed]"), std::string::npos) << to;
}

TEST_F(AddressAtomStatusTest, ListsReLayOutOnlyWhenADecorationBitChanged) {
    loadContent();
    manager->setAtomProvider(header);
    // Taken after attaching, so any layout caused by that is not counted.
    const auto before = header->from->relayoutCount();
    manager->updateTrustForDisplayedAtoms();
    EXPECT_EQ(header->from->relayoutCount(), before);
    manager->updateSMIMEInfoError(smime(false, true, {}), nullptr);
    // The encrypted bit goes from 0 to 0x80, one change and so one new layout.
    EXPECT_EQ(header->from->relayoutCount(), before + 1);
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(compose::MFCertificateTrustInfoTrustDidChangeNotification);
    // The trust notice leads to the same bits as before, so the count stays.
    EXPECT_EQ(header->from->relayoutCount(), before + 1);
    // An address-book change refreshes every displayed list.
    compose::MFCardfileManager::sharedManager().addressBookDidChange();
    // Counted apart from relayouts: the refresh comes even though no decoration bit changed.
    EXPECT_EQ(header->from->refreshCount(), 1u);
    EXPECT_EQ(header->to->refreshCount(), 1u);
}

TEST_F(AddressAtomStatusTest, DestructionUndoesEveryObservation) {
    auto& nc = gnd::GndNotificationCenter::defaultCenter();
    // Counted while the first manager still exists, so it is an upper limit for the check at the
    // end.
    const auto clients = compose::MFCardfileManager::sharedManager().clientCount();
    manager.reset();
    EXPECT_EQ(context->smimeObserverCount(), 0u);
    auto fresh = MFAddressAtomStatusManager::initWithLoadingContext(context);
    // Taken with the new manager alive, so the drop of 3 below is that manager's own notification
    // observations.
    const auto observing = nc.observerCount();
    EXPECT_EQ(context->smimeObserverCount(), 1u);
    fresh.reset();
    EXPECT_EQ(nc.observerCount(), observing - 3);
    EXPECT_EQ(context->smimeObserverCount(), 0u);
    // Gone clients are dropped by the manager.
    compose::MFCardfileManager::sharedManager().addressBookDidChange();
    // An upper limit, not an equality, because the address-book change may also drop clients left
    // by earlier tests.
    EXPECT_LE(compose::MFCardfileManager::sharedManager().clientCount(), clients);
}

} // namespace
} // namespace tessel::quillon
