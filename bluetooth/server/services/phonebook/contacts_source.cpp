#include "bluetooth/server/services/phonebook/contacts_source.h"

#include <algorithm>
#include <ctime>
#include <optional>

#include "bluetooth/server/core/localized_strings.h"
#include "bluetooth/server/services/telephony/communicator.h"
#include "platform/log/log.h"

namespace kelp {

namespace cn = tessel::contacts;

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Phonebook");

constexpr const char* kFixedCallDate = "20070109T094100";

// An empty phone-book mask asks for every property.
uint32_t effectiveMask(uint32_t mask) { return mask == 0 ? kVCardPropertiesAll : mask; }

uint16_t cut16(size_t n) { return static_cast<uint16_t>(n); }

std::shared_ptr<const cn::CNContactBookStore> openStore() {
    std::string error;
    std::shared_ptr<const cn::CNContactBookStore> store = cn::CNContactBookStore::open(&error);
    if (!store) kLog.error("Cannot read the contact store: %{public}s", error.c_str());
    return store;
}

cn::CNContactSortOrder userSortOrder(const cn::CNContactBookStore* store) {
    return store ? store->defaultSortOrder() : cn::CNContactSortOrder::GivenName;
}

// The name in the given-name field when the user sorts by given name, else
// in the family-name field.
void putSortedName(VCardRecord& record, const std::string& name, cn::CNContactSortOrder order) {
    if (order == cn::CNContactSortOrder::FamilyName) record.familyName = name;
    else record.givenName = name;
}

// Fetches the contacts of the predicate in the order, then keeps the window
// [offset, offset + count) (no count: to the end). None on a fetch error.
std::optional<std::vector<cn::CNContactRef>> fetchWindow(const cn::CNContactBookStore* store,
                                                         const cn::CNContactPredicate& predicate,
                                                         const std::string& what, int32_t order, bool withPhoneNumbers,
                                                         uint32_t offset, std::optional<uint32_t> count) {
    cn::CNContactFetchRequest request;
    if (order == kContactsOrderLegacyIdentifier) request.keysToFetch.push_back(cn::CNContactLegacyIdentifierKey);
    if (withPhoneNumbers) request.keysToFetch.push_back(cn::CNContactPhoneNumbersKey);
    request.predicate = predicate;
    request.sortOrder = order == kContactsOrderUserDefault ? cn::CNContactSortOrder::UserDefault : cn::CNContactSortOrder::None;
    std::vector<cn::CNContactRef> contacts;
    std::string error = "the contact store cannot be read";
    if (!store || !store->enumerateContacts(request, [&](const cn::CNContactRef& c) { contacts.push_back(c); }, &error)) {
        kLog.error("Error fetching contacts matching %@: %@", what.c_str(), error.c_str());
        return std::nullopt;
    }
    if (order == kContactsOrderLegacyIdentifier)
        std::stable_sort(contacts.begin(), contacts.end(), [](const cn::CNContactRef& a, const cn::CNContactRef& b) {
            return a->legacyIdentifier() < b->legacyIdentifier();
        });
    if (count && uint64_t(offset) + *count < contacts.size()) contacts.resize(size_t(uint64_t(offset) + *count));
    contacts.erase(contacts.begin(), contacts.begin() + std::min<size_t>(offset, contacts.size()));
    return contacts;
}

cn::CNContactRef contactWithLegacyIdentifier(const cn::CNContactBookStore& store, int64_t id,
                                             const std::vector<std::string>& keys) {
    auto found = store.unifiedContactsMatchingPredicate(cn::CNContactPredicateForLegacyIdentifier(id), keys);
    return found.empty() ? nullptr : found.front();
}

// The group's window of contacts, the favourites placed first when asked
// for (and the group is not all contacts). Empty on a fetch error.
std::vector<cn::CNContactRef> selectContacts(const cn::CNContactBookStore* store, int32_t group, bool withFavourites,
                                             int32_t order, uint32_t offset, std::optional<uint32_t> count,
                                             bool withPhoneNumbers) {
    std::vector<cn::CNContactRef> contacts;
    if (group != kContactsGroupNone) {
        cn::CNContactPredicate predicate;
        std::string what = "all contacts";
        if (group != kContactsGroupAll) {
            const auto groups = store ? store->groupsMatchingLegacyIdentifier(group) : std::vector<cn::CNGroup>{};
            what = "group " + std::to_string(group);
            if (groups.size() == 1) {
                predicate = cn::CNContactPredicateForContactsInGroup(groups.front());
            } else {
                const std::string error = groups.empty() ? "no such group" : std::to_string(groups.size()) + " groups";
                kLog.error("Error fetching group matching %@: %@", std::to_string(group).c_str(), error.c_str());
            }
        }
        if (auto fetched = fetchWindow(store, predicate, what, order, withPhoneNumbers, offset, count))
            contacts = std::move(*fetched);
    }
    if (withFavourites && group != kContactsGroupAll && store) {
        std::vector<std::string> keys;
        if (order == kContactsOrderLegacyIdentifier) keys.push_back(cn::CNContactLegacyIdentifierKey);
        if (withPhoneNumbers) keys.push_back(cn::CNContactPhoneNumbersKey);
        size_t p = 0;
        for (const cn::CNFavoritesEntry& favourite : store->favorites()) {
            auto at = std::find_if(contacts.begin(), contacts.end(),
                                   [&](const cn::CNContactRef& c) { return c->recordID == favourite.contact; });
            if (at == contacts.end()) {
                if (auto c = contactWithLegacyIdentifier(*store, favourite.contact, keys)) {
                    contacts.insert(contacts.begin() + p, c);
                    ++p;
                }
            } else if (size_t(at - contacts.begin()) >= p) {
                std::iter_swap(at, contacts.begin() + p);
                ++p;
            }
        }
    }
    return contacts;
}

std::unique_ptr<ContactsList> search(const cn::CNContactPredicate& predicate, const std::string& what, int32_t order,
                                     uint32_t offset, uint32_t count) {
    auto store = openStore();
    auto contacts = fetchWindow(store.get(), predicate, what, order, false, offset, count);
    if (!contacts) return nullptr;
    return std::make_unique<ContactsList>(store, std::vector<uint32_t>{}, std::move(*contacts));
}

} // namespace

