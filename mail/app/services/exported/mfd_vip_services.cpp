/*
 * Serves reads, saves and deletes of VIP senders to a Hopwire client, turning VIP records into
 * dictionaries and back. handleCall picks the method by selector and wraps the reply in a
 * completion. The ordered list starts from the same dictionaries as the plain list, then streams
 * the undeleted VIP mail of the displayed accounts' inboxes through a counter that writes counts
 * and dates into them, and sorts them last. Both libraries come from accessors that prefer an
 * injected one over the shared default. The completions run before the methods return, which
 * handleCall's by-reference captures depend on.
 */
#include "mail/app/services/exported/mfd_vip_services.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mail_protected_data_monitor.h"
#include "mail/app/model/mf_mail_accounts_provider.h"
#include "mail/app/services/server/mf_services_support.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/support/mf_email_set.h"
#include "platform/primlib/texts.h"

namespace tessel::quillon {

namespace {

// The ordered list compares the monitor's answer with this one value; any other answer is treated
// as unavailable.
constexpr uint64_t kProtectedDataAvailable = 0;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// A missing key and a value that is no number both read as 0, so a counter can be raised without
// being set up first.
int64_t integerFor(const prim::Ref<prim::Dictionary>& d, const char* key) {
    auto n = prim::cast<prim::Number>(d->get(key));
    return n ? n->int64Value() : 0;
}

// The provider's set wins even when it is empty. The full account list is used only when the app
// services or their provider do not exist.
std::vector<mail::MailAccountRef> displayedAccounts() {
    if (auto services = MailAppServices::shared())
        if (auto provider = services->accountsProvider()) {
            auto set = provider->displayedAccounts();
            return {set.begin(), set.end()};
        }
    return mail::MailAccount::mailAccounts();
}

// The addresses of one VIP dictionary, lower-cased as the library keeps
// senders' addresses.
std::vector<std::string> addressesOf(const prim::Ref<prim::Dictionary>& d) {
    std::vector<std::string> out;
    if (auto list = d->getArray(postdesk::kVIPEmailAddressesKey))
        for (const auto& v : *list)
            if (auto s = prim::cast<prim::String>(v)) out.push_back(lowered(s->value()));
    return out;
}

// A VIP record's keys, made once and shared by every record: a key set by
// its text is a string of its own in each record.
struct RecordKeys {
    prim::Ref<prim::String> name = prim::String::make(postdesk::kVIPDisplayNameKey);
    prim::Ref<prim::String> addresses = prim::String::make(postdesk::kVIPEmailAddressesKey);
    prim::Ref<prim::String> url = prim::String::make(postdesk::kVIPURLKey);
    prim::Ref<prim::String> identifier = prim::String::make(postdesk::kVIPUniqueIdentifierKey);
};

const RecordKeys& recordKeys() {
    // Never destroyed: records may be made until the process ends.
    static const RecordKeys* keys = new RecordKeys;
    return *keys;
}

} // namespace

hopwire::InterfacePtr MFDVIPServices::exportedInterface() { return postdesk::vipServicesProtocolInterface(); }

// The shared pointer is allocated once and never freed, so the instance stays usable while other
// statics are torn down at exit. call_once makes the first use from several threads create just
// one.
std::shared_ptr<MFDVIPServices> MFDVIPServices::_sharedInstance() {
    static std::once_flag once;
    static std::shared_ptr<MFDVIPServices>* instance;
    std::call_once(once, [] { instance = new std::shared_ptr<MFDVIPServices>(std::make_shared<MFDVIPServices>(nullptr)); });
    return *instance;
}

// The default is looked up on each call rather than stored, so an injected library takes effect
// from the next call on. Callers test the result for null before using it.
MFVIPSendersLibraryRef MFDVIPServices::vipSendersLibrary() const {
    return vipLibrary_ ? vipLibrary_ : MFVIPSendersLibrary::defaultInstance();
}

mail::MFMailMessageLibraryRef MFDVIPServices::messageLibrary() const {
    return messageLibrary_ ? messageLibrary_ : MFVIPSendersLibrary::defaultMessageLibrary();
}

// Empty fields are left out instead of being stored as empty text, so a reader has to expect a
// missing key. The result is a new dictionary each time, which lets the ordered list write its
// counts into it without touching the VIP record.
prim::Ref<prim::Dictionary> MFDVIPServices::_dictionaryFromVIP(const MFVIPRef& vip) {
    auto d = prim::Dictionary::make();
    if (!vip) return d;
    const RecordKeys& keys = recordKeys();
    if (!vip->name().empty()) d->set(keys.name, prim::String::make(vip->name()));
    if (!vip->emailAddresses().empty()) {
        d->set(keys.addresses, prim::stringArray(vip->emailAddresses()));
    }
    if (!vip->identifier().empty()) {
        // The URL is built from the identifier alone: identifier "abc" gives the scheme followed
        // by "://abc". That is why both keys are set, or left out, together.
        d->set(keys.url, prim::String::make(std::string(MFMailURLShowVIPMessagesScheme) + "://" + vip->identifier()));
        d->set(keys.identifier, prim::String::make(vip->identifier()));
    }
    return d;
}

// A null result means there is nothing to save. An address list that is present but empty still
// makes a VIP, one without addresses.
MFVIPRef MFDVIPServices::_vipFromDictionary(const prim::Ref<prim::Dictionary>& dictionary) {
    if (!dictionary) return nullptr;
    auto list = dictionary->getArray(postdesk::kVIPEmailAddressesKey);
    if (!list) return nullptr;
    std::vector<std::string> addresses;
    // Values that are not strings are skipped, and a repeated address is kept once, at its first
    // place. The comparison is by exact text, so the list "a", "b", "a" becomes "a", "b".
    for (const auto& v : *list)
        if (auto s = prim::cast<prim::String>(v); s && std::find(addresses.begin(), addresses.end(), s->value()) == addresses.end())
            addresses.push_back(s->value());
    std::string identifier = dictionary->getString(postdesk::kVIPUniqueIdentifierKey).value_or("");
    // An identifier that is present but empty is treated like a missing one.
    if (identifier.empty()) identifier = prim::UUID::random()->description();
    return std::make_shared<MFVIP>(std::move(identifier), dictionary->getString(postdesk::kVIPDisplayNameKey).value_or(""),
                                   std::move(addresses));
}

prim::Ref<prim::Array> MFDVIPServices::_allVIPDictionaries() const {
    auto out = prim::Array::make();
    if (auto library = vipSendersLibrary())
        for (const auto& vip : library->allVIPSenders()) out->append(_dictionaryFromVIP(vip));
    return out;
}

void MFDVIPServices::allVIPSendersWithCompletion(const ListCompletion& completion) {
    auto all = _allVIPDictionaries();
    if (completion) completion(all, nullptr);
}

// The answer is built from the converted VIP and not from the caller's dictionary, so it carries
// the generated identifier and the list without repeats. When the conversion yields nothing, no
// save takes place and the answer is an empty dictionary with no error.
void MFDVIPServices::saveVIPSenderWithCompletion(const prim::Ref<prim::Dictionary>& dictionary,
                                                 const VIPCompletion& completion) {
    auto vip = _vipFromDictionary(dictionary);
    if (vip)
        if (auto library = vipSendersLibrary()) library->saveVIP(vip);
    if (completion) completion(_dictionaryFromVIP(vip), nullptr);
}

void MFDVIPServices::deleteVIPSenderWithIdentifierWithCompletion(const std::string& identifier,
                                                                 const ErrorCompletion& completion) {
    if (auto library = vipSendersLibrary()) library->deleteVIPWithIdentifier(identifier);
    if (completion) completion(nullptr);
}

// The criterion reads as: in one of the inboxes, and from a VIP, and not deleted.
mail::MFMessageCriterionRef MFDVIPServices::inboxVIPCriterion() const {
    std::vector<mail::MFMessageCriterionRef> inboxes;
    for (const auto& account : displayedAccounts()) {
        // The false argument asks for no mailbox to be created, so building a query does not
        // change an account. An account without an inbox adds nothing to the list.
        auto inbox = account ? account->mailboxUidOfTypeCreateIfNeeded(mail::kMFMailboxTypeInbox, false) : nullptr;
        if (inbox) inboxes.push_back(mail::MFMessageCriterion::criterionForMailbox(*inbox));
    }
    return mail::MFMessageCriterion::andCompoundCriterionWithCriteria(
        {mail::MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(inboxes)),
         mail::MFMessageCriterion::VIPSenderMessageCriterion(), mail::MFMessageCriterion::messageIsDeletedCriterion(false)});
}

