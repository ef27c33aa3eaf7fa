// The card stack: presenting, withdrawing and dismissing cards, purging
// inactive ones, and writing and restoring the stack through the store.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mail/app/scenes/mf_application_scene_controller.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

class Card : public tv::TVViewController {
public:
    explicit Card(std::string name) : name(std::move(name)) {}
    std::string className() const override { return "Card"; }
    std::string name;
};

class MemoryStore : public MFSceneRestorationStore {
public:
    prim::Ref<prim::Dictionary> dictionary;
    int saves = 0;
    prim::Ref<prim::Dictionary> sceneRestorationDictionary() override { return dictionary; }
    void setSceneRestorationDictionary(const prim::Ref<prim::Dictionary>& d) override { dictionary = d; }
    void save() override { ++saves; }
};

class RecordingDelegate : public MFApplicationSceneDelegate {
public:
    bool supportsPurging = true;
    std::vector<std::string> events;
    std::map<std::string, std::shared_ptr<Card>> resurrectable;
    // Cards that give no identifier.
    std::set<std::string> withoutIdentifier;
    prim::Ref<prim::Error> flushError;
    int flushes = 0;

    static std::string nameOf(const tv::TVViewControllerPtr& vc) {
        auto card = std::dynamic_pointer_cast<Card>(vc);
        return card ? card->name : "?";
    }
    void applicationSceneControllerDidMakeViewControllerActive(MFApplicationSceneController&,
                                                               const tv::TVViewControllerPtr& vc) override {
        events.push_back("active " + nameOf(vc));
    }
    void applicationSceneControllerDidWithdrawActiveViewController(MFApplicationSceneController&,
                                                                   const tv::TVViewControllerPtr& vc) override {
        events.push_back("withdrawn " + nameOf(vc));
    }
    void applicationSceneControllerDidCloseViewController(MFApplicationSceneController&,
                                                          const tv::TVViewControllerPtr& vc) override {
        events.push_back("closed " + nameOf(vc));
    }
    void applicationSceneControllerDidFinishFlushingRestorableStateToDiskWithError(
        MFApplicationSceneController&, const prim::Ref<prim::Error>& error) override {
        ++flushes;
        flushError = error;
    }
    bool supportsActorPurgingAndResurrection() const override { return supportsPurging; }
    bool shouldPurgeActorViewController(const tv::TVViewControllerPtr&) override { return true; }
    std::optional<std::string> resurrectionIdentifierForPurgingActorViewController(
        const tv::TVViewControllerPtr& vc) override {
        auto name = nameOf(vc);
        if (withoutIdentifier.count(name)) return std::nullopt;
        return "id-" + name;
    }
    void applicationSceneControllerDidPurgeActorViewControllerWithResurrectionIdentifier(
        MFApplicationSceneController&, const std::optional<std::string>& id) override {
        events.push_back("purged " + id.value_or("none"));
    }
    tv::TVViewControllerPtr actorViewControllerForResurrectionIdentifier(const std::string& id) override {
        events.push_back("resurrect " + id);
        auto card = std::make_shared<Card>(id.substr(3));
        return card;
    }
};

class SceneControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        primary = std::make_shared<tv::TVViewController>();
        scene = MFApplicationSceneController::initWithPrimaryViewController(primary);
        delegate = std::make_shared<RecordingDelegate>();
        scene->setSceneDelegate(delegate);
        store = std::make_shared<MemoryStore>();
        scene->setRestorationStore(store);
        scene->loadViewIfNeeded();
    }
    void turn() { runloop::RunLoop::main().runInMode(runloop::kDefaultMode, std::chrono::milliseconds(20)); }

    tv::TVViewControllerPtr primary;
    std::shared_ptr<MFApplicationSceneController> scene;
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<MemoryStore> store;
};

TEST_F(SceneControllerTest, PresentsWithdrawsAndDismissesCards) {
    EXPECT_EQ(scene->activeViewController(), primary);
    auto a = std::make_shared<Card>("A");
    auto b = std::make_shared<Card>("B");

    scene->presentModalViewControllerAnimated(a, false);
    EXPECT_EQ(scene->activeViewController(), a);
    EXPECT_EQ(a->parentViewController(), scene);

    scene->withdrawActiveViewControllerAnimated(true);
    EXPECT_EQ(scene->activeViewController(), primary);
    scene->withdrawActiveViewControllerAnimated(true); // nothing in front: nothing happens

    // A new card in front of a withdrawn one; presenting A again brings it back.
    scene->presentModalViewControllerAnimated(b, false);
    EXPECT_EQ(scene->actorViewControllers(), (std::vector<tv::TVViewControllerPtr>{a, b}));
    scene->presentModalViewControllerAnimated(a, false);
    EXPECT_EQ(scene->activeViewController(), a);

    // Not a card: ignored.
    scene->dismissViewControllerAnimated(std::make_shared<Card>("X"), false);
    EXPECT_EQ(scene->actorViewControllers().size(), 2u);

    scene->dismissViewControllerAnimatedOptions(
        a, true, prim::dict({{kMFApplicationSceneOptionTransitionTypeKey, kMFApplicationSceneOptionTransitionTypeCrossfade}}));
    EXPECT_EQ(scene->lastDismissTransition(), MFApplicationSceneTransition::Crossfade);
    EXPECT_EQ(scene->activeViewController(), primary);
    EXPECT_EQ(a->parentViewController(), nullptr);
    scene->dismissViewControllerAnimatedOptions(b, true, prim::dict({{kMFApplicationSceneOptionTransitionTypeKey, "Other"}}));
    EXPECT_EQ(scene->lastDismissTransition(), MFApplicationSceneTransition::Slide);
    EXPECT_TRUE(scene->actorViewControllers().empty());

    EXPECT_EQ(delegate->events, (std::vector<std::string>{"active A", "withdrawn A", "active B", "withdrawn B", "active A",
                                                           "closed A", "closed B"}));
}

