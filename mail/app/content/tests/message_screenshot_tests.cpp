// Message snapshots without a web engine: the archived configuration (all
// keys, none, booleans that are NO, damaged archives), copies, the
// selection-type names, and the generator's image and view requests with
// their trace events.
#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "mail/app/content/mf_message_content_view_geometry.h"
#include "mail/app/content/mf_message_header_message_info_block.h"
#include "mail/app/content/mf_message_screenshot_generator.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/kdebug/kdebug.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

// Completion blocks come back on the main run loop, so a test has to keep turning it here instead
// of sleeping. The result is false when the time runs out first; the default of 20 seconds becomes
// 20000 milliseconds.
bool runUntil(const std::function<bool()>& condition, double seconds = 20) {
    return runloop::RunLoop::main().runUntil(condition, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

// A failed archive is recorded as a test failure and gives empty bytes, so the result is never
// dereferenced without a value and the caller still carries on.
std::vector<uint8_t> archive(const prim::Ref<prim::Dictionary>& root) {
    auto bytes = gnd::GndKeyedArchiver::archivedData(*root);
    EXPECT_TRUE(bytes.ok());
    return bytes.ok() ? *bytes : std::vector<uint8_t>{};
}

// The finished traits are moved behind a pointer to const, so several configurations can hold the
// same object without one changing it for another.
std::shared_ptr<const tv::TVTraitCollection> phoneTraits() {
    tv::TVTraitCollection t;
    t.horizontalSizeClass = tv::TVUserInterfaceSizeClass::Compact;
    t.verticalSizeClass = tv::TVUserInterfaceSizeClass::Regular;
    t.userInterfaceIdiom = tv::TVUserInterfaceIdiom::Phone;
    t.displayScale = 3;
    t.preferredContentSizeCategory = tv::TVContentSizeCategory::ExtraLarge;
    return std::make_shared<const tv::TVTraitCollection>(t);
}

// ---- Configuration -------------------------------------------------------------------------------

TEST(MessageScreenshotConfiguration, ANewOneShowsMailboxAndBannersAtZeroSize) {
    MFMessageScreenshotConfiguration c;
    // Both booleans start as true, so a decoder has to tell a missing key from a stored NO.
    // Reading a missing key as false would break the test of an archive without keys.
    EXPECT_TRUE(c.showSourceMailbox());
    EXPECT_TRUE(c.showBanners());
    EXPECT_FALSE(c.traitCollection());
    EXPECT_EQ(c.size(), (tv::TVSize{0, 0}));
    EXPECT_EQ(c.margins(), (tv::TVEdgeInsets{}));
    EXPECT_TRUE(MFMessageScreenshotConfiguration::supportsSecureCoding());
}

TEST(MessageScreenshotConfiguration, ArchivesRoundTrip) {
    // The rows cover each boolean as NO, traits present and absent, and a height of 580.5, which
    // shows that fractions survive being written as text.
    struct Case {
        const char* name;
        bool source, banners, traits;
        tv::TVSize size;
        tv::TVEdgeInsets margins;
    } cases[] = {
        {"the picker's", true, true, true, {320, 400}, {0, 16, 0, 16}},
        {"the notification's: both booleans NO", false, false, true, {359, 580.5}, {8, 20, 8, 20}},
        {"one NO, no traits", true, false, false, {1, 1}, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        MFMessageScreenshotConfiguration c;
        c.setShowSourceMailbox(k.source);
        c.setShowBanners(k.banners);
        if (k.traits) c.setTraitCollection(phoneTraits());
        c.setSize(k.size);
        c.setMargins(k.margins);
        auto bytes = c.archivedData();
        ASSERT_TRUE(bytes.ok());
        auto decoded = MFMessageScreenshotConfiguration::unarchivedConfiguration(*bytes);
        ASSERT_TRUE(decoded.ok()) << decoded.error()->description();
        // The first star opens the result and the second follows the pointer inside it, so this
        // compares values and not object identity.
        EXPECT_EQ(**decoded, c);
        // The two flags are compared again by themselves, so a failure says which one was lost.
        EXPECT_EQ((*decoded)->showBanners(), k.banners);
        EXPECT_EQ((*decoded)->showSourceMailbox(), k.source);
    }
}

TEST(MessageScreenshotConfiguration, TheArchiveHoldsTheFiveKeysInTheirForms) {
    MFMessageScreenshotConfiguration c;
    c.setTraitCollection(phoneTraits());
    c.setSize({320, 400});
    // Four different numbers, so that two edges swapped in the text form would show.
    c.setMargins({1, 2, 3, 4});
    const auto coder = c.encodeWithCoder();
    EXPECT_EQ(coder->size(), 5u);
    EXPECT_EQ(coder->getBool(kMFCodingKeyShowBanners), true);
    EXPECT_EQ(coder->getBool(kMFCodingKeyShowSourceMailbox), true);
    // Sizes and margins are stored as text in braces, and whole numbers carry no decimal point.
    EXPECT_EQ(coder->getString(kMFCodingKeySize), "{320, 400}");
    EXPECT_EQ(coder->getString(kMFCodingKeyMargins), "{1, 2, 3, 4}");
    EXPECT_TRUE(coder->get<prim::Dictionary>(kMFCodingKeyTraitCollection));
    // Without traits the key is left out altogether and no empty entry is written, which lets the
    // decoder take absence to mean no traits.
    MFMessageScreenshotConfiguration none;
    EXPECT_FALSE(none.encodeWithCoder()->contains(kMFCodingKeyTraitCollection));
}

TEST(MessageScreenshotConfiguration, AnArchiveWithoutKeysDecodesToANewOnesValues) {
    // An empty dictionary is a valid archive. Each missing key falls back to the value a new
    // configuration has, so both booleans come out true and the size is zero.
    auto decoded = MFMessageScreenshotConfiguration::unarchivedConfiguration(archive(prim::Dictionary::make()));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(**decoded, MFMessageScreenshotConfiguration());
}

TEST(MessageScreenshotConfiguration, DamagedArchivesGiveAReasonAndNoConfiguration) {
    // Builds an archive with a single key. The missing ones are allowed, as the test above shows,
    // so a refusal can only come from the value given here.
    auto with = [](const char* key, prim::ValueArg value) {
        auto d = prim::Dictionary::make();
        d->set(key, std::move(value).get());
        return archive(d);
    };
    // Does the same one level down: the bad number sits inside the traits dictionary, so the outer
    // archive is well formed and the decoder has to check the nested values too.
    auto traits = [](const char* key, int64_t value) {
        auto t = prim::Dictionary::make();
        t->set(key, prim::ValueArg(value).get());
        auto d = prim::Dictionary::make();
        d->set(kMFCodingKeyTraitCollection, t);
        return archive(d);
    };
    // The rows go from bytes that are no archive, through a wrong root and wrong value types, to
    // text that does not parse and numbers out of range. The infinite size needs a check of its
    // own, because common number parsers such as strtod accept "inf".
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"not an archive", {1, 2, 3}},
        {"the root is an array", [] {
             // The archive helper takes only dictionaries, so the array root is archived directly.
             auto bytes = gnd::GndKeyedArchiver::archivedData(*prim::Array::make());
             return bytes.ok() ? *bytes : std::vector<uint8_t>{};
         }()},
        {"a boolean that is a string", with(kMFCodingKeyShowBanners, "YES")},
        {"a size that is a number", with(kMFCodingKeySize, int64_t(320))},
        {"a size of one number", with(kMFCodingKeySize, "{320}")},
        {"a size with words", with(kMFCodingKeySize, "{320, tall}")},
        {"a negative size", with(kMFCodingKeySize, "{-1, 400}")},
        {"a size no picture can have", with(kMFCodingKeySize, "{100000, 400}")},
        {"a size that is not finite", with(kMFCodingKeySize, "{inf, 400}")},
        {"margins of three numbers", with(kMFCodingKeyMargins, "{1, 2, 3}")},
        {"traits that are a string", with(kMFCodingKeyTraitCollection, "phone")},
        {"an idiom out of range", traits("TVTraitUserInterfaceIdiom", 7)},
        {"a text size out of range", traits("TVTraitPreferredContentSizeCategory", 99)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto decoded = MFMessageScreenshotConfiguration::unarchivedConfiguration(k.bytes);
        // The error is read on the next line and exists only after a failure, so a configuration
        // that decodes by mistake has to end the test here.
        ASSERT_FALSE(decoded.ok());
        EXPECT_FALSE(decoded.error()->description().empty());
    }
}

// The picker's configuration as an extension's archiver writes it (the
// fuzz target's seed).
TEST(MessageScreenshotConfiguration, AnExtensionsArchiveDecodes) {
    std::ifstream in(std::filesystem::path(QUILLON_CONTENT_FIXTURES_DIR) / "../../fuzz/corpus/screenshot_configuration_fuzz/picker",
                     std::fstream::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    // A file that cannot be opened reads as no bytes. Stopping here points to the missing fixture
    // and not to the decoder.
    ASSERT_FALSE(bytes.empty());
    auto decoded = MFMessageScreenshotConfiguration::unarchivedConfiguration(bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error()->description();
    EXPECT_EQ((*decoded)->size(), (tv::TVSize{320, 400}));
    EXPECT_EQ((*decoded)->margins(), (tv::TVEdgeInsets{0, 16, 0, 16}));
    ASSERT_TRUE((*decoded)->traitCollection());
    EXPECT_EQ((*decoded)->traitCollection()->userInterfaceIdiom, tv::TVUserInterfaceIdiom::Phone);
    EXPECT_EQ((*decoded)->traitCollection()->displayScale, 3);
}

TEST(MessageScreenshotConfiguration, ACopyChangesApartAndSharesTheTraits) {
    MFMessageScreenshotConfiguration c;
    c.setTraitCollection(phoneTraits());
    c.setSize({320, 400});
    auto copy = c.copy();
    EXPECT_EQ(*copy, c);
    // The copy is changed after the comparison, and the original is then read again to show that
    // size and flags are held separately.
    copy->setSize({100, 100});
    copy->setShowBanners(false);
    EXPECT_EQ(c.size(), (tv::TVSize{320, 400}));
    EXPECT_TRUE(c.showBanners());
    // Compares the pointers themselves: the traits object is shared by both configurations, not
    // duplicated, which works because it is const.
    EXPECT_EQ(copy->traitCollection().get(), c.traitCollection().get());
}

TEST(MessageScreenshotConfiguration, SelectionTypesHaveTheirNames) {
    // Only 0 and 1 have names. A value above or below them gives an empty string and no failure.
    const std::pair<int64_t, const char*> cases[] = {{0, "SelectedMessages"}, {1, "AllMessages"}, {2, ""}, {-1, ""}};
    for (const auto& [type, name] : cases) EXPECT_EQ(MFMessageSelectionTypeDescription(type), name) << type;
}

TEST(MessageScreenshotConfiguration, TraceCodesCarryClassSubclassAndEvent) {
    // The upper 16 bits hold class and subclass, and the event is shifted left by two: 820 * 4 =
    // 3280 = 0xCD0, which gives 0x2B8E0CD0.
    EXPECT_EQ(MFMessageScreenshotTraceCode(820), 0x2B8E0CD0u);
    // The two lowest bits stay clear because kdebug uses them to mark the start or end of an
    // event.
    EXPECT_EQ(MFMessageScreenshotTraceCode(841) & 3u, 0u);
}

// ---- Generator -----------------------------------------------------------------------------------

mail::MFMailMessageRef messageWithBody(const std::string& body) {
    // The empty line made by the doubled line break ends the headers, and the body follows it. The
    // subject given here is the text that the picture test looks for.
    const std::string text = "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: Snapshot\r\n"
                             "Message-ID: <snapshot@example.com>\r\nContent-Type: text/plain\r\n\r\n" +
                             body + "\r\n";
    return mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(text.begin(), text.end()));
}

// Reverses the packing of the trace code: records of another class or subclass are skipped, then
// 0x0CD0 >> 2 gives 820 again. The order of the records is kept, so tests can compare whole
// sequences.
std::vector<uint32_t> traceEvents() {
    std::vector<uint32_t> out;
    for (const auto& r : kdebug::copyRecords())
        if ((r.code >> 16) == 0x2B8E) out.push_back((r.code & 0xFFFF) >> 2);
    return out;
}

// GoogleTest makes a new fixture for each test, so the generator, its content view and the
// configuration are not carried over from one test to the next.
class MessageScreenshotGeneratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The trace records belong to the process, not to a generator. Events from an earlier test
        // would otherwise stand in front of the exact sequence compared below.
        kdebug::clearRecords();
        configuration.setSize({320, 400});
        configuration.setMargins({0, 16, 0, 16});
        // Only the banners are switched off. The source mailbox keeps its default of true, which
        // the first test relies on when it looks at the info block.
        configuration.setShowBanners(false);
    }
    MFMessageScreenshotGeneratorRef generator = MFMessageScreenshotGenerator::create();
    MFMessageScreenshotConfiguration configuration;
};

TEST_F(MessageScreenshotGeneratorTest, AMessageThatLoadsAtOnceGivesItsPictureWithoutAnError) {
    std::shared_ptr<tv::TVImage> image;
    bool called = false;
    prim::Ref<prim::Error> error;
    const auto start = std::chrono::steady_clock::now();
    generator->generateScreenshotImageForMessage(messageWithBody("A message to picture."), configuration,
                                                 [&](std::shared_ptr<tv::TVImage> i, prim::Ref<prim::Error> e) {
                                                     // The callback writes plain local variables that the
                                                     // test reads without a lock, which holds only while
                                                     // both run on the main thread.
                                                     EXPECT_TRUE(runloop::RunLoop::isMainThread());
                                                     image = std::move(i);
                                                     error = e;
                                                     called = true;
                                                 });
    ASSERT_TRUE(runUntil([&] { return called; }));
    // Far sooner than the bounded wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_FALSE(error);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size().width, 320);
    const auto& view = generator->contentView();
    // Once the picture is delivered, the content view must not be left inside another view.
    EXPECT_FALSE(view->superview());
    EXPECT_FALSE(view->showsBanners());
    // The view takes its frame and margins from the configuration, with the origin at zero.
    EXPECT_EQ(view->frame(), (tv::TVRect{0, 0, 320, 400}));
    EXPECT_EQ(view->layoutMargins(), (tv::TVEdgeInsets{0, 16, 0, 16}));
    // The count is asserted before the block at index 1 is fetched. The other generator tests take
    // the message info block from the same position.
    ASSERT_EQ(view->headerView()->headerBlocks().size(), 2u);
    auto info = std::dynamic_pointer_cast<MFMessageHeaderMessageInfoBlock>(view->headerView()->headerBlocks()[1]);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->showsSourceMailbox());
    // Compares the whole list, so an event that is missing, repeated or out of order fails, and so
    // does an extra one of the same class and subclass.
    EXPECT_EQ(traceEvents(), (std::vector<uint32_t>{820, 821, 830, 831, 840, 841}));
}

