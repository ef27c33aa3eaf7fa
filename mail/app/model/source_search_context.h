// The option record of one mail search: what to look for, where, which
// halves run (library, server) and how the server half behaves. Clients
// fill a MutableSourceSearchContext and hand it over; everything
// downstream keeps frozen copies (copy() of an immutable context is the
// context itself).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class SourceSearchContext;
class MutableSourceSearchContext;
using SourceSearchContextRef = std::shared_ptr<const SourceSearchContext>;
using MutableSourceSearchContextRef = std::shared_ptr<MutableSourceSearchContext>;

class SourceSearchContext : public std::enable_shared_from_this<SourceSearchContext> {
public:
    SourceSearchContext() = default;
    virtual ~SourceSearchContext() = default;

    // The typed text; "" when absent (hasSearchText tells them apart).
    const std::string& searchText() const;
    bool hasSearchText() const { return searchText_.has_value(); }
    // Terms the list highlights; none when absent.
    const std::optional<std::vector<std::string>>& searchTerms() const { return searchTerms_; }
    const mail::MFMessageCriterionRef& criterion() const { return criterion_; }
    // Asked by the server search before a further mailbox, once one of the
    // account's mailboxes produced a result; YES stops the search early.
    const std::function<bool()>& shouldStopSearching() const { return shouldStopSearching_; }
    bool shouldSearchAllMail() const { return shouldSearchAllMail_; }
    bool shouldSkipLocalSearch() const { return shouldSkipLocalSearch_; }
    bool shouldSkipRemoteSearch() const { return shouldSkipRemoteSearch_; }
    bool shouldSuppressErrors() const { return shouldSuppressErrors_; }
    // Seconds; 0 or less: no time-out.
    double timeoutDelay() const { return timeoutDelay_; }
    // Mailboxes the user is looking at; none when absent.
    const std::optional<std::vector<mail::MFMailboxUidRef>>& currentMailboxes() const { return currentMailboxes_; }
    // Where a continued server search resumes: the previous page's continue
    // offset, a date (seconds since 1970), not a count. Absent: the start.
    const std::optional<int64_t>& offset() const { return offset_; }

    // The mailboxes and conversations the criterion names; absent without
    // a criterion.
    std::optional<std::vector<mail::MFMailboxUidRef>> referencedMailboxes() const;
    std::optional<std::set<int64_t>> referencedConversations() const;

    // An immutable context answers itself; any other a new immutable copy.
    SourceSearchContextRef copy() const;
    std::shared_ptr<MutableSourceSearchContext> mutableCopy() const;

    // `other` must be of this context's class or a subclass of it, with the
    // same all-mail flag and equal terms, text and criterion (an absent
    // value on either side is unequal). Nothing else takes part.
    bool isEqual(const SourceSearchContext& other) const;
    size_t hash() const;
    std::string description() const;
    virtual std::string className() const { return "SourceSearchContext"; }

protected:
    // Whether `other` is an instance of this object's class or of a subclass.
    virtual bool acceptsAsSameKind(const SourceSearchContext& other) const { (void)other; return true; }
    void copyFieldsFrom(const SourceSearchContext& other);

    std::optional<std::string> searchText_;
    std::optional<std::vector<std::string>> searchTerms_;
    mail::MFMessageCriterionRef criterion_;
    std::function<bool()> shouldStopSearching_;
    bool shouldSearchAllMail_ = false;
    bool shouldSkipLocalSearch_ = false;
    bool shouldSkipRemoteSearch_ = false;
    bool shouldSuppressErrors_ = false;
    double timeoutDelay_ = 0.0;
    std::optional<std::vector<mail::MFMailboxUidRef>> currentMailboxes_;
    std::optional<int64_t> offset_;
};

class MutableSourceSearchContext : public SourceSearchContext {
public:
    std::string className() const override { return "MutableSourceSearchContext"; }

    void setSearchText(std::optional<std::string> text) { searchText_ = std::move(text); }
    void setSearchTerms(std::optional<std::vector<std::string>> terms) { searchTerms_ = std::move(terms); }
    void setCriterion(mail::MFMessageCriterionRef criterion) { criterion_ = std::move(criterion); }
    void setShouldStopSearching(std::function<bool()> block) { shouldStopSearching_ = std::move(block); }
    void setShouldSearchAllMail(bool v) { shouldSearchAllMail_ = v; }
    void setShouldSkipLocalSearch(bool v) { shouldSkipLocalSearch_ = v; }
    void setShouldSkipRemoteSearch(bool v) { shouldSkipRemoteSearch_ = v; }
    void setShouldSuppressErrors(bool v) { shouldSuppressErrors_ = v; }
    void setTimeoutDelay(double seconds) { timeoutDelay_ = seconds; }
    void setCurrentMailboxes(std::optional<std::vector<mail::MFMailboxUidRef>> mailboxes) {
        currentMailboxes_ = std::move(mailboxes);
    }
    void setOffset(std::optional<int64_t> offset) { offset_ = offset; }

protected:
    bool acceptsAsSameKind(const SourceSearchContext& other) const override {
        return dynamic_cast<const MutableSourceSearchContext*>(&other) != nullptr;
    }
};

} // namespace tessel::quillon
