// Relationship annotation of list rows: the conversation strategy marks
// replies and forwards, the plain one resets a reused cell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/app/model/mf_relationship_annotation_strategy.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {
namespace {

// Records what a strategy writes; a setter that is not called leaves its field at the start value.
struct Cell final : MFRelationshipAnnotatedCell {
    bool annotate = false;
    int64_t relation = -1;
    void setShouldAnnotateReplyOrForward(bool a) override { annotate = a; }
    void setAnnotatedRelationshipType(int64_t r) override { relation = r; }
};

// The blank line ends the header block. An empty subject still produces a Subject line, with
// nothing after the space.
mail::MFMailMessageRef messageWithSubject(const std::string& subject) {
    std::string text = "From: a@x.org\r\nSubject: " + subject + "\r\n\r\nbody\r\n";
    return mail::MFMailMessage::messageWithRFC822Data({text.begin(), text.end()});
}

// The prefix is matched without regard to case and needs its colon but no space after it:
// "RE:Lunch" is a reply, while "Rex: Lunch" is neither.
TEST(AnnotationStrategyTest, ConversationRowsShowRepliesAndForwardsAndPlainListsReset) {
    struct Case {
        const char* subject;
        int64_t relation;
    };
    const Case cases[] = {
        {"Lunch", kMFMessageRelationNone}, {"Re: Lunch", kMFMessageRelationReply},
        {"RE:Lunch", kMFMessageRelationReply}, {"Fwd: Lunch", kMFMessageRelationForward},
        {"fw: Lunch", kMFMessageRelationForward}, {"Rex: Lunch", kMFMessageRelationNone},
        {"", kMFMessageRelationNone},
    };
    auto conversation = MFRelationshipAnnotationStrategy::relationshipAnnotationStrategyWithAnalysis(
        std::make_shared<MFSubjectRelationshipAnalysis>());
    auto plain = MFRelationshipAnnotationStrategy::noAnnotationStrategy();
    for (const auto& c : cases) {
        auto message = messageWithSubject(c.subject);
        // The message is dereferenced below, so a null one must end the test here.
        ASSERT_TRUE(message) << c.subject;
        // A new cell for each subject keeps the marks of one row from hiding a missing call in the
        // next.
        Cell cell;
        conversation->annotateCellForMessage(cell, *message);
        EXPECT_TRUE(cell.annotate);
        EXPECT_EQ(cell.relation, c.relation) << c.subject;
        // The same cell reused in an ordinary list.
        plain->annotateCellForMessage(cell, *message);
        // The cell still holds the conversation's values at this point, so the plain strategy has
        // to write both fields.
        EXPECT_FALSE(cell.annotate);
        EXPECT_EQ(cell.relation, kMFMessageRelationNone);
    }
}

} // namespace
} // namespace tessel::quillon
