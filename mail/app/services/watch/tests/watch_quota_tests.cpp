// The watch and cloud-quota account extensions: attachment kind codes by
// their order of tests, the watch account record and lists, the inbox
// items of the watch settings, and the storage-upgrade offer text.
#include <gtest/gtest.h>

#include <set>

#include "mail/app/services/watch/mf_watch_quota_extensions.h"
#include "platform/banglemail/banglemail.h"
#include "platform/mailengine/mf_account.h"
#include "platform/nimbraquota/nimbraquota.h"

namespace tessel::quillon {
namespace {

// The rows pin the order of the tests as well as the codes. The DXF row also conforms to PDF and
// image, so an earlier test for either of those would turn its 2 into 14 or 5.
TEST(BangleAttachmentType, FirstTestThatHoldsGivesTheCode) {
    struct Case {
        const char* name;
        std::string mime;
        std::optional<std::string> contentType;
        std::set<std::string> conforms;
        uint64_t code;
    } cases[] = {
        {"DXF in any case, whatever follows", "IMAGE/VND.DXF", "com.adobe.pdf", {"com.adobe.pdf", "public.image"}, 2},
        {"PDF", "application/pdf", "com.adobe.pdf", {"com.adobe.pdf"}, 14},
        {"image", "image/png", "public.png", {"public.image"}, 5},
        {"media", "audio/mpeg", "public.mp3", {"public.audio"}, 6},
        {"mail message", "message/rfc822", std::nullopt, {}, 7},
        {"calendar", "text/calendar", "public.calendar-event", {"public.calendar-event"}, 13},
        {"RTF", "text/rtf", "public.rtf", {}, 10},
        {"CSV", "text/csv", "public.comma-separated-values-text", {}, 11},
        {"HTML", "text/html", "public.html", {}, 16},
        {"plain text", "text/plain", "public.plain-text", {}, 9},
        {"vCard", "text/vcard", "public.vcard", {}, 4},
        {"gzip", "application/gzip", "org.gnu.gnu-zip-archive", {}, 15},
        {"Excel", "application/vnd.ms-excel", "com.microsoft.excel.xls", {}, 17},
        {"Powerpoint", "application/vnd.ms-powerpoint", "com.microsoft.powerpoint.ppt", {}, 18},
        {"Word after the first fifteen", "application/msword", "com.microsoft.word.doc", {}, 19},
        {"certificate", "application/x-x509-ca-cert", "public.x509-certificate", {}, 12},
        {"profile", "application/x-profile", "com.corvex.mobileprovision", {}, 3},
        {"VPN", "application/x-pkcs12", "com.rsa.pkcs-12", {}, 8},
        {"exact case only", "text/html", "PUBLIC.HTML", {}, 1},
        {"nothing known", "", std::nullopt, {}, 1},
    };
    for (const auto& c : cases) {
        // Stands in for the system's type conformance and answers from the row's own set. A row
        // with an empty set must therefore reach its code by its MIME type or its exact content
        // type. The PUBLIC.HTML row shows that text/html as a MIME type does not give 16 by
        // itself.
        auto conforms = [&](const std::string& t) { return c.conforms.count(t) > 0; };
        EXPECT_EQ(bangleAttachmentTypeForTypes(c.mime, c.contentType, conforms), c.code) << c.name;
    }
}

mail::MailAccountRef account(const std::string& id, mail::MailAccount::Properties extra = {}) {
    mail::MailAccount::Properties p{{mail::MailAccountTypeKey, "IMAPAccount"},
                                    {mail::MailAccountUniqueIdKey, id},
                                    {mail::MailAccountIsActive, "1"},
                                    {mail::MailAccountHostname, "imap.example.com"},
                                    {mail::MFMailAccountUsername, "user-" + id},
                                    {mail::MailAccountEmailAddresses, id + "@example.com"}};
    // The extras are written last, so they replace a default with the same key as well as add new
    // ones. Account "c" becomes inactive this way, its "1" overwritten by "0".
    for (auto& [k, v] : extra) p[k] = v;
    return mail::MailAccount::accountWithProperties(p);
}

TEST(BangleAccounts, RecordsListsAndSettingsInboxes) {
    // The account list belongs to the process, so accounts left by another case would show up in
    // the active list below.
    mail::MailAccount::resetForTesting();
    auto a = account("a", {{kMFAccountParentAccountIdentifierKey, "cloud-1"}});
    auto b = account("b");
    auto inactive = account("c", {{mail::MailAccountIsActive, "0"}});
    // The inactive account is registered too, otherwise the active list would pass without
    // filtering anything.
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({a, b, inactive}).ok());

    auto record = bangle_account(*a);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->localId, "a");
    EXPECT_EQ(record->parentAccountIdentifier, std::optional<std::string>("cloud-1"));
    EXPECT_EQ(record->username, "user-a");
    EXPECT_EQ(record->defaultEmailAddress, "a@example.com");
    EXPECT_FALSE(record->archiveEnabled) << "no archive mailbox to archive to";
    EXPECT_FALSE(bangle_account(*b)->parentAccountIdentifier);

    auto active = bangle_activeMailAccounts();
    ASSERT_TRUE(active);
    std::vector<std::string> ids;
    for (const auto& x : *active) ids.push_back(x->uniqueId());
    // Comparing whole vectors checks the order and the absence of extras in one step.
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"})) << "in order, active only, no local account";

    EXPECT_TRUE(bangle_pairdeckSettingsInboxesFromAccounts({}).empty());
    // Accounts whose inbox is not known yet give no item.
    EXPECT_TRUE(bangle_pairdeckSettingsInboxesFromAccounts({a, b}).empty());
    (void)mail::MailAccount::setMailAccounts({});
}

// Starts from the one state that yields a text, then breaks one condition at a time: the parent,
// the hidden flag, the offer itself, the primary account. The offer manager is shared, so every
// step builds on what the previous one left there.
TEST(NimbraQuotaOffer, TextOnlyForTheCloudAccountsMailWithAnOfferToShow) {
    auto& offers = nimbraquota::NQOfferManager::sharedOfferManager();
    auto cloudMail = account("cloud-mail", {{kMFAccountParentAccountIdentifierKey, "cloud-1"}});
    auto other = account("other");
    offers.setPrimaryCloudAccountIdentifier("cloud-1");
    offers.setCurrentOffer(nimbraquota::NQOffer{"Upgrade to 200 GB", false});
    EXPECT_EQ(upsellOfferText(*cloudMail), std::optional<std::string>("Upgrade to 200 GB"));
    // The offer that just gave a text is still current, so the missing parent identifier alone
    // decides here.
    EXPECT_FALSE(upsellOfferText(*other)) << "an account without a parent cloud account";
    offers.setCurrentOffer(nimbraquota::NQOffer{"Hidden", true});
    EXPECT_FALSE(upsellOfferText(*cloudMail)) << "the button is not to be shown";
    offers.setCurrentOffer(std::nullopt);
    EXPECT_FALSE(upsellOfferText(*cloudMail)) << "no offer";
    // Puts back an offer that may be shown. Without it the next check would pass for lack of an
    // offer, whatever the primary account is.
    offers.setCurrentOffer(nimbraquota::NQOffer{"Upgrade", false});
    offers.setPrimaryCloudAccountIdentifier("cloud-2");
    EXPECT_FALSE(upsellOfferText(*cloudMail)) << "the parent is not the primary cloud account";
    // The shared manager outlives this case, so both settings are cleared for whatever runs next.
    offers.setPrimaryCloudAccountIdentifier(std::nullopt);
    offers.setCurrentOffer(std::nullopt);
}

} // namespace
} // namespace tessel::quillon