// Dark (text) pixels of a PNG inside a rectangle given in points.
int64_t darkPixelsIn(const std::string& png, const tv::TVRect& points, double scale) {
    // Cairo returns a surface object even when the file cannot be read and reports the failure
    // through its status. That is why the surface is destroyed on both paths, and why an
    // unreadable file counts as 0 dark pixels.
    auto* image = cairo_image_surface_create_from_png(png.c_str());
    int64_t dark = 0;
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
        const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
        const int stride = cairo_image_surface_get_stride(image);
        const unsigned char* data = cairo_image_surface_get_data(image);
        // Points are multiplied by the scale to get pixels and then cut to the image: at scale 3,
        // points 10 to 30 cover rows 30 to 89. The cut keeps an area that reaches over the edge
        // from reading outside the pixel data.
        for (int y = std::max(0, int(points.minY() * scale)); y < std::min(h, int(points.maxY() * scale)); ++y)
            for (int x = std::max(0, int(points.minX() * scale)); x < std::min(w, int(points.maxX() * scale)); ++x) {
                // Rows are stepped by the stride, which may be longer than width * 4 because cairo
                // can pad them.
                const unsigned char* p = data + y * stride + x * 4;
                // The mean of the three colour bytes decides: 100, 150 and 200 give 150 and count
                // as dark, while a mean of 160 does not.
                if ((p[0] + p[1] + p[2]) / 3 < 160) ++dark;
            }
    }
    cairo_surface_destroy(image);
    return dark;
}

