// MailAccount's mailbox cache: the listings of the account's mailboxes as
// last seen, and the extra attributes kept for each.
#include <functional>
#include <system_error>

#include "platform/base/paths.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/texts.h"

namespace tessel::mail {

namespace {

// Listings nest as mailboxes do; deeper ones come only from a damaged file.
constexpr int kMaxListingDepth = 64;

using EntryVisitor = std::function<void(const std::string& path, const prim::Ref<prim::Dictionary>& entry)>;

void walkListings(const prim::Ref<prim::Array>& listings, const std::string& parentPath, int depth, const EntryVisitor& visit) {
    if (!listings || depth >= kMaxListingDepth) return;
    for (size_t i = 0; i < listings->size(); ++i) {
        auto entry = listings->get<prim::Dictionary>(i);
        auto name = entry ? entry->getString(MailboxNameKey) : std::nullopt;
        if (!name || name->empty() || name->find('/') != std::string::npos) continue;
        const std::string path = parentPath.empty() ? *name : parentPath + "/" + *name;
        visit(path, entry);
        walkListings(entry->getArray(MailboxChildrenKey), path, depth + 1, visit);
    }
}

std::vector<std::string> stringsOf(const prim::Ref<prim::Array>& array) {
    std::vector<std::string> out;
    if (!array) return out;
    for (size_t i = 0; i < array->size(); ++i)
        if (auto s = array->get<prim::String>(i)) out.push_back(s->value());
    return out;
}

// The entry of `path` in the listings, made (with the parents it needs)
// when absent.
prim::Ref<prim::Dictionary> entryForPath(const prim::Ref<prim::Array>& listings, const std::string& path) {
    prim::Ref<prim::Array> level = listings;
    prim::Ref<prim::Dictionary> entry;
    size_t begin = 0;
    while (begin <= path.size()) {
        const size_t end = path.find('/', begin);
        const std::string name = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        entry = nullptr;
        for (size_t i = 0; i < level->size() && !entry; ++i)
            if (auto candidate = level->get<prim::Dictionary>(i); candidate && candidate->getString(MailboxNameKey) == name)
                entry = candidate;
        if (!entry) {
            entry = prim::Dictionary::make();
            entry->set(MailboxNameKey, name);
            level->append(entry);
        }
        if (end == std::string::npos) break;
        auto children = entry->getArray(MailboxChildrenKey);
        if (!children) {
            children = prim::Array::make();
            entry->set(MailboxChildrenKey, children);
        }
        level = children;
        begin = end + 1;
    }
    return entry;
}

} // namespace

MFMailboxUidRef MailAccount::childOfMailboxWithName(const MFMailboxUid& parent, std::string_view name) const {
    if (name.empty() || name.find('/') != std::string_view::npos || parent.accountIdentifier() != uniqueId()) return nullptr;
    const std::string path = parent.path().empty() ? std::string(name) : parent.path() + "/" + std::string(name);
    return mailboxUidForPath(path);
}

std::filesystem::path MailAccount::mailboxCachePath() const {
    if (!paths::isSafeComponent(uniqueId())) return {};
    return MFMailDirectory() / uniqueId() / ".mboxCache.plist";
}

void MailAccount::loadExtraAttributesLocked() const {
    if (extraAttributes_) return;
    extraAttributes_.emplace();
    const auto path = mailboxCachePath();
    if (path.empty()) return;
    auto read = prim::readPlistFile(path);
    auto cache = read ? prim::cast<prim::Dictionary>(read.value()) : nullptr;
    if (!cache) return;
    walkListings(cache->getArray(MailboxListingKey), "", 0, [this](const std::string& mailboxPath, const prim::Ref<prim::Dictionary>& entry) {
        auto attributes = stringsOf(entry->getArray(MailboxExtraAttributesKey));
        if (!attributes.empty()) (*extraAttributes_)[mailboxPath] = std::move(attributes);
    });
}

std::vector<std::string> MailAccount::extraAttributesOfMailbox(const MFMailboxUid& mailbox) const {
    std::lock_guard guard(mutex_);
    loadExtraAttributesLocked();
    auto found = extraAttributes_->find(mailbox.path());
    return found == extraAttributes_->end() ? std::vector<std::string>{} : found->second;
}

void MailAccount::setExtraAttributesOfMailbox(const MFMailboxUid& mailbox, std::vector<std::string> attributes) {
    if (mailbox.accountIdentifier() != uniqueId() || mailbox.path().empty()) return;
    std::lock_guard guard(mutex_);
    loadExtraAttributesLocked();
    auto& kept = (*extraAttributes_)[mailbox.path()];
    if (kept == attributes) return;
    kept = std::move(attributes);
    mailboxCacheDirty_ = true;
}

bool MailAccount::writeMailboxCacheWithPrejudice(bool prejudice) {
    const auto mailboxes = allMailboxUids();
    std::lock_guard guard(mutex_);
    loadExtraAttributesLocked();
    if (!prejudice && !mailboxCacheDirty_) return true;
    const auto path = mailboxCachePath();
    if (path.empty() || !paths::ensureDirectory(path.parent_path(), 0700)) return false;

    auto read = prim::readPlistFile(path);
    auto old = read ? prim::cast<prim::Dictionary>(read.value()) : nullptr;
    auto cache = old ? prim::deepCopy(old) : prim::Dictionary::make();
    auto listings = cache->getArray(MailboxListingKey);
    if (!listings) {
        listings = prim::Array::make();
        cache->set(MailboxListingKey, listings);
    }
    for (const auto& mailbox : mailboxes) {
        if (mailbox->path().empty()) continue;
        auto entry = entryForPath(listings, mailbox->path());
        auto found = extraAttributes_->find(mailbox->path());
        if (found == extraAttributes_->end() || found->second.empty()) {
            entry->remove(MailboxExtraAttributesKey);
            continue;
        }
        entry->set(MailboxExtraAttributesKey, prim::stringArray(found->second));
    }
    if (!prim::writePlistFile(path, *cache, prim::PlistFormat::Binary, 0600)) return false;
    mailboxCacheDirty_ = false;
    return true;
}

} // namespace tessel::mail