// ---- Lists ---------------------------------------------------------------------------

const std::vector<std::string>& ContactStoreList::keysFor(uint32_t mask) {
    if (!haveKeys_ || keysMask_ != mask) {
        keys_ = ContactsSource::keysForMask(mask);
        keysMask_ = mask;
        haveKeys_ = true;
    }
    return keys_;
}

ContactsList::ContactsList(std::shared_ptr<const cn::CNContactBookStore> store, std::vector<uint32_t> ownerEntries,
                           std::vector<cn::CNContactRef> contacts)
    : ContactStoreList(cut16(ownerEntries.size() + contacts.size()), std::move(store)),
      ownerEntries_(std::move(ownerEntries)), contacts_(std::move(contacts)) {}

uint16_t ContactsList::phoneNumberCount() {
    size_t n = ownerEntries_.size();
    for (const auto& c : contacts_) n += c->phoneNumbers.size();
    return cut16(n);
}

std::unique_ptr<VCardRecord> ContactsList::entryAt(uint32_t index, uint32_t mask, bool withLabelTexts) {
    if (index < ownerEntries_.size()) return ContactsSource::ownCard();
    const size_t at = index - ownerEntries_.size();
    if (at >= contacts_.size()) return nullptr;
    auto record = std::make_unique<VCardRecord>();
    if (!store_) return record;
    // The details come from the store now, with only the mask's keys; a
    // contact that is gone gives a record without values.
    if (auto contact = contactWithLegacyIdentifier(*store_, contacts_[at]->recordID, keysFor(mask)))
        ContactsSource::fillRecord(*record, *contact, mask, withLabelTexts, store_->defaultSortOrder());
    return record;
}

RecentCallsList::RecentCallsList(PBAPAgent* agent)
    : ContactStoreList(agent ? cut16(uint32_t(agent->getSize())) : 0, openStore()), agent_(agent) {}

RecentCallsList::~RecentCallsList() {
    if (agent_) agent_->shutdown();
}