TEST_F(SceneControllerTest, PurgesInactiveCardsAndRestoresTheStackFromTheStore) {
    auto a = std::make_shared<Card>("A");
    auto b = std::make_shared<Card>("B");
    scene->presentModalViewControllerAnimated(a, false);
    scene->presentModalViewControllerAnimated(b, false); // A withdrawn, B active
    delegate->events.clear();

    scene->forciblyPurgeAllInactiveActorViewControllers();
    EXPECT_EQ(scene->actorViewControllers(), (std::vector<tv::TVViewControllerPtr>{b}));
    turn(); // the identifier is asked on a later main-queue turn
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"purged id-A"}));
    ASSERT_EQ(scene->actorItems().size(), 2u);
    EXPECT_EQ(scene->actorItems()[0].resurrectionIdentifier, "id-A");

    scene->flushRestorableStateToDisk();
    turn();
    EXPECT_EQ(delegate->flushes, 1);
    EXPECT_FALSE(delegate->flushError);
    ASSERT_TRUE(store->dictionary);
    EXPECT_EQ(store->saves, 1);
    auto items = store->dictionary->get<prim::Array>(kMFApplicationSceneActorItemsKey);
    ASSERT_TRUE(items);
    EXPECT_EQ(items->size(), 2u);

    // A new stack over the same store brings both back, B in front.
    auto primary2 = std::make_shared<tv::TVViewController>();
    auto restored = MFApplicationSceneController::initWithPrimaryViewController(primary2);
    auto delegate2 = std::make_shared<RecordingDelegate>();
    restored->setSceneDelegate(delegate2);
    restored->setRestorationStore(store);
    int handlerCalls = 0;
    EXPECT_TRUE(restored->restoreStateFromDiskWithPrePresentationHandler([&] { ++handlerCalls; }));
    EXPECT_EQ(handlerCalls, 1);
    ASSERT_EQ(restored->actorViewControllers().size(), 2u);
    EXPECT_EQ(RecordingDelegate::nameOf(restored->actorViewControllers()[0]), "A");
    EXPECT_EQ(RecordingDelegate::nameOf(restored->activeViewController()), "B");
    EXPECT_EQ(delegate2->events, (std::vector<std::string>{"resurrect id-A", "resurrect id-B", "active B"}));

    // Withdrawn A comes back to the front when asked.
    restored->makeActorItemActiveAtIndex(0, false);
    EXPECT_EQ(RecordingDelegate::nameOf(restored->activeViewController()), "A");
}

TEST_F(SceneControllerTest, APurgedCardWithoutIdentifierIsReportedAndSkipped) {
    auto a = std::make_shared<Card>("A");
    auto b = std::make_shared<Card>("B");
    scene->presentModalViewControllerAnimated(a, false);
    scene->presentModalViewControllerAnimated(b, false);
    delegate->withoutIdentifier = {"A"};
    scene->forciblyPurgeAllInactiveActorViewControllers();
    turn();
    scene->flushRestorableStateToDisk();
    turn();
    ASSERT_TRUE(delegate->flushError);
    EXPECT_TRUE(delegate->flushError->is(kMFApplicationSceneErrorDomain, kMFApplicationSceneErrorMissingResurrectionIdentifier));
    auto items = store->dictionary->get<prim::Array>(kMFApplicationSceneActorItemsKey);
    ASSERT_TRUE(items);
    EXPECT_EQ(items->size(), 1u);
    // A purged card without identifier cannot be brought back.
    scene->makeActorItemActiveAtIndex(0, false);
    EXPECT_EQ(scene->activeViewController(), b);
}

TEST_F(SceneControllerTest, WithoutPurgingSupportNothingIsPurgedOrWritten) {
    delegate->supportsPurging = false;
    scene->presentModalViewControllerAnimated(std::make_shared<Card>("A"), false);
    scene->presentModalViewControllerAnimated(std::make_shared<Card>("B"), false);
    scene->setAutomaticallyPurgesInactiveActors(true);
    EXPECT_FALSE(scene->automaticallyPurgesInactiveActors());
    scene->forciblyPurgeAllInactiveActorViewControllers();
    scene->flushRestorableStateToDisk();
    turn();
    EXPECT_EQ(scene->actorViewControllers().size(), 2u);
    EXPECT_FALSE(store->dictionary);
    EXPECT_FALSE(scene->restoreStateFromDiskWithPrePresentationHandler([] { FAIL(); }));
}

} // namespace
} // namespace tessel::quillon
