// The order in which one account's mailboxes are shown: the special
// mailboxes on top in a fixed order, then the account's folders as a tree
// sorted by name, flattened into a list in which every mailbox knows its
// indentation level. The tree is an object so that mailbox edits not yet
// committed (removal, rename, move) can be applied to it before it is shown.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

// The engine's root of an account's hierarchy; the engine keeps no row for
// it, so the tree stands it in with this type.
inline constexpr int kMailboxTypeRoot = mail::kMFMailboxTypeRoot;
inline constexpr const char* kNotesMailboxName = "Notes";

// What a screen answers when it asks for an account's ordered mailboxes.
class MailboxUtilsClient {
public:
    virtual ~MailboxUtilsClient() = default;
    virtual bool shouldHideInbox() { return false; }
    virtual bool shouldHideNotesForAccount(const mail::MailAccountRef&) { return false; }
    // The outbox holds messages of the account: ask again with it. Called
    // on a background queue; the client moves to the main thread itself.
    virtual void shouldReloadMailboxesWithOutbox(const mail::MFMailboxUidRef&) {}
};

class MailboxHierarchyNode : public std::enable_shared_from_this<MailboxHierarchyNode> {
public:
    static std::shared_ptr<MailboxHierarchyNode> initWithMailbox(mail::MFMailboxUidRef mailbox);

    const mail::MFMailboxUidRef& mailbox() const { return mailbox_; }
    // Absent until the first child is attached.
    const std::optional<std::vector<std::shared_ptr<MailboxHierarchyNode>>>& children() const { return children_; }
    int32_t level() const { return level_; }
    void setLevel(int32_t level) { level_ = level; }
    std::optional<std::string> displayName() const;
    void setDisplayName(std::optional<std::string> name);
    mail::MFMailboxUidRef parentMailbox() const;
    void setParentMailbox(mail::MFMailboxUidRef parent);

    // Inserts in order: typed mailboxes first as attached, then folders by name.
    void addChild(std::shared_ptr<MailboxHierarchyNode> node);
    std::shared_ptr<MailboxHierarchyNode> findNodeForMailbox(const mail::MFMailboxUid& mailbox);
    // Detaches the node found and returns it.
    std::shared_ptr<MailboxHierarchyNode> removeNodeForMailbox(const mail::MFMailboxUid& mailbox);
    std::string description() const;
    // The name the children are ordered by.
    std::string sortName() const;

private:
    explicit MailboxHierarchyNode(mail::MFMailboxUidRef mailbox);
    std::shared_ptr<MailboxHierarchyNode> findNode(const mail::MFMailboxUid& mailbox, bool remove);

    mail::MFMailboxUidRef mailbox_;
    std::optional<std::vector<std::shared_ptr<MailboxHierarchyNode>>> children_;
    mutable std::mutex fieldsMutex_; // displayName_ and parentMailbox_ are read across threads
    std::optional<std::string> displayName_;
    mail::MFMailboxUidRef parentMailbox_;
    int32_t level_ = 0;
};
using MailboxHierarchyNodeRef = std::shared_ptr<MailboxHierarchyNode>;

class MailboxHierarchyTree {
public:
    static std::shared_ptr<MailboxHierarchyTree> initWithRootMailbox(mail::MFMailboxUidRef root);

    const MailboxHierarchyNodeRef& rootMailboxNode() const { return root_; }
    // None for a null mailbox.
    MailboxHierarchyNodeRef addChildMailboxForMailboxNode(mail::MFMailboxUidRef mailbox,
                                                         const MailboxHierarchyNodeRef& parent);
    std::vector<mail::MFMailboxUidRef> flattenedMailboxTreeRepresentation();

    std::optional<std::string> displayNameForMailbox(const mail::MFMailboxUid& mailbox) const;
    int32_t levelForMailbox(const mail::MFMailboxUid& mailbox) const;
    mail::MFMailboxUidRef parentForMailbox(const mail::MFMailboxUid& mailbox) const;
    bool mailboxHasSubMailboxes(const mail::MFMailboxUid& mailbox) const;
    // Whether the tree has (or had, before a pending removal) a node for it.
    bool containsMailbox(const mail::MFMailboxUid& mailbox) const { return nodeFor(mailbox) != nullptr; }

    // Pending edits, applied in the order of the pending changes.
    void removeNodeForMailbox(const mail::MFMailboxUid& mailbox);
    void moveMailboxToParent(const mail::MFMailboxUid& mailbox, const mail::MFMailboxUid& parent);
    void setDisplayNameForMailbox(std::string name, const mail::MFMailboxUid& mailbox);

private:
    MailboxHierarchyTree() = default;
    void addChildNodeToParentNode(const MailboxHierarchyNodeRef& node, const MailboxHierarchyNodeRef& parent);
    MailboxHierarchyNodeRef nodeFor(const mail::MFMailboxUid& mailbox) const;

    MailboxHierarchyNodeRef root_;
    // Keyed by the engine's mailbox equality (the library's mailbox ID).
    std::map<uint32_t, MailboxHierarchyNodeRef> nodesByMailbox_;
};
using MailboxHierarchyTreeRef = std::shared_ptr<MailboxHierarchyTree>;

