// The Contacts picker and contact card over the Cardfile address book.
// Main thread only, like every TouchViews controller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/cardfile/cardfile.h"
#include "platform/contacts/cn_contact.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::contacts {

// The person's names and addresses (labelled "other").
CNContactRef CNContactFromPerson(const cardfile::CrdRecordRef& person);

// The parts of a written name: a leading title word, given, middle, family
// and a trailing suffix word.
struct CNPersonNameComponents {
    std::string namePrefix, givenName, middleName, familyName, nameSuffix;
};
CNPersonNameComponents CNPersonNameComponentsFromString(const std::string& name);

class CNContactStore {
public:
    explicit CNContactStore(cardfile::CrdCardfileRef cardfile) : cardfile_(std::move(cardfile)) {}
    ~CNContactStore();
    CNContactStore(const CNContactStore&) = delete;
    CNContactStore& operator=(const CNContactStore&) = delete;

    const cardfile::CrdCardfileRef& cardfile() const { return cardfile_; }
    // The address-book person the contact was made from; null when it is
    // not (or no longer) in the address book.
    cardfile::CrdRecordRef personForContact(const CNContact& contact) const;
    // The first person (in record order) with that address, compared
    // without regard to case; null when there is none.
    CNContactRef contactForEmailAddress(const std::string& address) const;
    // The contact of the address-book person whose identifier (its record
    // id in decimal) is given; null with `error` set when there is none.
    // Every key is fetched (`keysToFetch` names what the caller needs).
    CNContactRef unifiedContactWithIdentifierKeysToFetch(const std::string& identifier,
                                                         const std::vector<std::string>& keysToFetch,
                                                         std::string* error = nullptr) const;

    // Called on the thread that saved or reverted the address book (here or
    // in another process) after it changed. Observers live as long as the
    // store; removed by the token. Once removal returns the observer is
    // never called again, nor still running on another thread.
    using ChangeObserver = std::function<void()>;
    uint64_t addChangeObserver(ChangeObserver observer);
    void removeChangeObserver(uint64_t token);

private:
    struct Observers;
    cardfile::CrdCardfileRef cardfile_;
    std::shared_ptr<Observers> observers_;
};

// The initials a monogram shows: the first letters of the given and family
// names, else the first letter of the address's local part, upper-cased;
// empty when there is nothing to take them from.
std::string CNMonogramInitials(const CNContact* contact, const std::string& emailAddress);
// A round grey picture of `diameter` points with the initials in white:
// the avatar of a contact that has no picture of its own.
std::shared_ptr<tv::TVImage> CNMonogramImage(const std::string& initials, double diameter);

// "emailAddresses.@count > 0 AND NONE emailAddresses.value IN %@" over
// `addresses` (compared without regard to case).
inline constexpr const char* kCNPredicateNoneOfEmailAddressesInFormat =
    "emailAddresses.@count > 0 AND NONE emailAddresses.value IN %@";
CNContactPredicate CNPredicateNoneOfEmailAddressesIn(std::set<std::string> addresses);

class CNContactPickerViewController;
class CNContactPickerDelegate {
public:
    virtual ~CNContactPickerDelegate() = default;
    virtual void contactPickerDidCancel(CNContactPickerViewController& picker) { (void)picker; }
    virtual void contactPickerDidSelectContact(CNContactPickerViewController& picker, const CNContactRef& contact) = 0;
};

class CNContactPickerViewController : public tv::TVTableViewController {
public:
    static std::shared_ptr<CNContactPickerViewController> create(cardfile::CrdCardfileRef cardfile);
    explicit CNContactPickerViewController(cardfile::CrdCardfileRef cardfile);
    std::string className() const override { return "CNContactPickerViewController"; }

    void setDelegate(const std::shared_ptr<CNContactPickerDelegate>& d) { delegate_ = d; }
    std::shared_ptr<CNContactPickerDelegate> delegate() const { return delegate_.lock(); }
    void setPredicateForEnablingContact(CNContactPredicate p);

    void viewDidLoad() override;
    // The listed contacts, in row order, and whether each can be chosen.
    const std::vector<CNContactRef>& contacts() const { return contacts_; }
    bool isContactEnabled(size_t row) const;
    // Test drivers: a tap on the row of the first contact with that
    // display name (false when there is none), and the Cancel item.
    bool pressRowForContactNamed(const std::string& name);
    void cancel();

    int64_t tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t section) override;
    tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tv::TVTableView& tableView,
                                                          const tv::TVIndexPath& indexPath) override;
    std::optional<tv::TVIndexPath> tableViewWillSelectRowAtIndexPath(tv::TVTableView& tableView,
                                                                     const tv::TVIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(tv::TVTableView& tableView, const tv::TVIndexPath& indexPath) override;

private:
    void reload_();

    cardfile::CrdCardfileRef cardfile_;
    std::weak_ptr<CNContactPickerDelegate> delegate_;
    CNContactPredicate predicate_;
    std::vector<CNContactRef> contacts_;
};

// The card's actions, as bits of `actions()`.
inline constexpr uint64_t CNContactActionSendMessage = 0x01;
inline constexpr uint64_t CNContactActionCall = 0x02;
inline constexpr uint64_t CNContactActionShare = 0x10;
inline constexpr uint64_t CNContactActionAddToExisting = 0x20;
inline constexpr uint64_t CNContactActionCreateNew = 0x40;
inline constexpr uint64_t CNContactActionsAll = 0x73;

class CNContactViewController;

