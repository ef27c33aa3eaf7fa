/*
 * Arranges an account's mailboxes for display, as a tree of nodes or as a flat array.
 * MailboxListing first works out each mailbox's parent from its path and notes the special mailbox
 * of each type. The ordering functions then add the specials in a fixed sequence, each with its
 * subfolders, and the remaining folders after them. The tree keeps a second index from mailbox ID
 * to node beside the node links, so changes have to go through its own methods to keep both in
 * step. The outbox is checked on an invocation queue and reported back through the client.
 */
#include "mail/app/model/mailbox_hierarchy_tree.h"

#include <algorithm>

#include "mail/app/model/mf_strings.h"
#include "platform/foundation/gnd_localized_compare.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/mailengine/mf_local_account.h"

namespace tessel::quillon {

using mail::MFMailboxUid;
using mail::MFMailboxUidRef;

// Negative, zero or positive, as for strcmp. addChild relies on this being one consistent order,
// since it searches the folders by bisection.
int mailboxNameCompare(std::string_view a, std::string_view b) {
    // Folder names are the user's words: the user's locale orders them, so an
    // accented name stands beside its letter rather than after "z".
    return gnd::GndLocalizedCaseInsensitiveCompare(std::string(a), std::string(b));
}

// ---- Node ----

MailboxHierarchyNode::MailboxHierarchyNode(MFMailboxUidRef mailbox) : mailbox_(std::move(mailbox)) {
    // Only ordinary folders store a name of their own. For the other types displayName() stays
    // empty, and sortName() falls back to the mailbox's name.
    if (mailbox_ && mailbox_->type() == mail::kMFMailboxTypeOrdinary) displayName_ = mailbox_->displayName();
}

std::shared_ptr<MailboxHierarchyNode> MailboxHierarchyNode::initWithMailbox(MFMailboxUidRef mailbox) {
    return std::shared_ptr<MailboxHierarchyNode>(new MailboxHierarchyNode(std::move(mailbox)));
}

std::optional<std::string> MailboxHierarchyNode::displayName() const {
    // The lock covers the display name and the parent mailbox only. The child list is changed
    // without it, so restructuring the tree needs its own protection from concurrent readers. The
    // name is returned by value, so the caller's copy outlives the lock.
    std::lock_guard lock(fieldsMutex_);
    return displayName_;
}

void MailboxHierarchyNode::setDisplayName(std::optional<std::string> name) {
    std::lock_guard lock(fieldsMutex_);
    displayName_ = std::move(name);
}

MFMailboxUidRef MailboxHierarchyNode::parentMailbox() const {
    std::lock_guard lock(fieldsMutex_);
    return parentMailbox_;
}

void MailboxHierarchyNode::setParentMailbox(MFMailboxUidRef parent) {
    std::lock_guard lock(fieldsMutex_);
    parentMailbox_ = std::move(parent);
}

std::string MailboxHierarchyNode::sortName() const {
    auto name = displayName();
    if (name) return *name;
    return mailbox_ ? mailbox_->displayName() : std::string();
}

// Keeps the children in two runs: typed mailboxes in order of arrival, then folders sorted by
// name. Both searches below are bisections and need that layout to hold already, so a folder must
// not be renamed in place without being inserted again.
void MailboxHierarchyNode::addChild(std::shared_ptr<MailboxHierarchyNode> node) {
    if (!node) return;
    if (!children_) children_.emplace();
    auto& kids = *children_;
    auto isFolder = [](const MailboxHierarchyNodeRef& n) {
        return n->mailbox() && n->mailbox()->type() == mail::kMFMailboxTypeOrdinary;
    };
    // Typed mailboxes keep the order they came in, ahead of every folder.
    auto firstFolder = std::partition_point(kids.begin(), kids.end(), [&](const auto& n) { return !isFolder(n); });
    if (!isFolder(node)) {
        kids.insert(firstFolder, std::move(node));
        return;
    }
    // Equal names go after the ones already there.
    const std::string name = node->sortName();
    // With children Inbox, Alpha, Gamma, a new folder Beta lands before Gamma, the first name that
    // sorts after it. Inbox lies before firstFolder and is not compared.
    auto at = std::upper_bound(firstFolder, kids.end(), name, [](const std::string& key, const MailboxHierarchyNodeRef& n) {
        return mailboxNameCompare(key, n->sortName()) < 0;
    });
    kids.insert(at, std::move(node));
}

// Depth-first search that returns the first match. `remove` detaches a match from its parent's
// list, so it has no effect on the node the search starts from, which has no parent list here.
std::shared_ptr<MailboxHierarchyNode> MailboxHierarchyNode::findNode(const MFMailboxUid& mailbox, bool remove) {
    if (mailbox_ && mailbox_->isEqual(mailbox)) return shared_from_this();
    if (!children_) return nullptr;
    auto& kids = *children_;
    for (size_t i = 0; i < kids.size(); ++i) {
        // A copy of the pointer, not a reference: the erase below drops the list's own hold on the
        // node, and this one keeps it alive to be returned.
        auto child = kids[i];
        if (child->mailbox_ && child->mailbox_->isEqual(mailbox)) {
            // Erasing inside the loop is fine only because the function returns right after it;
            // the index is not used again.
            if (remove) kids.erase(kids.begin() + static_cast<std::ptrdiff_t>(i));
            return child;
        }
        if (child->children_) {
            if (auto hit = child->findNode(mailbox, remove)) return hit;
        }
    }
    return nullptr;
}

std::shared_ptr<MailboxHierarchyNode> MailboxHierarchyNode::findNodeForMailbox(const MFMailboxUid& mailbox) {
    return findNode(mailbox, false);
}

std::shared_ptr<MailboxHierarchyNode> MailboxHierarchyNode::removeNodeForMailbox(const MFMailboxUid& mailbox) {
    return findNode(mailbox, true);
}

std::string MailboxHierarchyNode::description() const {
    std::string text = "<MailboxHierarchyNode: " + MFPointerDescription(this) + ">, ";
    if (!mailbox_) return text + "(null)";
    return text + mailbox_->URLString();
}

// ---- Tree ----

std::shared_ptr<MailboxHierarchyTree> MailboxHierarchyTree::initWithRootMailbox(MFMailboxUidRef root) {
    auto tree = std::shared_ptr<MailboxHierarchyTree>(new MailboxHierarchyTree());
    tree->root_ = MailboxHierarchyNode::initWithMailbox(root);
    // At -1 the root's direct children come out at level 0 through the parent's level plus one,
    // the same level that flattening gives them.
    tree->root_->setLevel(-1);
    // A tree without a root mailbox is allowed; its root node then simply has no entry in the
    // index.
    if (root) tree->nodesByMailbox_[root->mailboxID()] = tree->root_;
    return tree;
}

// The one place that links a node: child list, parent mailbox, level and index entry are set
// together. The level is set for this node alone; nodes below it keep theirs. Both arguments must
// be non-null, which the callers check.
void MailboxHierarchyTree::addChildNodeToParentNode(const MailboxHierarchyNodeRef& node,
                                                    const MailboxHierarchyNodeRef& parent) {
    parent->addChild(node);
    node->setParentMailbox(parent->mailbox());
    node->setLevel(parent->level() + 1);
    if (node->mailbox()) nodesByMailbox_[node->mailbox()->mailboxID()] = node;
}

MailboxHierarchyNodeRef MailboxHierarchyTree::addChildMailboxForMailboxNode(MFMailboxUidRef mailbox,
                                                                          const MailboxHierarchyNodeRef& parent) {
    if (!mailbox || !parent) return nullptr;
    auto node = MailboxHierarchyNode::initWithMailbox(std::move(mailbox));
    addChildNodeToParentNode(node, parent);
    return node;
}

namespace {
void flattenInto(const MailboxHierarchyNode& node, int32_t level, std::vector<MFMailboxUidRef>& out) {
    if (!node.children()) return;
    for (const auto& child : *node.children()) {
        // A child without a mailbox is left out together with everything beneath it.
        if (!child->mailbox()) continue;
        // Levels are rewritten from the actual nesting, which corrects those that went stale when
        // a subtree was moved.
        child->setLevel(level);
        out.push_back(child->mailbox());
        flattenInto(*child, level + 1, out);
    }
}
} // namespace

std::vector<MFMailboxUidRef> MailboxHierarchyTree::flattenedMailboxTreeRepresentation() {
    std::vector<MFMailboxUidRef> out;
    // Only a size hint: the index also counts the root, and may hold descendants of removed nodes.
    out.reserve(nodesByMailbox_.size());
    flattenInto(*root_, 0, out);
    return out;
}

// Looks up by mailbox ID without walking the tree. It can therefore still find nodes that are no
// longer reachable from the root.
MailboxHierarchyNodeRef MailboxHierarchyTree::nodeFor(const MFMailboxUid& mailbox) const {
    auto it = nodesByMailbox_.find(mailbox.mailboxID());
    return it == nodesByMailbox_.end() ? nullptr : it->second;
}

std::optional<std::string> MailboxHierarchyTree::displayNameForMailbox(const MFMailboxUid& mailbox) const {
    auto node = nodeFor(mailbox);
    // Empty both for an unknown mailbox and for a typed one whose name was not set, so an empty
    // answer does not prove that the mailbox is absent.
    return node ? node->displayName() : std::nullopt;
}

int32_t MailboxHierarchyTree::levelForMailbox(const MFMailboxUid& mailbox) const {
    auto node = nodeFor(mailbox);
    // An unknown mailbox answers 0, the same as a top-level one.
    return node ? node->level() : 0;
}

MFMailboxUidRef MailboxHierarchyTree::parentForMailbox(const MFMailboxUid& mailbox) const {
    auto node = nodeFor(mailbox);
    return node ? node->parentMailbox() : nullptr;
}

bool MailboxHierarchyTree::mailboxHasSubMailboxes(const MFMailboxUid& mailbox) const {
    auto node = nodeFor(mailbox);
    // Both tests are needed: the list is created with the first child and stays, empty, after the
    // last one is removed.
    return node && node->children() && !node->children()->empty();
}

void MailboxHierarchyTree::removeNodeForMailbox(const MFMailboxUid& mailbox) {
    root_->removeNodeForMailbox(mailbox);
    // The descendants' entries stay, so their levels and parents still answer.
    nodesByMailbox_.erase(mailbox.mailboxID());
}

void MailboxHierarchyTree::moveMailboxToParent(const MFMailboxUid& mailbox, const MFMailboxUid& parent) {
    auto node = nodeFor(mailbox);
    auto parentNode = nodeFor(parent);
    // Checked before anything is detached, so an unknown parent leaves the node where it was.
    if (!node || !parentNode) return;
    // The same node moves with its subtree; the next flattening sets the levels below it.
    root_->removeNodeForMailbox(mailbox);
    // Inserting after the removal keeps the node from standing in two lists, and places it by its
    // current name even when the parent is the same as before.
    addChildNodeToParentNode(node, parentNode);
}

void MailboxHierarchyTree::setDisplayNameForMailbox(std::string name, const MFMailboxUid& mailbox) {
    auto node = nodeFor(mailbox);
    if (!node) return;
    node->setDisplayName(std::move(name));
    auto parent = node->parentMailbox();
    // The sibling list is out of order from the rename until this move ends. The move repairs it
    // by taking the node out before bisecting. A node without a parent mailbox is only renamed.
    if (parent) moveMailboxToParent(mailbox, *parent); // re-sorted under its new name
}

// ---- Listing ----

MailboxListing::MailboxListing(std::string accountIdentifier, std::vector<MFMailboxUidRef> mailboxes,
                               std::optional<std::string> localAccountIdentifier, MFMailboxUidRef root)
    : root_(std::move(root)), mailboxes_(std::move(mailboxes)), localAccount_(std::move(localAccountIdentifier)) {
    // The library numbers mailboxes from 1; 0 is free for the root.
    if (!root_) root_ = std::make_shared<MFMailboxUid>(0, std::move(accountIdentifier), "", kMailboxTypeRoot);
    // Nulls go first, because the loop below and index() dereference every entry.
    mailboxes_.erase(std::remove(mailboxes_.begin(), mailboxes_.end(), nullptr), mailboxes_.end());
    for (const auto& m : mailboxes_)
        if (m->type() >= mail::kMFMailboxTypeJunk && m->type() <= mail::kMFMailboxTypeInbox && !specials_.count(m->type()))
            specials_[m->type()] = m;
    // Runs last, since it files mailboxes under root_ and reads the cleaned list.
    index();
}

MailboxListing MailboxListing::forAccount(const mail::MailAccountRef& account) {
    std::optional<std::string> local;
    if (auto l = mail::LocalAccount::localAccount()) local = l->uniqueId();
    MailboxListing listing(account ? account->uniqueId() : std::string(),
                           account ? account->allMailboxUids() : std::vector<MFMailboxUidRef>{}, local,
                           account ? account->rootMailbox() : nullptr);
    if (account) {
        for (int type : {mail::kMFMailboxTypeInbox, mail::kMFMailboxTypeDrafts, mail::kMFMailboxTypeSent,
                         mail::kMFMailboxTypeTrash, mail::kMFMailboxTypeArchive, mail::kMFMailboxTypeJunk})
            listing.setSpecialMailbox(type, account->mailboxUidOfTypeCreateIfNeeded(type, false));
    }
    return listing;
}

void MailboxListing::index() {
    std::map<std::string, MFMailboxUidRef, std::less<>> byPath;
    // emplace keeps the first mailbox of a path, so with two of the same path the first becomes
    // the parent of the folders below.
    for (const auto& m : mailboxes_) byPath.emplace(m->path(), m);
    for (const auto& m : mailboxes_) {
        // The nearest listed ancestor; a folder whose parents the server did
        // not list stands under the root.
        MFMailboxUidRef parent = root_;
        std::string_view path = m->path();
        // Cuts the path one component at a time. For "Work/2024/Q1" it tries "Work/2024", then
        // "Work", and stops at the first one listed. A slash at position 0 ends the search, since
        // nothing stands before it.
        for (auto slash = path.rfind('/'); slash != std::string_view::npos && slash > 0; slash = path.rfind('/')) {
            path = path.substr(0, slash);
            auto it = byPath.find(path);
            if (it != byPath.end() && it->second != m) {
                parent = it->second;
                break;
            }
        }
        parents_[m->mailboxID()] = parent;
        // Children collect in listing order, not sorted. The flat array keeps this order, while
        // the tree sorts folders as it inserts them.
        children_[parent->mailboxID()].push_back(m);
    }
}

MFMailboxUidRef MailboxListing::mailboxOfType(int type) const {
    auto it = specials_.find(type);
    return it == specials_.end() ? nullptr : it->second;
}

void MailboxListing::setSpecialMailbox(int type, MFMailboxUidRef mailbox) {
    // Null clears the entry instead of storing it, so a type found in specials_ has a mailbox.
    if (mailbox) specials_[type] = std::move(mailbox);
    else specials_.erase(type);
}

const std::vector<MFMailboxUidRef>& MailboxListing::childrenOf(const MFMailboxUid& mailbox) const {
    // The shared empty list gives the returned reference something to refer to when a mailbox has
    // no children.
    static const std::vector<MFMailboxUidRef> none;
    auto it = children_.find(mailbox.mailboxID());
    return it == children_.end() ? none : it->second;
}

MFMailboxUidRef MailboxListing::parentOf(const MFMailboxUid& mailbox) const {
    // Answers null for the root even if the listing named it among its mailboxes, so that a walk
    // upwards comes to an end.
    if (mailbox.mailboxID() == root_->mailboxID()) return nullptr;
    auto it = parents_.find(mailbox.mailboxID());
    return it == parents_.end() ? nullptr : it->second;
}

// Counts the listed ancestors below the root: with "A", "A/B" and "A/B/C" all listed, the levels
// are 0, 1 and 2. A mailbox without a known parent is at 0.
int MailboxListing::levelOf(const MFMailboxUid& mailbox) const {
    auto ancestor = parentOf(mailbox);
    if (!ancestor) return 0;
    int level = 0;
    while (ancestor->type() != kMailboxTypeRoot) {
        auto next = parentOf(*ancestor);
        // Ends the walk when the topmost mailbox is not of the root type, as it has no parent to
        // go on to.
        if (!next) break;
        ancestor = next;
        ++level;
    }
    return level;
}

// ---- Orderings ----

namespace {

bool isNotes(const MFMailboxUid& m) { return m.name() == kNotesMailboxName; }

// Drafts, sent and trash of the local account stay out when locals are excluded.
MFMailboxUidRef localFiltered(const MailboxListing& listing, const MailboxSortingOptions& options, int type) {
    auto m = listing.mailboxOfType(type);
    if (!m || options.includeLocals) return m;
    // When the local account is not known, the mailbox is left out rather than shown.
    if (!listing.localAccountIdentifier()) return nullptr;
    return listing.belongsToLocalAccount(*m) ? nullptr : m;
}

void addGenericChildren(const MailboxListing& listing, MailboxHierarchyTree& tree, const MailboxHierarchyNodeRef& node,
                        bool hideNotes) {
    for (const auto& child : listing.childrenOf(*node->mailbox())) {
        // Typed mailboxes are skipped along with their subfolders, because addSpecial puts them at
        // the top level with the folders beneath them; taking them here as well would show them
        // twice.
        if (child->type() != mail::kMFMailboxTypeOrdinary) continue;
        if (hideNotes && isNotes(*child)) continue;
        auto added = tree.addChildMailboxForMailboxNode(child, node);
        // Passes false for hideNotes, so only a "Notes" folder directly under the starting node is
        // hidden; one inside another folder is kept.
        if (listing.hasChildren(*child)) addGenericChildren(listing, tree, added, false);
    }
}

void addSpecial(const MailboxListing& listing, MailboxHierarchyTree& tree, const MFMailboxUidRef& mailbox) {
    // Null means the account lacks this mailbox or the options exclude it. Its subfolders are then
    // not added either.
    if (!mailbox) return;
    auto node = tree.addChildMailboxForMailboxNode(mailbox, tree.rootMailboxNode());
    if (listing.hasChildren(*mailbox)) addGenericChildren(listing, tree, node, false);
}

// The array counterpart of addGenericChildren, with the same skipping rules: each folder is
// followed directly by its own descendants, in listing order.
void putRootedAt(const MailboxListing& listing, const MFMailboxUid& mailbox, std::vector<MFMailboxUidRef>& out,
                 bool hideNotes) {
    for (const auto& child : listing.childrenOf(mailbox)) {
        if (child->type() != mail::kMFMailboxTypeOrdinary) continue;
        if (hideNotes && isNotes(*child)) continue;
        out.push_back(child);
        putRootedAt(listing, *child, out, false);
    }
}

void addSpecialToArray(const MailboxListing& listing, const MFMailboxUidRef& mailbox, std::vector<MFMailboxUidRef>& out) {
    if (!mailbox) return;
    out.push_back(mailbox);
    putRootedAt(listing, *mailbox, out, false);
}

MFMailboxUidRef shownInbox(const MailboxListing& listing, const MailboxSortingOptions& options) {
    auto inbox = listing.mailboxOfType(mail::kMFMailboxTypeInbox);
    // An inbox with subfolders is shown even when it should be hidden, because those folders hang
    // only under it and would disappear with it.
    if (inbox && options.hideInbox && !listing.hasChildren(*inbox)) return nullptr;
    return inbox;
}

} // namespace

MailboxHierarchyTreeRef mailboxTreeOfListing(const MailboxListing& listing, const MailboxSortingOptions& options,
                                             const MFMailboxUidRef& outbox) {
    auto tree = MailboxHierarchyTree::initWithRootMailbox(listing.rootMailbox());
    // The sequence of these calls is the order on screen, since the tree keeps typed mailboxes as
    // they arrive. A null outbox adds nothing.
    addSpecial(listing, *tree, shownInbox(listing, options));
    addSpecial(listing, *tree, localFiltered(listing, options, mail::kMFMailboxTypeDrafts));
    addSpecial(listing, *tree, outbox);
    addSpecial(listing, *tree, localFiltered(listing, options, mail::kMFMailboxTypeSent));
    addSpecial(listing, *tree, listing.mailboxOfType(mail::kMFMailboxTypeJunk));
    addSpecial(listing, *tree, localFiltered(listing, options, mail::kMFMailboxTypeTrash));
    addSpecial(listing, *tree, listing.mailboxOfType(mail::kMFMailboxTypeArchive));
    addGenericChildren(listing, *tree, tree->rootMailboxNode(), options.hideNotes);
    return tree;
}

// Differs from the tree in more than shape: it has no outbox, puts junk after archive and trash,
// and leaves folders in listing order.
std::vector<MFMailboxUidRef> mailboxArrayOfListing(const MailboxListing& listing, const MailboxSortingOptions& options) {
    std::vector<MFMailboxUidRef> out;
    addSpecialToArray(listing, shownInbox(listing, options), out);
    addSpecialToArray(listing, localFiltered(listing, options, mail::kMFMailboxTypeDrafts), out);
    addSpecialToArray(listing, localFiltered(listing, options, mail::kMFMailboxTypeSent), out);
    addSpecialToArray(listing, localFiltered(listing, options, mail::kMFMailboxTypeTrash), out);
    addSpecialToArray(listing, listing.mailboxOfType(mail::kMFMailboxTypeArchive), out);
    addSpecialToArray(listing, listing.mailboxOfType(mail::kMFMailboxTypeJunk), out);
    putRootedAt(listing, *listing.rootMailbox(), out, options.hideNotes);
    return out;
}

MailboxHierarchyTreeRef genericMailboxTreeOfListing(const MailboxListing& listing, bool hideNotes) {
    auto tree = MailboxHierarchyTree::initWithRootMailbox(listing.rootMailbox());
    addGenericChildren(listing, *tree, tree->rootMailboxNode(), hideNotes);
    return tree;
}

namespace {

MailboxSortingOptions optionsFor(const mail::MailAccountRef& account, bool includeLocals,
                                 const std::shared_ptr<MailboxUtilsClient>& client) {
    MailboxSortingOptions options;
    options.includeLocals = includeLocals;
    if (client) {
        // Without a client nothing is asked, and both hide options keep their defaults.
        options.hideInbox = client->shouldHideInbox();
        options.hideNotes = client->shouldHideNotesForAccount(account);
    }
    return options;
}

void queueOutboxCheck(const mail::MailAccountRef& account, const std::shared_ptr<MailboxUtilsClient>& client) {
    auto invocation = mail::MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        [account, client] { loadOutboxForAccount(account, client); }, account, "LoadOutboxTask", 15, true);
    mail::MFInvocationQueue::sharedInvocationQueue()->addInvocation(invocation);
}

} // namespace