std::string RecentCallsList::callDateText(int64_t nanoseconds) {
    const time_t seconds = time_t(nanoseconds / 1000000000);
    struct tm local {};
    char text[32];
    if (localtime_r(&seconds, &local) == nullptr || std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &local) != 15)
        return kFixedCallDate;
    return text;
}

std::unique_ptr<VCardRecord> RecentCallsList::entryAt(uint32_t index, uint32_t mask, bool withLabelTexts) {
    auto record = std::make_unique<CallHistoryVCardRecord>();
    const RecentCall call = agent_ ? agent_->getRecentCall(index) : RecentCall{};
    std::vector<cn::CNContactRef> found;
    if (store_ && call.legacyIdentifier != 0)
        found = store_->unifiedContactsMatchingPredicate(cn::CNContactPredicateForLegacyIdentifier(call.legacyIdentifier),
                                                         keysFor(mask));
    if (!call.callerId.empty()) {
        if (store_ && call.legacyIdentifier == 0)
            found = store_->unifiedContactsMatchingPredicate(
                cn::CNContactPredicateForContactsMatchingPhoneNumber(call.callerId), keysFor(mask));
        record->phones.push_back({call.callerId, ContactsSource::labelCodeForText(call.label), call.label});
    }
    // The call's number stays the only number.
    if (found.size() == 1)
        ContactsSource::fillRecord(*record, *found.front(), effectiveMask(mask) & ~kVCardPropertyTel, withLabelTexts,
                                   store_->defaultSortOrder());
    record->callType = call.status == "Incoming" ? kCallTypeReceived
                       : call.status == "Outgoing" ? kCallTypeDialled
                                                   : kCallTypeMissed;
    record->callDate = callDateText(call.date);
    return record;
}

// ---- The source ------------------------------------------------------------------------

ContactsSource* ContactsSource::instance() {
    static ContactsSource* const source = new ContactsSource();
    return source;
}

int32_t ContactsSource::labelCode(const std::string& storeLabel) {
    if (storeLabel == cn::kCNLabelPhoneNumberMobile) return kVCardLabelMobile;
    if (storeLabel == cn::kCNLabelPhoneNumberKestrel) return kVCardLabelKestrel;
    if (storeLabel == cn::kCNLabelHome) return kVCardLabelHome;
    if (storeLabel == cn::kCNLabelWork) return kVCardLabelWork;
    if (storeLabel == cn::kCNLabelPhoneNumberMain) return kVCardLabelMain;
    if (storeLabel == cn::kCNLabelPhoneNumberHomeFax || storeLabel == cn::kCNLabelPhoneNumberWorkFax ||
        storeLabel == cn::kCNLabelPhoneNumberOtherFax)
        return kVCardLabelFax;
    return kVCardLabelOther;
}

int32_t ContactsSource::labelCodeForText(const std::string& text) {
    if (text == "mobile") return kVCardLabelMobile;
    if (text == "Kestrel") return kVCardLabelKestrel;
    if (text == "home") return kVCardLabelHome;
    if (text == "work") return kVCardLabelWork;
    if (text == "main") return kVCardLabelMain;
    if (text == "home fax" || text == "work fax" || text == "other fax") return kVCardLabelFax;
    return kVCardLabelOther;
}

std::vector<std::string> ContactsSource::keysForMask(uint32_t mask) {
    mask = effectiveMask(mask);
    std::vector<std::string> keys;
    if (mask & (kVCardPropertyFN | kVCardPropertyN)) {
        keys = cn::CNContactFormatterDescriptorForRequiredKeys(cn::CNContactFormatterStyleFullName);
        if (mask & kVCardPropertyN) {
            keys.push_back(cn::CNContactPhoneticGivenNameKey);
            keys.push_back(cn::CNContactPhoneticFamilyNameKey);
        }
    }
    if (mask & kVCardPropertyTel) keys.push_back(cn::CNContactPhoneNumbersKey);
    if (mask & kVCardPropertyPhoto) keys.push_back(cn::CNContactThumbnailImageDataKey);
    if (mask & kVCardPropertyAdr) keys.push_back(cn::CNContactPostalAddressesKey);
    if (mask & kVCardPropertyEmail) keys.push_back(cn::CNContactEmailAddressesFetchKey);
    if (mask & kVCardPropertyTitle) keys.push_back(cn::CNContactJobTitleKey);
    if (mask & kVCardPropertyOrg) {
        keys.push_back(cn::CNContactOrganizationNameKey);
        keys.push_back(cn::CNContactDepartmentNameKey);
    }
    if (mask & kVCardPropertyUrl) keys.push_back(cn::CNContactUrlAddressesKey);
    if (mask & kVCardPropertyUid) keys.push_back(cn::CNContactLegacyIdentifierKey);
    if (mask & kVCardPropertyNickname) keys.push_back(cn::CNContactNicknameKey);
    return keys;
}