TEST_F(MessageScreenshotGeneratorTest, ThePictureShowsTheSubject) {
    std::shared_ptr<tv::TVImage> image;
    bool called = false;
    generator->generateScreenshotImageForMessage(messageWithBody("Body text."), configuration,
                                                 [&](std::shared_ptr<tv::TVImage> i, prim::Ref<prim::Error>) {
                                                     image = std::move(i);
                                                     called = true;
                                                 });
    ASSERT_TRUE(runUntil([&] { return called; }));
    // The delivered image is a snapshot image underneath. The cast gives access to the path of its
    // PNG file and its scale, both needed to find the subject's pixels.
    auto snapshot = std::dynamic_pointer_cast<MFMessageSnapshotImage>(image);
    ASSERT_TRUE(snapshot);
    const auto& header = generator->contentView()->headerView();
    auto info = std::dynamic_pointer_cast<MFMessageHeaderMessageInfoBlock>(header->headerBlocks()[1]);
    ASSERT_TRUE(info);
    const auto& subject = info->subjectTextView();
    EXPECT_EQ(subject->text(), "Snapshot");
    // The header is the top of the picture, so its coordinates are the picture's.
    const auto area = subject->convertRectToView(subject->bounds(), header.get());
    // An area without height holds no pixels, so a layout that never ran is reported here and not
    // as missing text.
    ASSERT_GT(area.height(), 0);
    EXPECT_GT(darkPixelsIn(snapshot->pngPath(), area, snapshot->scale()), 0) << snapshot->pngPath();
}

