// The card set comes back at every launch from "SceneRestorationDict" in
// metadata.plist: whatever bytes the file holds, restoring gives cards that
// are purged or live, never a crash, and the save that follows writes a
// dictionary the next launch reads back with at most as many cards.
#include <cstddef>
#include <cstdint>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "mail/app/shell/mail_persistent_storage.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/fuzz_check.h"

using namespace tessel;
using tessel::testing::fuzzCheck;

namespace {

// Makes a card for any identifier that starts with "ok", none for others.
class Delegate : public quillon::MFApplicationSceneDelegate {
public:
    bool supportsActorPurgingAndResurrection() const override { return true; }
    std::optional<std::string> resurrectionIdentifierForPurgingActorViewController(
        const tv::TVViewControllerPtr& vc) override {
        return vc ? std::optional<std::string>(vc->title()) : std::nullopt;
    }
    tv::TVViewControllerPtr actorViewControllerForResurrectionIdentifier(const std::string& id) override {
        if (id.rfind("ok", 0) != 0) return nullptr;
        auto vc = std::make_shared<tv::TVViewController>();
        vc->setTitle(id);
        return vc;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        runloop::RunLoop::setMainThread();
        return true;
    }();
    (void)once;
    const auto path = quillon::MailPersistentStorage::defaultFilePath();
    std::error_code ec;
    std::filesystem::remove(path + quillon::kMailPersistentStorageCorruptSuffix, ec);
    {
        std::ofstream out(path, std::fstream::binary | std::fstream::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto store = quillon::MailPersistentStorage::initWithFilePath(path);
    auto delegate = std::make_shared<Delegate>();
    size_t restored = 0;
    {
        auto scene = quillon::MFApplicationSceneController::initWithPrimaryViewController(
            std::make_shared<tv::TVViewController>());
        scene->setSceneDelegate(delegate);
        scene->setRestorationStore(store);
        scene->loadViewIfNeeded();
        scene->view()->setFrame({0, 0, 390, 844});
        (void)scene->restoreStateFromDiskWithPrePresentationHandler(nullptr);
        restored = scene->actorItems().size();
        for (const auto& item : scene->actorItems()) {
            // Only the active card is live; it was resurrected for an "ok" id.
            if (item == scene->activeActorItem() && !item->isPurged())
                fuzzCheck(item->resurrectionIdentifier() && item->resurrectionIdentifier()->rfind("ok", 0) == 0);
            else
                fuzzCheck(item->isPurged());
        }
        // Overview answers for any index, in range or not.
        auto& tabs = *scene->tiltedTabView();
        for (uint64_t i = 0; i < restored + 3; ++i) (void)scene->tiltedTabViewFrameForItemAtIndex(tabs, i);
        scene->flushRestorableStateToDisk();
        runloop::RunLoop::main().runInMode(runloop::kDefaultMode, std::chrono::milliseconds(1));
    }
    store->waitForPendingSaves();
    auto reread = quillon::MailPersistentStorage::initWithFilePath(path);
    fuzzCheck(!reread->didSetAsideCorruptFile());
    auto dictionary = reread->sceneRestorationDictionary();
    if (dictionary)
        if (auto items = dictionary->get<prim::Array>(quillon::kMFApplicationSceneActorItemsKey))
            fuzzCheck(items->size() <= restored);
    return 0;
}
