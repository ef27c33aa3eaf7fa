/*
 * Filters messages found by a server search against the search's criterion, using only what can be
 * checked from header data and message flags. The constructor walks the criterion tree once and
 * derives two flags: whether each leaf is header-checkable, and whether some leaf is an index
 * search. filterRemoteSearchResults then applies the check behind each set flag to one message
 * after another, and hands the list back unchanged when neither is set.
 */
#include "mail/app/search/execution/search_results_verifier.h"

#include <cstdio>
#include <strings.h>

#include "platform/log/log.h"

namespace tessel::quillon {
namespace {

const log::Logger& verifierLog() {
    static const log::Logger logger("com.corvex.mail", "SearchResultsVerifier");
    return logger;
}

bool isLeaf(const mail::MFMessageCriterion& c) { return c.criteria().empty(); }

} // namespace

SearchResultsVerifier::SearchResultsVerifier(mail::MFMessageCriterionRef criterion) : criterion_(std::move(criterion)) {
    if (!criterion_) return;
    // Mode 1 demands that every leaf be checkable, even under an or. With "subject or body", a
    // message failing on subject could still match by its body, so one uncheckable leaf turns the
    // whole header check off.
    verifySkeletonMessage_ = _walkCriterionModeWithBlock(*criterion_, 1, isHeaderCheckable);
    verifyIndexedBySeekwell_ = _containsSeekwellCriterion(*criterion_);
}

bool SearchResultsVerifier::isHeaderCheckable(const mail::MFMessageCriterion& leaf) {
    switch (leaf.criterionType()) {
    case kAnyRecipientType:
    case kHeaderCheckableType10:
    case kDateReceivedType:
    case kMailboxType:
    case kMessageFlagType:
    case kIndexSearchType:
    case kSenderType:
    case kToRecipientType:
    case kCcRecipientType:
        return true;
    case kHeaderType:
        // Case is ignored, so "Subject" counts too; a leaf on another header makes the criterion
        // uncheckable.
        return strcasecmp(leaf.criterionIdentifier().c_str(), "subject") == 0;
    default:
        return false;
    }
}

// Mode 1 treats each compound as an and; mode 0 follows the compound's own and/or. A null child
// fails an and but is skipped in an or. A compound without children is passed to the block as a
// leaf.
bool SearchResultsVerifier::_walkCriterionModeWithBlock(const mail::MFMessageCriterion& criterion, int mode,
                                                        const std::function<bool(const mail::MFMessageCriterion&)>& block) {
    if (isLeaf(criterion)) return block(criterion);
    if (mode == 1 || criterion.allCriteriaMustBeSatisfied()) {
        for (const auto& child : criterion.criteria())
            if (!child || !_walkCriterionModeWithBlock(*child, mode, block)) return false;
        return true;
    }
    for (const auto& child : criterion.criteria())
        if (child && _walkCriterionModeWithBlock(*child, mode, block)) return true;
    return false;
}

bool SearchResultsVerifier::_containsSeekwellCriterion(const mail::MFMessageCriterion& criterion) {
    if (isLeaf(criterion)) return criterion.criterionType() == kIndexSearchType;
    for (const auto& child : criterion.criteria())
        if (child && _containsSeekwellCriterion(*child)) return true;
    return false;
}

bool SearchResultsVerifier::_passesSeekwellVerification(const mail::MFLibraryMessage& message) const {
    return !verifyIndexedBySeekwell_ || (message.messageFlags() & kIndexedMessageFlag) == 0;
}

bool SearchResultsVerifier::_passesSkeletonVerification(const mail::MFLibraryMessage& message) const {
    if (!verifySkeletonMessage_) return true;
    return _walkCriterionModeWithBlock(*criterion_, 0, [&](const mail::MFMessageCriterion& leaf) {
        // The server decided the text; only the header data is checked here.
        if (leaf.criterionType() == kIndexSearchType) return true;
        return leaf.doesMessageSatisfyCriterion(message);
    });
}

std::vector<mail::MFLibraryMessageRef> SearchResultsVerifier::filterRemoteSearchResults(
    std::vector<mail::MFLibraryMessageRef> messages) const {
    // This path also keeps null entries, which the loop below drops uncounted.
    if (!verifySkeletonMessage_ && !verifyIndexedBySeekwell_) return messages;
    std::vector<mail::MFLibraryMessageRef> kept;
    unsigned long seekwellFailed = 0, skeletonFailed = 0;
    for (const auto& message : messages) {
        if (!message) continue;
        // Runs first, so a message failing both checks is counted only here.
        if (!_passesSeekwellVerification(*message)) {
            ++seekwellFailed;
            continue;
        }
        if (!_passesSkeletonVerification(*message)) {
            ++skeletonFailed;
            continue;
        }
        kept.push_back(message);
    }
    verifierLog().info("%s filtered search results: seekwellFailedCount:%lu, skeletonFailedCount:%lu",
                       "#search-results-verifier", seekwellFailed, skeletonFailed);
    return kept;
}

std::string SearchResultsVerifier::description() const {
    char head[64];
    std::snprintf(head, sizeof head, "<SearchResultsVerifier: %p>", static_cast<const void*>(this));
    return std::string(head) + " verifySkeletonMessage:" + (verifySkeletonMessage_ ? "YES" : "NO") +
           ", verifyIndexedBySeekwell:" + (verifyIndexedBySeekwell_ ? "YES" : "NO");
}

} // namespace tessel::quillon