TEST_F(MessageScreenshotGeneratorTest, AViewRequestGivesAnOpaqueImageViewOnTheBackgroundColour) {
    // Turns off the flag that the first generator test leaves on, so the two tests together show
    // that the info block follows the configuration.
    configuration.setShowSourceMailbox(false);
    std::shared_ptr<tv::TVImageView> imageView;
    generator->generateScreenshotViewForMessage(messageWithBody("Another one."), configuration,
                                                [&](std::shared_ptr<tv::TVImageView> v, prim::Ref<prim::Error> e) {
                                                    EXPECT_FALSE(e);
                                                    imageView = std::move(v);
                                                });
    // Waits for the view itself, so a callback that delivers null shows up as a timeout.
    ASSERT_TRUE(runUntil([&] { return imageView != nullptr; }));
    EXPECT_TRUE(imageView->isOpaque());
    EXPECT_EQ(imageView->backgroundColor(), TVColorQuillon::mailAppBackgroundColor());
    ASSERT_TRUE(imageView->image());
    auto info = std::dynamic_pointer_cast<MFMessageHeaderMessageInfoBlock>(
        generator->contentView()->headerView()->headerBlocks()[1]);
    EXPECT_FALSE(info->showsSourceMailbox());
}

TEST_F(MessageScreenshotGeneratorTest, SetUpOffTheMainThreadStopsTheProgram) {
    // The statement runs in a child process, so the abort ends only the child. The text is a
    // pattern matched against the child's error output, which means that dying for another reason
    // does not pass.
    EXPECT_DEATH(
        {
            std::thread t([&] { generator->setUpContentViewForMessage(messageWithBody("x"), configuration); });
            t.join();
        },
        "This method must be called on the main thread");
}

} // namespace
} // namespace tessel::quillon
