// Quillglance as the preview host runs it, with a real Quillon over the
// fixture mail: a message shown, one the application does not know, and
// the waits when the application is stopped or not there at all.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>

#include "mail/extensions/common/tests/extension_test_support.h"
#include "mail/extensions/quillglance/mf_preview_view_controller.h"
#include "platform/base/paths.h"
#include "platform/postdesk/postdesk.h"
#include "platform/primlib/plist.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_bitmap_image.h"
#include "platform/touchviews/tv_png_compare.h"

namespace tessel::quillon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void entitle() {
    testing::entitleToMailServices({paths::program("Quillglance"), "/proc/self/exe"});
}

struct Preview {
    int64_t completed = -1;
    std::optional<std::string> errorDomain;
    int64_t errorCode = 0;
    int64_t milliseconds = 0;
    std::vector<std::string> subviews;
    std::vector<std::string> frames;
    std::string png;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ifstream::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> texts(const prim::Ref<prim::Array>& a) {
    std::vector<std::string> out;
    for (size_t i = 0; a && i < a->size(); ++i) out.push_back(a->get<prim::String>(i)->value());
    return out;
}

Preview host(const std::string& name, const std::string& identifier) {
    const fs::path dir = paths::resolve("previewpane/" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto request = prim::dict(
        {{"screenWidth", 390}, {"screenHeight", 844}, {"identifier", identifier}, {"queryString", "lunch"}});
    EXPECT_TRUE(prim::writePlistFile(dir / "request.plist", *request, prim::PlistFormat::XML).ok());
    tessel::testing::HelperProcess pane("Quillglance", {(dir / "request.plist").string(), (dir / "out").string()},
                                std::nullopt, tessel::testing::HelperProcess::Output::WithErrors);
    EXPECT_EQ(pane.wait(std::chrono::milliseconds(300s)), 0) << pane.readRest();
    Preview p;
    auto read = prim::readPlistFile(dir / "out/result.plist");
    auto d = read ? prim::cast<prim::Dictionary>(read.value()) : nullptr;
    if (!d) {
        ADD_FAILURE() << "no record";
        return p;
    }
    p.completed = d->getInt("completed").value_or(-1);
    p.errorDomain = d->getString("errorDomain");
    p.errorCode = d->getInt("errorCode").value_or(0);
    p.milliseconds = d->getInt("milliseconds").value_or(0);
    p.subviews = texts(d->getArray("subviews"));
    p.frames = texts(d->getArray("subviewFrames"));
    p.png = readFile(dir / "out" / d->getString("png").value_or(""));
    return p;
}

// The controller in this process, its view the size of a phone's screen.
std::shared_ptr<MFPreviewViewController> controllerWithWait(std::chrono::milliseconds wait) {
    auto controller = std::make_shared<MFPreviewViewController>();
    controller->view()->setFrame({0, 0, 390, 844});
    controller->setSnapshotWaitForTesting(wait);
    return controller;
}

struct Prepared {
    int calls = 0;
    prim::Ref<prim::Error> error;
    std::chrono::steady_clock::duration took{};
};

Prepared prepare(MFPreviewViewController& controller, const std::string& identifier) {
    Prepared p;
    const auto started = std::chrono::steady_clock::now();
    controller.preparePreviewOfSearchableItemWithIdentifierQueryStringCompletionHandler(
        identifier, "", [&](prim::Ref<prim::Error> e) {
            ++p.calls;
            p.error = e;
        });
    p.took = std::chrono::steady_clock::now() - started;
    return p;
}

TEST(QuillglanceWithoutQuillonTest, TheConnectionErrorReachesTheHostWhenTheWaitEnds) {
    ASSERT_NO_FATAL_FAILURE(entitle());
    auto controller = controllerWithWait(3s);
    auto p = prepare(*controller, "1");
    EXPECT_EQ(p.calls, 1);
    ASSERT_TRUE(p.error);
    EXPECT_EQ(p.error->domain(), postdesk::PDClientErrorDomain) << p.error->description();
    EXPECT_TRUE(controller->displayErrorMessage());
    EXPECT_TRUE(controller->view()->subviews().empty());
    EXPECT_FALSE(controller->remoteProxy());
    // The error is recorded at once, and the wait still runs its course.
    EXPECT_GE(p.took, 3s);
    EXPECT_LT(p.took, 30s);
}

TEST(QuillglanceWithoutQuillonTest, ThroughTheHostThePreviewFailsWithinAMinute) {
    ASSERT_NO_FATAL_FAILURE(entitle());
    auto p = host("absent", "1");
    EXPECT_EQ(p.completed, 1);
    ASSERT_TRUE(p.errorDomain);
    EXPECT_EQ(*p.errorDomain, postdesk::PDClientErrorDomain);
    EXPECT_TRUE(p.subviews.empty());
    EXPECT_GE(p.milliseconds, 60000);
    EXPECT_LT(p.milliseconds, 120000);
    const std::string logged = readFile(paths::resolve("var/log/Quillglance.log"));
    // Why is a private value of the log.
    EXPECT_NE(logged.find("#Quillglance connectoin to error failed with error: <private>"), std::string::npos) << logged;
    EXPECT_NE(logged.find("#Quillglance something went wrong and here's the error: <private>"), std::string::npos)
        << logged;
}

class QuillglanceWithQuillonTest : public testing::WithRunningQuillon {
protected:
    void SetUp() override {
        testing::WithRunningQuillon::SetUp();
        ASSERT_NO_FATAL_FAILURE(entitle());
    }
};

TEST_F(QuillglanceWithQuillonTest, TheMessageOfTheLibraryIdentifierIsShownOnce) {
    auto p = host("shown", "1");
    EXPECT_EQ(p.completed, 1);
    EXPECT_FALSE(p.errorDomain) << *p.errorDomain;
    // One image view of exactly the picture's size, at the origin.
    ASSERT_EQ(p.subviews, (std::vector<std::string>{"TVImageView"}));
    ASSERT_EQ(p.frames.size(), 1u);
    EXPECT_EQ(p.frames[0].rfind("{{0, 0}, {390, ", 0), 0u) << p.frames[0];
    EXPECT_GT(tv::TVPNGInkInRows(p.png, 0, 200, 8), 0);
}

TEST_F(QuillglanceWithQuillonTest, AnIdentifierTheApplicationDoesNotKnowIsAnErrorForTheHost) {
    struct Case {
        const char* identifier;
    };
    for (const auto& c : {Case{"999999"}, Case{""}, Case{"not-a-number"}}) {
        auto p = host(std::string("unknown-") + (*c.identifier ? c.identifier : "empty"), c.identifier);
        EXPECT_EQ(p.completed, 1) << c.identifier;
        ASSERT_TRUE(p.errorDomain) << c.identifier;
        EXPECT_EQ(*p.errorDomain, "MFMessageErrorDomain") << c.identifier;
        EXPECT_EQ(p.errorCode, 1) << c.identifier;
        EXPECT_TRUE(p.subviews.empty()) << c.identifier;
        EXPECT_LT(p.milliseconds, 30000) << c.identifier;
    }
}

TEST_F(QuillglanceWithQuillonTest, AnApplicationThatDoesNotAnswerEndsTheWait) {
    auto controller = controllerWithWait(2s);
    // Held until every thread has stopped: one still running could answer.
    ASSERT_TRUE(tessel::testing::stopProcess(quillon_->pid()));
    auto p = prepare(*controller, "1");
    ASSERT_EQ(::kill(quillon_->pid(), SIGCONT), 0);
    EXPECT_EQ(p.calls, 1);
    ASSERT_TRUE(p.error);
    EXPECT_EQ(p.error->domain(), MFQuillglanceErrorDomain) << p.error->description();
    EXPECT_EQ(p.error->code(), MFQuillglanceErrorNoSnapshot);
    EXPECT_GE(p.took, 2s);
    EXPECT_LT(p.took, 30s);
    EXPECT_TRUE(controller->view()->subviews().empty());
    // Margins of the system with a side of 0 become 16 all round.
    EXPECT_EQ(controller->lastMargins(), (tv::TVEdgeInsets{16, 16, 16, 16}));

    // A later preparation of a known message by a fresh controller works.
    auto fresh = controllerWithWait(120s);
    fresh->setSystemMinimumLayoutMarginsForTesting({8, 10, 8, 20});
    auto shown = prepare(*fresh, "1");
    EXPECT_EQ(shown.calls, 1);
    EXPECT_FALSE(shown.error) << shown.error->description();
    EXPECT_EQ(fresh->lastMargins(), (tv::TVEdgeInsets{8, 10, 8, 20}));
    ASSERT_EQ(fresh->view()->subviews().size(), 1u);
}

} // namespace
} // namespace tessel::quillon