void loadOutboxForAccount(const mail::MailAccountRef& account, const std::shared_ptr<MailboxUtilsClient>& client) {
    if (!account || !client) return;
    auto outbox = mail::MailAccount::outboxMailboxUid();
    if (!outbox) return;
    auto local = mail::LocalAccount::localAccount();
    auto library = local ? local->library() : nullptr;
    // The engine keeps no sending account per queued message; a non-empty
    // outbox is taken as holding this account's mail.
    if (!library || library->nonDeletedCountForMailbox(*outbox) == 0) return;
    client->shouldReloadMailboxesWithOutbox(outbox);
}

MailboxHierarchyTreeRef treeOfAllMailboxUidsSortedWithSpecialsAtTopIncludingLocalsClientOutbox(
    const mail::MailAccountRef& account, bool includeLocals, const std::shared_ptr<MailboxUtilsClient>& client,
    const MFMailboxUidRef& outbox) {
    // The check is queued only while the outbox is not known. A client that reloads with the
    // outbox it was handed passes it in here and does not set off another check.
    if (!outbox && client && includeLocals) queueOutboxCheck(account, client);
    auto options = optionsFor(account, includeLocals, client);
    return mailboxTreeOfListing(MailboxListing::forAccount(account), options, outbox);
}

std::vector<MFMailboxUidRef> allMailboxUidsSortedWithSpecialsAtTopIncludingLocalsClient(
    const mail::MailAccountRef& account, bool includeLocals, const std::shared_ptr<MailboxUtilsClient>& client) {
    // There is no outbox parameter here, so each call with a client and locals queues a check. The
    // array itself does not contain the outbox; only the client hears of it.
    if (client && includeLocals) queueOutboxCheck(account, client);
    auto options = optionsFor(account, includeLocals, client);
    return mailboxArrayOfListing(MailboxListing::forAccount(account), options);
}

