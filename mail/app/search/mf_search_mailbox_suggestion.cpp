/*
 * Holds the mailboxes behind one suggestion, derives its texts from the first of them, and stores
 * them as URL strings that are looked up again among the active accounts when decoded. One
 * non-recursive mutex guards both the mailbox list and the cached subtitle, so methods take a copy
 * through mailboxes() before they lock for anything else.
 */
#include "mail/app/search/mf_search_mailbox_suggestion.h"

#include "mail/app/list/mf_search_log.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/mf_search_suggestion_coding.h"

namespace tessel::quillon {

namespace {

// Written by encodeWithCoder and read by initWithCoder; data stored under another key does not
// decode.
constexpr const char* kMailboxURLsKey = "MailboxURLs";

prim::Ref<prim::Value> mailboxWithCoder(const prim::Dictionary& coder) {
    return MFSearchSuggestionCodingValue::make(MFSearchMailboxSuggestion::initWithCoder(coder));
}

gnd::GndClassList mailboxMembers() { return {&gnd::GndArrayClass()}; }

} // namespace

std::vector<mail::MailAccountRef> search_nonLocalAccounts() {
    std::vector<mail::MailAccountRef> out;
    for (const auto& account : mail::MailAccount::mailAccounts())
        if (account && account->isActive() && !account->isLocalAccount()) out.push_back(account);
    return out;
}

// ---- Suggestion ------------------------------------------------------------------

MFSearchMailboxSuggestionRef MFSearchMailboxSuggestion::suggestionForMailboxes(
    std::vector<mail::MFMailboxUidRef> mailboxes) {
    return std::make_shared<MFSearchMailboxSuggestion>(std::move(mailboxes));
}

std::vector<mail::MFMailboxUidRef> MFSearchMailboxSuggestion::mailboxes() const {
    std::lock_guard guard(mutex_);
    return mailboxes_;
}

void MFSearchMailboxSuggestion::setMailboxes(std::vector<mail::MFMailboxUidRef> mailboxes) {
    std::lock_guard guard(mutex_);
    mailboxes_ = std::move(mailboxes);
}

std::string MFSearchMailboxSuggestion::title() const {
    // Works on a copy, so the mutex is already free while the log and the mailbox are called.
    auto list = mailboxes();
    if (list.size() > 1)
        MFSearchSuggestionsLog().error(
            "Title does not support multiple mailboxes - only the first mailbox title will be included");
    return list.empty() || !list.front() ? "" : list.front()->displayName();
}

std::string MFSearchMailboxSuggestion::subtitle() const {
    // The copy has to be taken before the guard below: mailboxes() locks the same mutex, and
    // calling it with the guard held would deadlock.
    auto list = mailboxes();
    if (list.size() > 1)
        MFSearchSuggestionsLog().error(
            "Subtitle does not support multiple mailboxes - only the first mailbox subtitle will be included");
    std::lock_guard guard(mutex_);
    if (subtitle_) return *subtitle_;
    std::vector<std::string> parts;
    if (!list.empty() && list.front()) {
        const auto& mailbox = *list.front();
        auto account = mail::MailAccount::accountWithUniqueId(mailbox.accountIdentifier());
        // The account's name only helps to tell accounts apart, so with a single non-local account
        // the subtitle starts at the outermost ancestor.
        if (account && search_nonLocalAccounts().size() > 1) parts.push_back(account->displayName());
        // The ancestors are the prefixes of the mailbox's path; each is named
        // as its own mailbox when the account still has it.
        const std::string& path = mailbox.path();
        // For "Work/2023/Reports" the slashes at 4 and 9 give the ancestor paths "Work" and
        // "Work/2023", named "Work" and "2023" unless the account knows a display name for them.
        // "Reports" has no slash after it and is left out, as it is the title's part.
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            const std::string ancestorPath = path.substr(0, slash);
            const size_t start = ancestorPath.rfind('/');
            std::string name = start == std::string::npos ? ancestorPath : ancestorPath.substr(start + 1);
            if (account)
                if (auto ancestor = account->mailboxUidForPath(ancestorPath)) name = ancestor->displayName();
            if (!name.empty()) parts.push_back(name);
        }
    }
    const std::string separator = MFLocalizedString("SEARCH_MAILBOX_SEPARATOR");
    std::string out;
    // The separator goes before every part but the first, so a single part stands alone and no
    // parts give an empty string.
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
    // An empty subtitle is remembered as well, because the optional then holds a value.
    subtitle_ = out;
    return out;
}

MFSearchSuggestionCategoryRef MFSearchMailboxSuggestion::category() const {
    return MFSearchSuggestionCategory::mailboxCategory();
}

const gnd::GndCodingClass& MFSearchMailboxSuggestion::secureCodingClass() {
    static const gnd::GndCodingClass c{"MFSearchMailboxSuggestion", &mailboxWithCoder, &mailboxMembers};
    return c;
}

void MFSearchMailboxSuggestion::encodeWithCoder(prim::Dictionary& coder) const {
    auto urls = prim::Array::make();
    // Null mailboxes are skipped; if no URL remains, the stored array is empty and initWithCoder
    // answers nullptr for it.
    for (const auto& m : mailboxes())
        if (m) urls->append(m->URLString());
    coder.set(kMailboxURLsKey, urls);
}

MFSearchMailboxSuggestionRef MFSearchMailboxSuggestion::initWithCoder(const prim::Dictionary& coder) {
    auto urls = coder.getArray(kMailboxURLsKey);
    if (!urls || urls->empty()) return nullptr;
    std::vector<mail::MFMailboxUidRef> mailboxes;
    for (size_t i = 0; i < urls->size(); ++i) {
        auto url = urls->get<prim::String>(i);
        if (!url) continue;
        // Only the stored array itself must be non-empty. When none of its URLs leads to a
        // mailbox, the result is a suggestion without mailboxes, whose title is empty.
        if (auto m = mail::MailAccount::mailboxUidFromActiveAccountsForURL(url->value())) mailboxes.push_back(m);
    }
    return suggestionForMailboxes(std::move(mailboxes));
}

} // namespace tessel::quillon