// Totals sort from high to low, then dates from late to early. Totals 3 (no date), 5 and 3 (dated)
// come out as 5, the dated 3, the undated 3. The sort is stable, so complete ties keep the order
// in which the library listed them.
void MFDVIPServices::sortOrderedVIPDictionaries(std::vector<prim::Ref<prim::Dictionary>>& dictionaries) {
    // Each dictionary's count and date read once, not at every comparison.
    struct Entry {
        int64_t total;
        std::optional<double> date;
        prim::Ref<prim::Dictionary> dictionary;
    };
    std::vector<Entry> entries;
    entries.reserve(dictionaries.size());
    for (auto& d : dictionaries) {
        auto date = prim::cast<prim::Date>(d->get(kMFVIPRecentInteractionDateKey));
        // Braced initialisers are evaluated from left to right, so the count is read before the
        // last one moves the dictionary away. The emptied slots of the vector are refilled after
        // the sort.
        entries.push_back({integerFor(d, kMFVIPTotalMessageCountKey),
                           date ? std::optional<double>(date->secondsSinceReferenceDate()) : std::nullopt, std::move(d)});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.total != b.total) return a.total > b.total;
        return a.date > b.date; // a missing date is earlier than any
    });
    for (size_t i = 0; i < entries.size(); ++i) dictionaries[i] = std::move(entries[i].dictionary);
}