MailboxHierarchyTreeRef treeOfAllGenericMailboxes(const mail::MailAccountRef& account) {
    // The engine syncs no notes, so the top-level "Notes" folder is listed.
    return genericMailboxTreeOfListing(MailboxListing::forAccount(account), false);
}

// ---- Utilities ----

const char* mailboxIconFileNameForType(int type) {
    static constexpr const char* kFiles[8] = {"mailbox.png",  "JunkMbox.png",   "ArchiveMbox.png", "trashmbox.png",
                                              "sentmbox.png", "draftsmbox.png", "inmbox.png",      "inmbox.png"};
    // The type is the index: 3 gives "trashmbox.png". Type 0 and values outside 1 to 7, such as -1
    // or 9, take entry 0, so the table is not read out of bounds. A new type needs a longer table
    // and a new upper limit in both of these functions.
    return kFiles[type >= 1 && type <= 7 ? type : 0];
}

const char* shorcutIconNameForMailboxType(int type) {
    static constexpr const char* kNames[8] = {"MFInboxFavoriteIcon",  "MFInboxFavoriteIcon", "MFArchiveFavoriteIcon",
                                              "MFTrashFavoriteIcon",  "MFSentFavoriteIcon",  "MFDraftsFavoriteIcon",
                                              "MFInboxFavoriteIcon",  "MFUnifiedInboxFavoriteIcon"};
    return kNames[type >= 1 && type <= 7 ? type : 0];
}

