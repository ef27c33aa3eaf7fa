// Checks the messages a server search returns against the search's full
// criterion (the server was asked the server form of it): an index check
// when the criterion holds an index-search leaf, and a header-level check
// when every leaf can be decided from a message's header data.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class SearchResultsVerifier {
public:
    // Criterion types the verifier reads (the application's codes).
    static constexpr int kHeaderType = 1;
    static constexpr int kAnyRecipientType = 9;
    static constexpr int kHeaderCheckableType10 = 10;
    static constexpr int kDateReceivedType = 11;
    static constexpr int kMailboxType = 22;
    static constexpr int kMessageFlagType = 26;
    static constexpr int kIndexSearchType = 32;
    static constexpr int kSenderType = 34;
    static constexpr int kToRecipientType = 38;
    static constexpr int kCcRecipientType = 39;
    // Messages flag bit 33: the message is known to the index, so the index
    // search has decided it already.
    static constexpr uint64_t kIndexedMessageFlag = 1ULL << 33;

    explicit SearchResultsVerifier(mail::MFMessageCriterionRef criterion);

    const mail::MFMessageCriterionRef& criterion() const { return criterion_; }
    bool verifySkeletonMessage() const { return verifySkeletonMessage_; }
    bool verifyIndexedBySeekwell() const { return verifyIndexedBySeekwell_; }

    // The messages that pass both checks, in order; the given array itself
    // (moved through, never copied) when neither check applies.
    std::vector<mail::MFLibraryMessageRef> filterRemoteSearchResults(std::vector<mail::MFLibraryMessageRef> messages) const;
    std::string description() const;

    // Walks the tree: a leaf answers the block; an and-compound, or any
    // compound in mode 1, answers YES when every child does; an or-compound
    // in mode 0 when any child does.
    static bool _walkCriterionModeWithBlock(const mail::MFMessageCriterion& criterion, int mode,
                                           const std::function<bool(const mail::MFMessageCriterion&)>& block);
    static bool _containsSeekwellCriterion(const mail::MFMessageCriterion& criterion);
    static bool isHeaderCheckable(const mail::MFMessageCriterion& leaf);

private:
    bool _passesSkeletonVerification(const mail::MFLibraryMessage& message) const;
    bool _passesSeekwellVerification(const mail::MFLibraryMessage& message) const;

    mail::MFMessageCriterionRef criterion_;
    bool verifySkeletonMessage_ = false;
    bool verifyIndexedBySeekwell_ = false;
};

} // namespace tessel::quillon