// One account's mailboxes as the engine lists them, with the parent of each
// found from its server path ('/' separated). The engine keeps no parent
// links, so the listing computes them once; children keep the engine's order.
class MailboxListing {
public:
    // The account's mailboxes, its special mailboxes (never created) and
    // the local account's identifier (empty when it cannot be had).
    static MailboxListing forAccount(const mail::MailAccountRef& account);
    // Tests and tools: a listing of given mailboxes; the special ones are
    // the first mailbox of each type 1 to 7.
    // The root is the given one (an account's own root object), else one made
    // for the listing.
    MailboxListing(std::string accountIdentifier, std::vector<mail::MFMailboxUidRef> mailboxes,
                   std::optional<std::string> localAccountIdentifier, mail::MFMailboxUidRef root = nullptr);

    const mail::MFMailboxUidRef& rootMailbox() const { return root_; }
    const std::vector<mail::MFMailboxUidRef>& mailboxes() const { return mailboxes_; }
    // The account's mailbox of a special type, none when it has none.
    mail::MFMailboxUidRef mailboxOfType(int type) const;
    void setSpecialMailbox(int type, mail::MFMailboxUidRef mailbox);
    // Direct children in the engine's order.
    const std::vector<mail::MFMailboxUidRef>& childrenOf(const mail::MFMailboxUid& mailbox) const;
    bool hasChildren(const mail::MFMailboxUid& mailbox) const { return !childrenOf(mailbox).empty(); }
    mail::MFMailboxUidRef parentOf(const mail::MFMailboxUid& mailbox) const;
    // Depth in the engine's hierarchy: 0 directly under the root.
    int levelOf(const mail::MFMailboxUid& mailbox) const;
    const std::optional<std::string>& localAccountIdentifier() const { return localAccount_; }
    bool belongsToLocalAccount(const mail::MFMailboxUid& mailbox) const {
        return localAccount_ && mailbox.accountIdentifier() == *localAccount_;
    }

private:
    void index();
    mail::MFMailboxUidRef root_;
    std::vector<mail::MFMailboxUidRef> mailboxes_;
    std::map<int, mail::MFMailboxUidRef> specials_;
    std::map<uint32_t, std::vector<mail::MFMailboxUidRef>> children_;
    std::map<uint32_t, mail::MFMailboxUidRef> parents_;
    std::optional<std::string> localAccount_;
};

// The sorted orderings of an account's mailboxes.
struct MailboxSortingOptions {
    bool includeLocals = true;
    bool hideInbox = false;
    bool hideNotes = false;
};
MailboxHierarchyTreeRef mailboxTreeOfListing(const MailboxListing& listing, const MailboxSortingOptions& options,
                                             const mail::MFMailboxUidRef& outbox);
std::vector<mail::MFMailboxUidRef> mailboxArrayOfListing(const MailboxListing& listing,
                                                         const MailboxSortingOptions& options);
// The account's type-0 mailboxes only (the mailbox parent picker).
MailboxHierarchyTreeRef genericMailboxTreeOfListing(const MailboxListing& listing, bool hideNotes);

// With a client, locals included and no outbox, queues the outbox check on
// the engine's shared invocation queue; the tree is built at once.
MailboxHierarchyTreeRef treeOfAllMailboxUidsSortedWithSpecialsAtTopIncludingLocalsClientOutbox(
    const mail::MailAccountRef& account, bool includeLocals, const std::shared_ptr<MailboxUtilsClient>& client,
    const mail::MFMailboxUidRef& outbox);
std::vector<mail::MFMailboxUidRef> allMailboxUidsSortedWithSpecialsAtTopIncludingLocalsClient(
    const mail::MailAccountRef& account, bool includeLocals, const std::shared_ptr<MailboxUtilsClient>& client);
MailboxHierarchyTreeRef treeOfAllGenericMailboxes(const mail::MailAccountRef& account);
// The outbox check, run on the background queue.
void loadOutboxForAccount(const mail::MailAccountRef& account, const std::shared_ptr<MailboxUtilsClient>& client);

// Orders folder names: case-insensitive, by the rules of the user's locale.
int mailboxNameCompare(std::string_view a, std::string_view b);

// ---- Small mailbox utilities the mailbox screens share ----
// The image file of a type's icon; a type outside 1 to 7 is an ordinary mailbox.
const char* mailboxIconFileNameForType(int type);
// The image name of a quick-action icon.
const char* shorcutIconNameForMailboxType(int type);
// The prefix of the tiny folder image of a mailbox.
const char* tinyDisplayIconPrefixForMailboxType(int type);
// "Found in" text naming the mailbox; `accountDisplayName` empty when unknown.
std::string foundInDescriptionIncludingAccount(const mail::MFMailboxUid& mailbox, bool includeAccount,
                                               const std::string& accountDisplayName);
inline bool mv_isEditable(const mail::MFMailboxUid& mailbox) { return mailbox.type() == mail::kMFMailboxTypeOrdinary; }
// Every mailbox the engine lists can hold messages.
inline bool mv_isSelectable(const mail::MFMailboxUid& mailbox) { return mailbox.type() != kMailboxTypeRoot; }

} // namespace tessel::quillon