// What the card shows of the person; the mail application's VIP mark
// (a star beside the name) is part of it.
class CNContactContentViewController {
public:
    bool isMailVIP() const { return isMailVIP_; }
    void setIsMailVIP(bool vip);

private:
    friend class CNContactViewController;
    explicit CNContactContentViewController(CNContactViewController& card) : card_(card) {}
    CNContactViewController& card_;
    bool isMailVIP_ = false;
};

// The groups of a card's own actions; the bottom group follows the
// standard actions.
enum class CNContactActionGroup { Bottom };

// An action a client added to a card: a plain button that runs `handler`.
// `target` and `selector` name it for removal (the target is compared by
// identity only, never called through).
struct CNContactCustomAction {
    std::string title;
    const void* target = nullptr;
    std::string selector;
    std::function<void()> handler;
};

class CNContactViewControllerDelegate {
public:
    virtual ~CNContactViewControllerDelegate() = default;
    virtual void contactViewControllerDidCompleteWithContact(CNContactViewController& card, const CNContactRef& contact) {
        (void)card; (void)contact;
    }
    virtual bool contactViewControllerShouldPerformDefaultActionForContactProperty(CNContactViewController& card,
                                                                                  const CNLabeledValue& property) {
        (void)card; (void)property; return true;
    }
};

// What a card was made for.
enum class CNContactViewMode { Unknown, New, Update, Existing };
inline constexpr const char* CNContactEmailAddressesKey = "emailAddresses";

class CNContactViewController : public tv::TVViewController {
public:
    // The card of a contact that is not in the address book.
    static std::shared_ptr<CNContactViewController> viewControllerForUnknownContact(CNContactRef contact);
    // The card that adds a new person, the card that adds the properties of
    // `properties` to an address-book contact, and the card of an
    // address-book contact.
    static std::shared_ptr<CNContactViewController> viewControllerForNewContact(CNContactRef contact);
    static std::shared_ptr<CNContactViewController> viewControllerForUpdatingContactWithPropertiesFromContact(
        CNContactRef contact, CNContactRef properties);
    static std::shared_ptr<CNContactViewController> viewControllerForContact(CNContactRef contact);
    // The keys a card shows.
    static std::vector<std::string> descriptorForRequiredKeys();
    CNContactViewMode mode() const { return mode_; }
    // The contact whose properties an update card adds; null otherwise.
    const CNContactRef& propertiesContact() const { return properties_; }
    // Test driver: Done on a new or update card. Writes the person into the
    // address book and completes with the saved contact; when it cannot be
    // written (or the card saves nothing) completes with none and answers
    // false with the reason.
    bool saveToStore(CNContactStore& store, std::string* error = nullptr);
    explicit CNContactViewController(CNContactRef contact) : contact_(std::move(contact)), content_(*this) {}
    std::string className() const override { return "CNContactViewController"; }

    CNContactContentViewController& contentViewController() { return content_; }
    // Actions of the client, in the order added.
    void addActionWithTitleTargetSelectorInGroup(std::string title, const void* target, std::string selector,
                                                 std::function<void()> handler, CNContactActionGroup group);
    void removeActionWithTargetSelectorInGroup(const void* target, const std::string& selector,
                                               CNContactActionGroup group);
    std::vector<CNContactCustomAction> actionsInGroup(CNContactActionGroup group) const;
    // Test driver: a tap on the client action with this title (false when
    // there is none).
    bool pressActionWithTitle(const std::string& title);

    const CNContactRef& contact() const { return contact_; }
    void setDelegate(const std::shared_ptr<CNContactViewControllerDelegate>& d) { delegate_ = d; }
    uint64_t actions() const { return actions_; }
    void setActions(uint64_t actions);

    // The property the card shows highlighted: a key (only
    // CNContactEmailAddressesKey is drawn) and the value's identifier, here
    // the address itself, matched without regard to case.
    void highlightPropertyWithKeyIdentifier(std::string key, std::string identifier);
    const std::string& highlightedPropertyKey() const { return highlightedKey_; }
    const std::string& highlightedPropertyIdentifier() const { return highlightedIdentifier_; }
    // Whether the n-th address is the highlighted one.
    bool isEmailAddressHighlightedAtIndex(size_t index) const;
    // A client's view shown at the top of the card, above the name (null: none).
    const std::shared_ptr<tv::TVView>& contactHeaderView() const { return headerView_; }
    void setContactHeaderView(std::shared_ptr<tv::TVView> view);

    // Phone and unknown idioms turn; a tablet does not.
    bool shouldAutorotate() const override;

    void loadView() override;
    void viewDidLayoutSubviews() override;
    // Test drivers: a tap on the n-th address (whether the default action
    // ran; false past the end), and Done (Cancel on a new or update card:
    // it completes with no contact).
    bool tapEmailAddressAtIndex(size_t index);
    void complete();
    // Default actions performed so far (tapped addresses).
    int defaultActionCount() const { return defaultActions_; }

private:
    friend class CNContactContentViewController;
    void build_();
    void rebuildIfLoaded_();

    CNContactRef contact_;
    CNContactContentViewController content_;
    std::vector<CNContactCustomAction> bottomActions_;
    std::weak_ptr<CNContactViewControllerDelegate> delegate_;
    uint64_t actions_ = CNContactActionsAll;
    CNContactViewMode mode_ = CNContactViewMode::Unknown;
    CNContactRef properties_;
    int defaultActions_ = 0;
    double builtWidth_ = -1;
    std::string highlightedKey_, highlightedIdentifier_;
    std::shared_ptr<tv::TVView> headerView_;
};

// A phone number as the address book shows it: ten digits (or eleven with a
// leading 1) in the North American form "(555) 123-4567" / "+1 (555)
// 123-4567"; any other number as written.
std::string CNPhoneNumberFormattedStringValue(const std::string& number);

} // namespace tessel::contacts
