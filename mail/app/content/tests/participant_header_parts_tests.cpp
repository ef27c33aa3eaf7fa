// The hook through which a message's participant header takes its parts
// from the conversation area: empty parts while nothing is installed, the
// installed maker's (with the store and the tap rule asked for) once one is.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mail/app/content/mf_conversation_item_header_parts.h"
#include "mail/app/content/mf_message_view_controller.h"
#include "mail/app/conversation/mf_participant_header_parts.h"
#include "platform/cardfile/cardfile.h"

namespace tessel::quillon {
namespace {

std::shared_ptr<contacts::CNContactStore> newStore() {
    return std::make_shared<contacts::CNContactStore>(cardfile::CrdCardfileCreateWithOptions(0));
}

class ParticipantHeaderPartsHook : public ::testing::Test {
protected:
    // The test program's start installed the conversation area's maker; each
    // case starts from none and puts it back.
    void SetUp() override { MFParticipantHeaderParts::setSource(nullptr); }
    void TearDown() override { MFInstallParticipantHeaderPartsForMessageViews(); }

    // Records each request and answers parts whose avatar maker it can recognise.
    void installRecorder() {
        MFParticipantHeaderParts::setSource([this](std::shared_ptr<contacts::CNContactStore> store, bool showsOnTap) {
            requests.push_back({std::move(store), showsOnTap});
            MFConversationItemHeaderParts parts;
            parts.makeAvatarView = [this] { return avatar; };
            return parts;
        });
    }

    struct Request {
        std::shared_ptr<contacts::CNContactStore> store;
        bool picturesShowContactOnTap;
    };
    std::vector<Request> requests;
    tv::TVViewPtr avatar = std::make_shared<tv::TVView>();
};

TEST_F(ParticipantHeaderPartsHook, WithNothingInstalledThePartsAreEmpty) {
    const auto parts = MFParticipantHeaderParts::forContactStore(newStore(), true);
    EXPECT_FALSE(parts.atomListMaker);
    EXPECT_FALSE(parts.makeAvatarView);
    EXPECT_FALSE(parts.showAvatarForAddress);
    EXPECT_FALSE(parts.statusIndicatorOptions);
}

TEST_F(ParticipantHeaderPartsHook, OnceInstalledTheMakerIsAskedWithTheStoreAndTheTapRule) {
    installRecorder();
    const auto store = newStore();
    const auto parts = MFParticipantHeaderParts::forContactStore(store, false);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].store, store);
    EXPECT_FALSE(requests[0].picturesShowContactOnTap);
    ASSERT_TRUE(parts.makeAvatarView);
    EXPECT_EQ(parts.makeAvatarView(), avatar);
}

// A message's own header shows pictures that open their person's card, and
// is made of what the installed maker gives; with none it is a block of
// plain views that still shows.
TEST_F(ParticipantHeaderPartsHook, TheMessageViewsParticipantHeaderIsMadeThroughTheHook) {
    auto vc = std::make_shared<MFMessageViewController>();
    const auto bare = vc->participantHeaderForContactStore(newStore());
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->primaryAtomList());
    EXPECT_TRUE(requests.empty());

    installRecorder();
    const auto store = newStore();
    const auto block = vc->participantHeaderForContactStore(store);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].store, store);
    EXPECT_TRUE(requests[0].picturesShowContactOnTap);
    EXPECT_EQ(block->avatarView(), avatar);
}

TEST_F(ParticipantHeaderPartsHook, TheConversationAreasMakerGivesAtomsAndPictures) {
    MFInstallParticipantHeaderPartsForMessageViews();
    const auto parts = MFParticipantHeaderParts::forContactStore(newStore(), true);
    EXPECT_TRUE(parts.atomListMaker);
    EXPECT_TRUE(parts.makeAvatarView);
    EXPECT_TRUE(parts.showAvatarForAddress);
    EXPECT_TRUE(parts.statusIndicatorOptions);
}

} // namespace
} // namespace tessel::quillon