void ContactsSource::fillRecord(VCardRecord& record, const cn::CNContact& contact, uint32_t mask, bool withLabelTexts,
                                cn::CNContactSortOrder userOrder) {
    mask = effectiveMask(mask);
    if (mask & (kVCardPropertyFN | kVCardPropertyN)) {
        if (mask & kVCardPropertyFN)
            record.displayName = cn::CNContactFormatterStringFromContact(contact, cn::CNContactFormatterStyleFullName);
        if ((contact.givenName.empty() && contact.familyName.empty()) ||
            contact.contactType == cn::CNContactType::Organization) {
            putSortedName(record, contact.organizationName, userOrder);
        } else {
            record.givenName = contact.givenName;
            record.familyName = contact.familyName;
        }
        record.middleName = contact.middleName;
        record.namePrefix = contact.namePrefix;
        record.nameSuffix = contact.nameSuffix;
        if (mask & kVCardPropertyN) {
            record.phoneticFamilyName = contact.phoneticFamilyName;
            record.phoneticGivenName = contact.phoneticGivenName;
        }
    }
    if (mask & kVCardPropertyTel)
        for (const auto& phone : contact.phoneNumbers)
            record.phones.push_back({phone.value, labelCode(phone.label),
                                     withLabelTexts ? cn::CNLabeledValueLocalizedStringForLabel(phone.label) : ""});
    if ((mask & kVCardPropertyPhoto) && !contact.thumbnailImageData.empty())
        record.photo = VCardBase64(contact.thumbnailImageData);
    if (mask & kVCardPropertyAdr)
        for (const auto& a : contact.postalAddresses)
            record.addresses.push_back({a.value.street, a.value.city, a.value.state, a.value.postalCode, a.value.country,
                                        labelCode(a.label)});
    if (mask & kVCardPropertyEmail)
        for (const auto& e : contact.emailAddresses) record.emails.push_back(e.value);
    if (mask & kVCardPropertyTitle) record.jobTitle = contact.jobTitle;
    if (mask & kVCardPropertyOrg) {
        record.organisation = contact.organizationName;
        record.department = contact.departmentName;
    }
    if (mask & kVCardPropertyUrl)
        for (const auto& u : contact.urlAddresses) record.urls.push_back(u.value);
    if (mask & kVCardPropertyUid) record.handle = uint32_t(contact.legacyIdentifier() + kContactsHandleOffset);
    if (mask & kVCardPropertyNickname) record.nickname = contact.nickname;
}

std::unique_ptr<VCardRecord> ContactsSource::ownCard() {
    std::string number;
    if (auto own = Communicator::myNumber()) {
        number = *own;
    } else {
        kLog.error("Couldn't retrieve own number -- using placeholder");
        number = kOwnNumberPlaceholder;
    }
    const std::string name = LocalizedString("MY_NUMBER", "My Number");
    auto record = std::make_unique<VCardRecord>();
    record->phones.push_back({number, kVCardLabelKestrel, ""});
    record->displayName = name;
    auto store = openStore();
    putSortedName(*record, name, userSortOrder(store.get()));
    record->handle = kContactsOwnerHandle;
    return record;
}

int32_t ContactsSource::countContacts(int32_t group, bool withFavourites) {
    auto store = openStore();
    const auto contacts = selectContacts(store.get(), group, withFavourites, 0, 0, std::nullopt, false);
    return int32_t(contacts.size() + 1);
}

