#include "mail/app/model/mf_relationship_annotation_strategy.h"

#include <cctype>

namespace tessel::quillon {

namespace {

class NoRelationshipAnnotationStrategy final : public MFRelationshipAnnotationStrategy {
public:
    void annotateCellForMessage(MFRelationshipAnnotatedCell& cell, const mail::MFMailMessage&) const override {
        // A reused cell forgets what a conversation list set on it.
        cell.setShouldAnnotateReplyOrForward(false);
        cell.setAnnotatedRelationshipType(kMFMessageRelationNone);
    }
};

class ConversationAnnotationStrategy final : public MFRelationshipAnnotationStrategy {
public:
    explicit ConversationAnnotationStrategy(std::shared_ptr<const MFConversationRelationshipAnalysis> analysis)
        : analysis_(std::move(analysis)) {}
    void annotateCellForMessage(MFRelationshipAnnotatedCell& cell, const mail::MFMailMessage& message) const override {
        cell.setShouldAnnotateReplyOrForward(true);
        cell.setAnnotatedRelationshipType(analysis_ ? analysis_->relationOfMessage(message) : kMFMessageRelationNone);
    }

private:
    std::shared_ptr<const MFConversationRelationshipAnalysis> analysis_;
};

bool startsWithWord(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
    return true;
}

} // namespace

int64_t MFSubjectRelationshipAnalysis::relationOfSubject(std::string_view subject) {
    while (!subject.empty() && std::isspace(static_cast<unsigned char>(subject.front()))) subject.remove_prefix(1);
    if (startsWithWord(subject, "re:")) return kMFMessageRelationReply;
    if (startsWithWord(subject, "fwd:") || startsWithWord(subject, "fw:")) return kMFMessageRelationForward;
    return kMFMessageRelationNone;
}

int64_t MFSubjectRelationshipAnalysis::relationOfMessage(const mail::MFMailMessage& message) const {
    return relationOfSubject(message.subject());
}

std::shared_ptr<MFRelationshipAnnotationStrategy> MFRelationshipAnnotationStrategy::noAnnotationStrategy() {
    return std::make_shared<NoRelationshipAnnotationStrategy>();
}

std::shared_ptr<MFRelationshipAnnotationStrategy> MFRelationshipAnnotationStrategy::relationshipAnnotationStrategyWithAnalysis(
    std::shared_ptr<const MFConversationRelationshipAnalysis> analysis) {
    return std::make_shared<ConversationAnnotationStrategy>(std::move(analysis));
}

} // namespace tessel::quillon
