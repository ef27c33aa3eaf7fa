/*
 * Tests certificate parsing, the trust store, signed mail and the certificate view controller with
 * certificates made on the spot. An identity's PEM text goes through `parse`, and the result is
 * handed to the store or a controller. The store is one shared object backed by a folder, so its
 * cases use a fixture that clears the folder around each of them. Table-driven cases carry a name
 * that is printed when they fail.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/touchviews/tv_controls.h"
#include "platform/trustsheet/testing/ts_test_authority.h"
#include "platform/trustsheet/ts_certificate.h"
#include "platform/trustsheet/ts_certificate_view_controller.h"
#include "platform/trustsheet/ts_smime.h"
#include "platform/trustsheet/ts_trust_store.h"

using namespace tessel::trustsheet;
using tessel::trustsheet::testing::TSTestAuthority;

namespace {

// Gives null when the text is refused, so callers assert the result before using it where a
// failure is possible.
TSCertificateRef parse(const std::string& text) {
    return TSCertificateCreateWithData(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Each case starts and ends without the store's folder, so anchors, exceptions and installed
// certificates do not pass from one case to the next. TearDown also runs after a failed assertion,
// and removing a folder that does not exist is no error.
class TrustStoreTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove_all(TSTrustStore::directory()); }
    void TearDown() override { std::filesystem::remove_all(TSTrustStore::directory()); }
};

} // namespace

TEST(TSCertificate, ReadsNamesAndAddressesFromPEMAndDER) {
    TSTestAuthority ca;
    auto id = ca.issue("Ann@Example.COM", "Ann Example");
    auto pemCert = parse(id.certificatePEM);
    ASSERT_TRUE(pemCert);
    EXPECT_EQ(pemCert->commonName, "Ann Example");
    // The address was issued in mixed case; parsing gives it in lower case.
    ASSERT_EQ(pemCert->emailAddresses, std::vector<std::string>{"ann@example.com"});
    EXPECT_NE(pemCert->issuerSummary.find("Tessel Test Root"), std::string::npos);
    // A SHA-256 digest has 32 bytes, which make 64 hexadecimal digits.
    EXPECT_EQ(pemCert->sha256.size(), 64u);
    EXPECT_FALSE(pemCert->isCertificateAuthority);

    // Reading the DER form back gives the same digest, so a certificate keeps one identity
    // whichever encoding it came in.
    auto derCert = TSCertificateCreateWithData(pemCert->der);
    ASSERT_TRUE(derCert);
    EXPECT_EQ(derCert->sha256, pemCert->sha256);
    EXPECT_TRUE(parse(ca.certificatePEM())->isCertificateAuthority);
}

// Addresses come from the alternative names' e-mail entries, then the
// subject's own, each once whatever its case; other kinds of name are not
// addresses.
TEST(TSCertificate, AddressesAreTheMailNamesOnceEach) {
    TSTestAuthority ca;
    // The first and third entries differ only in case and become one address. The DNS and URI
    // entries are passed over, even though the URI contains an address. The subject's own address
    // comes last, which gives three in all.
    auto named = parse(ca.issueWithNames("email:Ann@X.example,DNS:mail.x.example,email:ann@x.example,"
                                         "URI:mailto:dan@x.example,email:bob@x.example",
                                         "Carol@X.example")
                           .certificatePEM);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->emailAddresses, (std::vector<std::string>{"ann@x.example", "bob@x.example", "carol@x.example"}));
    // With no alternative names the subject's address is the only source.
    auto subjectOnly = parse(ca.issueWithNames("", "BOB@x.example").certificatePEM);
    ASSERT_TRUE(subjectOnly);
    EXPECT_EQ(subjectOnly->emailAddresses, std::vector<std::string>{"bob@x.example"});
    // Here the repeat lies across the two sources rather than within one, and it is still dropped.
    auto same = parse(ca.issueWithNames("email:bob@x.example", "Bob@X.example").certificatePEM);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->emailAddresses, std::vector<std::string>{"bob@x.example"});
}

TEST(TSCertificate, ValidityIsInSecondsSince1970) {
    TSTestAuthority ca;
    const int64_t start = 1700000000;
    auto c = parse(ca.issue("a@x.example", "A", start, 10).certificatePEM);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->notBefore, start);
    // Ten days are 864000 seconds, so the end is 1700864000.
    EXPECT_EQ(c->notAfter, start + 10 * 86400);
}

TEST(TSCertificate, RefusesWhatIsNotExactlyOneCertificate) {
    TSTestAuthority ca;
    auto der = parse(ca.issue("a@x.example", "A").certificatePEM)->der;
    // One extra byte after a good certificate must refuse the whole input, not be ignored.
    std::vector<uint8_t> trailing = der;
    trailing.push_back(0);
    std::vector<uint8_t> truncated(der.begin(), der.end() - 1);
    // One byte over the limit, the smallest size that must be refused for its length.
    std::vector<uint8_t> huge(kTSMaxCertificateSize + 1, 0x30);
    // The PEM markers are well formed, but what they enclose is no certificate.
    const std::string pemText = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    // A good certificate behind more text than the limit is still past it.
    const std::string longPEM = std::string(kTSMaxCertificateSize, '#') + "\n" + ca.issue("a@x.example", "A").certificatePEM;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"garbage", {'h', 'e', 'l', 'l', 'o'}},
        {"trailing byte", trailing},
        {"truncated", truncated},
        {"oversized", huge},
        {"broken PEM", std::vector<uint8_t>(pemText.begin(), pemText.end())},
        {"a certificate past the size limit", std::vector<uint8_t>(longPEM.begin(), longPEM.end())},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(TSCertificateCreateWithData(c.bytes, &error), nullptr) << c.name;
        // A refusal must also say why, so callers can rely on a non-empty error whenever the
        // result is null.
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST_F(TrustStoreTest, EvaluationFollowsAnchorsValidityAndExceptions) {
    TSTestAuthority ca, otherCa("Other Root");
    // Only the first authority becomes an anchor; the second stays unknown to the store.
    ASSERT_TRUE(TSTrustStore::shared().addAnchorCertificate(*parse(ca.certificatePEM())));
    // The expired case starts ten days ago and lasts two, so it ended eight days ago. The last
    // case starts ten days from now. Both come from the anchored authority, so their dates alone
    // make them invalid.
    const int64_t now = time(nullptr);
    struct Case {
        const char* name;
        TSCertificateRef certificate;
        int64_t action;
    } cases[] = {
        {"issued by the anchor", parse(ca.issue("a@x.example", "A").certificatePEM), kTSTrustActionTrusted},
        {"another root", parse(otherCa.issue("a@x.example", "A").certificatePEM), kTSTrustActionUntrusted},
        {"self-signed", parse(TSTestAuthority::selfSigned("a@x.example", "A").certificatePEM), kTSTrustActionUntrusted},
        {"expired", parse(ca.issue("a@x.example", "A", now - 10 * 86400, 2).certificatePEM), kTSTrustActionInvalid},
        {"not yet valid", parse(ca.issue("a@x.example", "A", now + 10 * 86400, 2).certificatePEM), kTSTrustActionInvalid},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.certificate) << c.name;
        EXPECT_EQ(TSTrustStore::shared().evaluate(*c.certificate, {}).action, c.action) << c.name;
    }
    // A trust exception makes the stranger trusted, and only it.
    auto stranger = cases[2].certificate;
    ASSERT_TRUE(TSTrustStore::shared().addTrustException(*stranger));
    EXPECT_TRUE(TSTrustStore::shared().hasTrustException(*stranger));
    EXPECT_EQ(TSTrustStore::shared().evaluate(*stranger, {}).action, kTSTrustActionTrusted);
    // The certificate from the other root was untrusted for a similar reason, and must not gain
    // from the exception.
    EXPECT_EQ(TSTrustStore::shared().evaluate(*cases[1].certificate, {}).action, kTSTrustActionUntrusted);
    // Taking the exception away brings back the earlier answer, so trusting a certificate once
    // leaves nothing behind.
    ASSERT_TRUE(TSTrustStore::shared().removeTrustException(*stranger));
    EXPECT_EQ(TSTrustStore::shared().evaluate(*stranger, {}).action, kTSTrustActionUntrusted);
}

// The time asked about decides validity; what may sign mail is the
// purpose (the authority's own certificate signs certificates only).
TEST_F(TrustStoreTest, EvaluationAtAGivenTimeForTheSigningPurpose) {
    TSTestAuthority ca;
    auto anchor = parse(ca.certificatePEM());
    ASSERT_TRUE(TSTrustStore::shared().addAnchorCertificate(*anchor));
    const int64_t now = time(nullptr);
    // Valid from an hour ago (as the authority is) for two days.
    auto shortLived = parse(ca.issue("a@x.example", "A", 0, 2).certificatePEM);
    ASSERT_TRUE(shortLived);
    // The certificate runs from one hour ago to 47 hours from now: 24 hours ahead falls inside, 72
    // hours ahead falls outside.
    EXPECT_EQ(TSTrustStore::shared().evaluate(*shortLived, {}, now + 86400).action, kTSTrustActionTrusted);
    EXPECT_EQ(TSTrustStore::shared().evaluate(*shortLived, {}, now + 3 * 86400).action, kTSTrustActionInvalid);
    // Being an anchor does not make a certificate a trusted signer itself; the answer is
    // untrusted, with a reason given.
    const auto root = TSTrustStore::shared().evaluate(*anchor, {});
    EXPECT_EQ(root.action, kTSTrustActionUntrusted) << root.reason;
    EXPECT_FALSE(root.reason.empty());
}

// The store's folders are the user's alone.
TEST_F(TrustStoreTest, TheStoresFoldersAreTheUsersAlone) {
    TSTestAuthority ca;
    auto leaf = parse(ca.issue("a@x.example", "A").certificatePEM);
    ASSERT_TRUE(leaf);
    // One write of each kind comes first, so that all three folders exist when their permissions
    // are read.
    ASSERT_TRUE(TSTrustStore::shared().addAnchorCertificate(*parse(ca.certificatePEM())));
    ASSERT_TRUE(TSTrustStore::shared().addTrustException(*leaf));
    ASSERT_TRUE(TSTrustStore::shared().installCertificate(*leaf));
    for (const char* folder : {"anchors", "exceptions", "installed"}) {
        const auto perms = std::filesystem::status(TSTrustStore::directory() / folder).permissions();
        // The mask keeps the read, write and execute bits of owner, group and others. They must
        // equal 0700, so a single bit for group or others fails the case, and so does a missing
        // owner bit.
        EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all) << folder;
    }
}

TEST_F(TrustStoreTest, InstalledCertificatesAreToldApartPerAddress) {
    TSTestAuthority ca;
    // Both have the same address and name but differ in key and serial number, so the store has to
    // compare the certificates themselves.
    auto first = parse(ca.issue("ann@x.example", "Ann").certificatePEM);
    auto second = parse(ca.issue("ann@x.example", "Ann").certificatePEM);
    auto& store = TSTrustStore::shared();
    EXPECT_EQ(store.installedStatus(*first, "ann@x.example"), kTSInstalledNone);
    ASSERT_TRUE(store.installCertificate(*first));
    EXPECT_EQ(store.installedStatus(*first, "ann@x.example"), kTSInstalledThis);
    // Another certificate holds this address, which the store reports differently from an address
    // that has none.
    EXPECT_EQ(store.installedStatus(*second, "ann@x.example"), kTSInstalledOther);
    // The status depends on the address asked about: nothing is installed for this one.
    EXPECT_EQ(store.installedStatus(*second, "bob@x.example"), kTSInstalledNone);
    ASSERT_TRUE(store.removeInstalledCertificate(*first));
    // With the first one gone the address is free again, so the answer falls from other to none.
    EXPECT_EQ(store.installedStatus(*second, "ann@x.example"), kTSInstalledNone);
}

TEST(TSSMIME, ASignedMessageVerifiesAndATamperedOneDoesNot) {
    TSTestAuthority ca;
    auto id = ca.issue("ann@x.example", "Ann");
    const std::string content = "Content-Type: text/plain; charset=utf-8\r\n\r\nHello Bob\r\n";
    // The authority's certificate is passed along to travel in the signature, which accounts for
    // the second certificate counted below.
    const std::string body = TSSMIMESignDetached(content, id.keyPEM, id.certificatePEM, {ca.certificatePEM()});
    ASSERT_FALSE(body.empty());
    // The signed body brings its own header lines, so the outer ones go directly before it with no
    // blank line between.
    const std::string message = "From: Ann <ann@x.example>\r\nSubject: signed\r\n" + body;

    auto result = TSSMIMEEvaluateMessage(std::vector<uint8_t>(message.begin(), message.end()));
    EXPECT_TRUE(result.isSigned);
    EXPECT_FALSE(result.isEncrypted);
    // No anchor is added in this case: a valid signature means that the content matches it, not
    // that the signer is trusted.
    EXPECT_TRUE(result.signatureValid) << result.error;
    ASSERT_EQ(result.signers.size(), 1u);
    EXPECT_EQ(result.signers[0]->emailAddresses, std::vector<std::string>{"ann@x.example"});
    EXPECT_EQ(result.certificates.size(), 2u);

    std::string tampered = message;
    // The replacement has the same nine characters in length, so the structure stays intact and
    // only the signed content changes.
    tampered.replace(tampered.find("Hello Bob"), 9, "Hello Eve");
    auto bad = TSSMIMEEvaluateMessage(std::vector<uint8_t>(tampered.begin(), tampered.end()));
    // Being signed describes the message's form, so it stays true when the signature fails.
    EXPECT_TRUE(bad.isSigned);
    EXPECT_FALSE(bad.signatureValid);
    EXPECT_FALSE(bad.error.empty());
}

TEST(TSSMIME, KindsOfMessages) {
    // The two kinds are read from the entity's own Content-Type header. An error is expected where
    // a message claims to be signed but has no usable signature; an encrypted one is only
    // recognised, which is no error.
    struct Case {
        const char* name;
        std::string message;
        bool isSigned, isEncrypted, hasError;
    } cases[] = {
        {"plain", "Content-Type: text/plain\r\n\r\nhi\r\n", false, false, false},
        {"no header", "hi", false, false, false},
        {"enveloped", "Content-Type: application/pkcs7-mime; smime-type=enveloped-data\r\n\r\nAAAA\r\n", false, true,
         false},
        {"signed without signature part",
         "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: text/plain\r\n\r\nhi\r\n--b--\r\n",
         true, false, true},
        {"folded type header",
         "Content-Type: multipart/signed;\r\n boundary=b\r\n\r\n--b\r\n", true, false, true},
        {"the type on the folded line", "Content-Type:\r\n\tmultipart/signed; boundary=b\r\n\r\n--b\r\n", true, false,
         true},
        {"names and values in any case", "CONTENT-TYPE: Application/PKCS7-MIME; smime-type=Enveloped-Data\r\n\r\nAAAA\r\n",
         false, true, false},
        {"the older type name", "Content-Type: application/x-pkcs7-mime; smime-type=enveloped-data\r\n\r\nAAAA\r\n",
         false, true, false},
        {"a type in the body is not the entity's",
         "Content-Type: text/plain\r\n\r\nContent-Type: multipart/signed; boundary=b\r\n", false, false, false},
        {"a later header's fold is not the type's",
         "Content-Type: text/plain\r\nSubject: x\r\n multipart/signed\r\n\r\nhi\r\n", false, false, false},
    };
    for (const auto& c : cases) {
        auto r = TSSMIMEEvaluateMessage(std::vector<uint8_t>(c.message.begin(), c.message.end()));
        EXPECT_EQ(r.isSigned, c.isSigned) << c.name;
        EXPECT_EQ(r.isEncrypted, c.isEncrypted) << c.name;
        EXPECT_EQ(!r.error.empty(), c.hasError) << c.name;
        // No message in the table carries a real signature, so none may be reported as valid,
        // whatever its type.
        EXPECT_FALSE(r.signatureValid) << c.name;
    }
}

TEST(TSSMIME, AMessagePastTheLimitIsNotLookedInto) {
    // The header alone would mark the message as signed, so the false below shows that the size is
    // checked before the type is read.
    std::string message = "Content-Type: multipart/signed; boundary=b\r\n\r\n";
    // Filling the body to one byte past the limit leaves the header as it was.
    message.resize(kTSMaxSMIMEMessageSize + 1, 'x');
    auto r = TSSMIMEEvaluateMessage(std::vector<uint8_t>(message.begin(), message.end()));
    EXPECT_FALSE(r.isSigned);
    EXPECT_FALSE(r.signatureValid);
    EXPECT_EQ(r.error, "message too large");
}

TEST(TSCertificateViewController, ShowsTrustAndRunsItsOneButton) {
    TSTestAuthority ca;
    auto vc = std::make_shared<TSCertificateViewController>(parse(ca.issue("a@x.example", "Ann").certificatePEM),
                                                            kTSTrustActionUntrusted);
    vc->loadViewIfNeeded();
    // Before a button is set there is nothing to press, and the call reports that by returning
    // false.
    EXPECT_FALSE(vc->pressActionButton());
    int taps = 0;
    vc->setShowCertificateButton(true, "TRUST", "SIGNING_CERTIFICATE_DESCRIPTION", false, [&] { ++taps; });
    ASSERT_TRUE(vc->actionButton());
    EXPECT_TRUE(vc->pressActionButton());
    EXPECT_EQ(taps, 1);
    const auto& rows = vc->rows();
    EXPECT_EQ(rows.front(), "Ann");
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Not Trusted"), rows.end());
    // Hiding the button also takes away its action, so a press reports false again.
    vc->setShowCertificateButton(false, "", "", false, nullptr);
    EXPECT_FALSE(vc->pressActionButton());
    vc->reloadData();
    // Only the explicit reload is counted; the two button changes before it are not.
    EXPECT_EQ(vc->reloadCount(), 1u);
}

TEST(TSCertificateViewController, RowsNameTheCertificateAndItsTrust) {
    TSTestAuthority ca;
    // A fixed start and length give a fixed expiry row, whatever day the test runs.
    auto certificate = parse(ca.issue("ann@x.example", "Ann", 1700000000, 10).certificatePEM);
    ASSERT_TRUE(certificate);
    const std::pair<int64_t, const char*> trust[] = {
        {kTSTrustActionTrusted, "Trusted"}, {kTSTrustActionUntrusted, "Not Trusted"}, {kTSTrustActionInvalid, "Not Valid"}};
    for (auto [action, text] : trust) {
        SCOPED_TRACE(text);
        // The status row follows the action handed in and is not worked out from the certificate,
        // which is why one certificate can show all three texts, "Trusted" included, although its
        // ten days have passed.
        auto vc = std::make_shared<TSCertificateViewController>(certificate, action);
        vc->loadViewIfNeeded();
        EXPECT_EQ(vc->rows(), (std::vector<std::string>{"Ann", "ann@x.example", "Issued by " + certificate->issuerSummary,
                                                       "Expires 2023-11-24", text}));
    }
    // The button shown is the action's: a tap on it runs the handler, and
    // its title and description close the rows.
    auto vc = std::make_shared<TSCertificateViewController>(certificate, kTSTrustActionUntrusted);
    vc->loadViewIfNeeded();
    int taps = 0;
    vc->setShowCertificateButton(true, "Remove", "It goes from this device.", true, [&] { ++taps; });
    ASSERT_TRUE(vc->actionButton());
    EXPECT_TRUE(vc->actionButton()->destructive);
    const auto& rows = vc->rows();
    // Guards the index below: the size is unsigned, so subtracting 2 from a shorter list would
    // wrap around.
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[rows.size() - 2], "Remove");
    EXPECT_EQ(rows.back(), "It goes from this device.");
    // Looks for the real button among the view's direct subviews; one nested deeper would not be
    // found.
    std::shared_ptr<tessel::tv::TVButton> button;
    for (const auto& sub : vc->view()->subviews())
        if (auto b = std::dynamic_pointer_cast<tessel::tv::TVButton>(sub)) button = b;
    ASSERT_TRUE(button);
    // Sends the touch event instead of calling `pressActionButton`, so the link from the button to
    // the handler is tested too.
    button->sendActionsForControlEvents(tessel::tv::TVControlEventTouchUpInside);
    EXPECT_EQ(taps, 1);
}