const char* tinyDisplayIconPrefixForMailboxType(int type) {
    return type == mail::kMFMailboxTypeSent ? "MFSentFolderIcon" : "MFFolderIcon";
}

namespace {
bool endsWith(const std::string& text, const std::string& suffix) {
    // An empty suffix would match every name, so it counts as no match. The size test must precede
    // the subtraction, which would wrap around for a name shorter than the suffix.
    return !suffix.empty() && text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

std::string foundInDescriptionIncludingAccount(const MFMailboxUid& mailbox, bool includeAccount,
                                               const std::string& accountDisplayName) {
    const std::string name = mailbox.displayName();
    bool shortForm = false;
    for (const char* key : {"MAILBOX_SUFFIX", "BOX_SUFFIX", "FOLDER_SUFFIX"}) {
        auto suffix = MFLocalizedString(key);
        // A lookup that gives back the key itself is treated as a missing translation and is not
        // compared. One matching suffix is enough for the short form.
        if (suffix != key && endsWith(name, suffix)) shortForm = true;
    }
    int type = mailbox.type();
    // The account is named only for the listed types, and only when its name is not empty;
    // otherwise the format without an account is used.
    bool withAccount = includeAccount && !accountDisplayName.empty() &&
                       (type == 2 || type == 3 || type == 4 || type == 5 || type == 7);
    std::string key = "FOUND_IN_MAILBOX_FORMAT";
    // The parts are appended in this order, and the string table must have a key for each
    // combination. With account and short form the key is
    // "FOUND_IN_MAILBOX_FORMAT_WITH_ACCOUNT_SHORT".
    if (withAccount) key += "_WITH_ACCOUNT";
    if (shortForm) key += "_SHORT";
    auto format = MFLocalizedString(key);
    // The account comes first in the arguments, so the mailbox name is the second value in the
    // account formats and the only one in the others.
    return withAccount ? MFFormatLocalized(format, {accountDisplayName, name}) : MFFormatLocalized(format, {name});
}

} // namespace tessel::quillon
