// How the rows of a conversation's list say what each message is to the
// others (a reply, a forward). The list screen picks a strategy once and
// applies it to every cell it configures: none for ordinary lists, the
// conversation strategy over the conversation's analysis otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

// Relations a message of a conversation has to the earlier ones.
enum MFMessageRelation : int64_t {
    kMFMessageRelationNone = 0,
    kMFMessageRelationReply = 1,
    kMFMessageRelationForward = 2,
};

// What the list cell offers the strategies.
class MFRelationshipAnnotatedCell {
public:
    virtual ~MFRelationshipAnnotatedCell() = default;
    virtual void setShouldAnnotateReplyOrForward(bool annotate) = 0;
    virtual void setAnnotatedRelationshipType(int64_t relation) = 0;
};

// The relationship analysis of one conversation's messages.
class MFConversationRelationshipAnalysis {
public:
    virtual ~MFConversationRelationshipAnalysis() = default;
    virtual int64_t relationOfMessage(const mail::MFMailMessage& message) const = 0;
};

// The least analysis there is without the platform's analyzer: a reply or
// forward prefix of the subject ("Re:", "Fwd:", "Fw:", any case).
class MFSubjectRelationshipAnalysis final : public MFConversationRelationshipAnalysis {
public:
    int64_t relationOfMessage(const mail::MFMailMessage& message) const override;
    static int64_t relationOfSubject(std::string_view subject);
};

class MFRelationshipAnnotationStrategy {
public:
    virtual ~MFRelationshipAnnotationStrategy() = default;
    virtual void annotateCellForMessage(MFRelationshipAnnotatedCell& cell, const mail::MFMailMessage& message) const = 0;

    static std::shared_ptr<MFRelationshipAnnotationStrategy> noAnnotationStrategy();
    static std::shared_ptr<MFRelationshipAnnotationStrategy> relationshipAnnotationStrategyWithAnalysis(
        std::shared_ptr<const MFConversationRelationshipAnalysis> analysis);
};

} // namespace tessel::quillon