void MFDVIPServices::orderedVIPAddressesAndUnreadCountsWithCompletion(const ListCompletion& completion) {
    auto all = _allVIPDictionaries();
    // With protected data unavailable the caller gets the plain VIP list, without counts or
    // sorting, together with the error. The message library is not asked at all.
    if (MailProtectedDataMonitor::sharedMonitor().protectedDataAvailability() != kProtectedDataAvailable) {
        servicesLogger().error("#PostDesk ordered VIP list asked while protected data is unavailable");
        if (completion)
            completion(all, prim::makeError(kMFVIPServicesErrorDomain, kMFVIPServicesErrorDataProtection,
                                            "Data protection not available"));
        return;
    }
    std::vector<prim::Ref<prim::Dictionary>> dictionaries;
    std::vector<std::vector<std::string>> addresses;
    for (const auto& v : *all)
        if (auto d = prim::cast<prim::Dictionary>(v)) {
            // The two vectors run in parallel: addresses[i] belongs to dictionaries[i]. The
            // counter finds an index in one and uses it in the other, so both must grow together
            // and stay unsorted until counting is over.
            dictionaries.push_back(d);
            addresses.push_back(addressesOf(d));
        }

    // The counter points at vectors local to this method, so it relies on the library delivering
    // its messages before the send call returns. Its count carries over from one delivered batch
    // to the next.
    struct Counter : mail::MFMessageConsumer {
        std::vector<prim::Ref<prim::Dictionary>>* dictionaries;
        std::vector<std::vector<std::string>>* addresses;
        int64_t counted = 0;
        void newMessagesAvailable(const std::vector<mail::MFLibraryMessageRef>& messages) override {
            for (const auto& message : messages) {
                if (!message || message->senders().empty()) continue;
                // Only the first sender is looked at, reduced to the bare address and lower-cased
                // to match the lists from addressesOf.
                auto sender = mail::mf_uncommentedAddress(message->senders().front().formatted());
                if (!sender) continue;
                const std::string address = lowered(*sender);
                size_t index = 0;
                // The search stops at the first VIP that has the address, so an address shared by
                // two VIPs counts for the earlier one only.
                while (index < addresses->size() &&
                       std::find((*addresses)[index].begin(), (*addresses)[index].end(), address) == (*addresses)[index].end())
                    ++index;
                if (index == addresses->size()) continue;
                auto& d = (*dictionaries)[index];
                if (!(message->messageFlags() & mail::kMFMessageFlagRead))
                    d->set(postdesk::kVIPUnreadCountKey, prim::Number::fromInt(integerFor(d, postdesk::kVIPUnreadCountKey) + 1));
                // The cap is shared by all VIPs and limits only the totals. With 60 unread
                // messages from a single VIP, its total stops at 50 while its unread count reaches
                // 60. Messages that match no VIP have been skipped above and use up none of the
                // cap.
                if (counted < kMFVIPCountedMessages)
                    d->set(kMFVIPTotalMessageCountKey, prim::Number::fromInt(integerFor(d, kMFVIPTotalMessageCountKey) + 1));
                ++counted;
                // Moves the sent time to the reference date's epoch, so that it can be compared
                // with the stored date. The later of the two is kept, whatever order the messages
                // arrive in.
                const double sent = double(message->dateSent()) - prim::Date::kReferenceToUnix;
                auto latest = prim::cast<prim::Date>(d->get(kMFVIPRecentInteractionDateKey));
                if (!latest || latest->secondsSinceReferenceDate() < sent)
                    d->set(kMFVIPRecentInteractionDateKey, prim::Date::make(sent));
            }
        }
    } counter;
    counter.dictionaries = &dictionaries;
    counter.addresses = &addresses;
    if (auto library = messageLibrary()) {
        auto criterion = inboxVIPCriterion();
        library->sendMessagesMatchingCriterionToOptions(criterion.get(), counter, kMFVIPIterationOptions);
    }
    sortOrderedVIPDictionaries(dictionaries);
    auto sorted = prim::Array::make(dictionaries.size());
    for (auto& d : dictionaries) sorted->append(d);
    if (completion) completion(sorted, nullptr);
}

