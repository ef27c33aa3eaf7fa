// The reading pane with no message selected, as text and as a picture.
#include <gtest/gtest.h>

#include "mail/app/conversation/tests/keep_screen.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "mail/app/conversation/no_selected_message_view.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/test_case.h"
#include "platform/touchviews/tv_dump.h"

namespace tessel::quillon {
namespace {

// The title is checked in the text dump and the drawing only by its PNG signature, both before the
// placeholder is hidden.
TEST(NoSelectedMessageView, ShowsItsTitleOnWhiteAndHidesOnlyThePlaceholder) {
    runloop::RunLoop::setMainThread();
    auto view = std::make_shared<NoSelectedMessageView>(tv::TVRect{0, 0, 400, 300});
    view->layoutIfNeeded();
    EXPECT_FALSE(view->hidePlaceholder());
    EXPECT_EQ(view->contentUnavailableView()->style(), 1);
    const std::string dump = tv::TVViewTreeDump(*view);
    for (const char* expected : {"NoSelectedMessageView", "_UIContentUnavailableView", "No Message Selected"})
        EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\n" << dump;
    const std::string png = tv::TVViewTreePNG(*view, 2);
    // Fatal on purpose: substr(1, 3) below throws on an empty string, so a failed drawing has to
    // stop the test here.
    ASSERT_GT(png.size(), 100u);
    // A PNG starts with the byte 0x89, so its letters stand at offsets 1 to 3.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    testing_support::keepScreen("no-selected-message.png", png);
    view->setHidePlaceholder(true);
    // Only the inner placeholder view goes; the pane itself stays visible and keeps its white
    // background.
    EXPECT_TRUE(view->contentUnavailableView()->isHidden());
    EXPECT_FALSE(view->isHidden());
    // Must hold before the next line dereferences the colour.
    ASSERT_TRUE(view->backgroundColor());
    EXPECT_EQ(*view->backgroundColor(), tv::TVColor::whiteColor());
}

} // namespace
} // namespace tessel::quillon