int32_t ContactsSource::countRecentCalls(int32_t kind) {
    PBAPAgent* agent = PBAPAgent::open(kind, 0, kPBAPWholeList);
    if (!agent) return 0;
    const int32_t size = agent->getSize();
    agent->shutdown();
    return size;
}

std::unique_ptr<ContactsList> ContactsSource::listContacts(int32_t group, bool withFavourites, int32_t order,
                                                           uint32_t offset, uint32_t count, bool withPhoneNumbers) {
    auto store = openStore();
    std::vector<uint32_t> owner;
    uint32_t contactsOffset = 0, contactsCount = count;
    if (offset == 0) {
        owner.push_back(kContactsOwnerHandle);
        contactsCount = count <= 1 ? 0 : count - 1;
    } else {
        contactsOffset = offset - 1;
    }
    auto contacts = selectContacts(store.get(), group, withFavourites, order, contactsOffset, contactsCount, withPhoneNumbers);
    return std::make_unique<ContactsList>(store, std::move(owner), std::move(contacts));
}

std::unique_ptr<RecentCallsList> ContactsSource::listRecentCalls(int32_t kind, uint32_t offset, uint32_t count) {
    return std::make_unique<RecentCallsList>(PBAPAgent::open(kind, offset, count));
}

std::unique_ptr<SingleEntryList> ContactsSource::ownNumberCard() { return std::make_unique<SingleEntryList>(ownCard()); }

std::unique_ptr<VCardRecord> ContactsSource::contactByLegacyIdentifier(uint32_t legacyIdentifier, uint32_t mask) {
    auto store = openStore();
    if (!store) return nullptr;
    auto contact = contactWithLegacyIdentifier(*store, legacyIdentifier, keysForMask(mask));
    if (!contact) return nullptr;
    auto record = std::make_unique<VCardRecord>();
    fillRecord(*record, *contact, mask, false, store->defaultSortOrder());
    return record;
}

std::unique_ptr<SingleEntryList> ContactsSource::entryForHandle(uint32_t handle, uint32_t mask) {
    std::unique_ptr<VCardRecord> record;
    if (handle == kContactsOwnerHandle) record = ownCard();
    else if (handle >= kContactsHandleOffset) record = contactByLegacyIdentifier(handle - kContactsHandleOffset, mask);
    if (!record) return nullptr;
    return std::make_unique<SingleEntryList>(std::move(record));
}

std::unique_ptr<ContactsList> ContactsSource::searchByName(const std::string& text, int32_t order, uint32_t offset,
                                                           uint32_t count) {
    return search(cn::CNContactPredicateForContactsMatchingName(text), "name " + text, order, offset, count);
}

std::unique_ptr<ContactsList> ContactsSource::searchByNumber(const std::string& text, int32_t order, uint32_t offset,
                                                             uint32_t count) {
    return search(cn::CNContactPredicateForContactsMatchingPhoneNumber(text), "number " + text, order, offset, count);
}

std::unique_ptr<VCardRecord> ContactsSource::favouriteCard(uint32_t index) {
    auto store = openStore();
    if (!store || index >= store->favorites().size()) return nullptr;
    const cn::CNFavoritesEntry& favourite = store->favorites()[index];
    if (favourite.actionType != cn::CNActionTypeAudioCall ||
        favourite.bundleIdentifier != cn::kCNPhoneApplicationBundleIdentifier)
        return nullptr;
    auto record = std::make_unique<VCardRecord>();
    record->phones.push_back({favourite.value, kVCardLabelOther, ""});
    return record;
}

std::string ContactsSource::ownerName() {
    auto store = openStore();
    std::string error = "the contact store cannot be read";
    cn::CNContactRef me =
        store ? store->unifiedMeContactWithKeysToFetch({cn::CNContactNicknameKey, cn::CNContactGivenNameKey}, &error)
              : nullptr;
    if (!me) {
        kLog.error("Error in retrieving meCard : %@", error.c_str());
        return {};
    }
    return !me->nickname.empty() ? me->nickname : me->givenName;
}

} // namespace kelp