// The ordered list is tested first because it also runs without a reply block. The other selectors
// return before doing any work when there is none, so the code below that test can call reply
// freely.
void MFDVIPServices::handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) {
    auto list = [&](prim::Ref<prim::Array> a, prim::Ref<prim::Error> e) { reply({a, replyErrorValue(e)}); };
    if (selector == kMFDOrderedVIPsSelector) {
        // The list is built even for a caller that wants no answer.
        orderedVIPAddressesAndUnreadCountsWithCompletion(reply ? ListCompletion(list) : ListCompletion());
    } else if (!reply) {
        return;
    } else if (selector == kMFDAllVIPSendersSelector) {
        allVIPSendersWithCompletion(list);
    } else if (selector == kMFDSaveVIPSenderSelector && arguments.size() == 1) {
        saveVIPSenderWithCompletion(prim::cast<prim::Dictionary>(arguments[0]),
                                    [&](prim::Ref<prim::Dictionary> d, prim::Ref<prim::Error> e) { reply({d, replyErrorValue(e)}); });
    } else if (selector == kMFDDeleteVIPSenderSelector && arguments.size() == 1) {
        auto identifier = prim::cast<prim::String>(arguments[0]);
        if (!identifier) {
            // No identifier names no VIP: nothing is deleted.
            reply({nullptr});
            return;
        }
        deleteVIPSenderWithIdentifierWithCompletion(identifier->value(),
                                                    [&](prim::Ref<prim::Error> e) { reply({replyErrorValue(e)}); });
    }
}

} // namespace tessel::quillon
