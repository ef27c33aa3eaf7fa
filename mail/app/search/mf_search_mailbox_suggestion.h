// A mailbox suggestion: picked, it limits the search to its mailboxes
// (scope "mailbox") or searches the mailbox's name in the message text
// (scope "content").
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/search/mf_search_atom_suggestion.h"
#include "platform/mailengine/mf_account.h"

namespace tessel::quillon {

// The active accounts other than the local one, in the accounts' order.
std::vector<mail::MailAccountRef> search_nonLocalAccounts();

class MFSearchMailboxSuggestion;
using MFSearchMailboxSuggestionRef = std::shared_ptr<MFSearchMailboxSuggestion>;

class MFSearchMailboxSuggestion : public MFSearchAtomSuggestion {
public:
    static MFSearchMailboxSuggestionRef suggestionForMailboxes(std::vector<mail::MFMailboxUidRef> mailboxes);
    explicit MFSearchMailboxSuggestion(std::vector<mail::MFMailboxUidRef> mailboxes)
        : mailboxes_(std::move(mailboxes)) {}

    std::vector<mail::MFMailboxUidRef> mailboxes() const;
    void setMailboxes(std::vector<mail::MFMailboxUidRef> mailboxes);

    // The first mailbox's display name; empty without mailboxes.
    std::string title() const override;
    // The first mailbox's ancestors below its account's root, outermost
    // first, after the account's name when there is more than one account;
    // built once.
    std::string subtitle() const override;
    std::string contactIdentifier() const override { return ""; }
    MFSearchSuggestionCategoryRef category() const override;

    // "MailboxURLs": the mailboxes' URL strings, in order. A stored list
    // that is missing or empty does not decode; URLs of mailboxes that no
    // longer exist are dropped.
    static const gnd::GndCodingClass& secureCodingClass();
    const gnd::GndCodingClass& codingClass() const override { return secureCodingClass(); }
    void encodeWithCoder(prim::Dictionary& coder) const override;
    static MFSearchMailboxSuggestionRef initWithCoder(const prim::Dictionary& coder);

    const char* className() const override { return "MFSearchMailboxSuggestion"; }

private:
    mutable std::mutex mutex_;
    mutable std::optional<std::string> subtitle_;
    std::vector<mail::MFMailboxUidRef> mailboxes_;
};

} // namespace tessel::quillon
