// The remote view service's host: what it asks of a service, and how it
// reads (or refuses) what a service answers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/program_answer.h"
#include "platform/primlib/plist.h"
#include "platform/testing/helper_process.h"
#include "platform/viewservices/tvs_view_service.h"

namespace tessel::tvs {
namespace {

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The value() call takes it for granted that the test's own value can be written, so only pass
// values a property list can hold.
std::vector<uint8_t> plistOf(const prim::Ref<prim::Value>& v) { return prim::writePlist(*v, prim::PlistFormat::XML).value(); }

// Checks the dictionary the host builds before any service is started. Keys are spelled out here
// because the service reads the same literal names.
TEST(ViewServiceHostTest, TheRequestCarriesTheScreenTheStepsAndTheSendAnswer) {
    TVSRequest request;
    request.screenWidth = 320;
    request.screenHeight = 568;
    // False differs from the field's default of true, so the check below fails if the request's
    // value is not carried over.
    request.approveSend = false;
    request.steps = {{"commitCompositionValues", nullptr}, {"setContentVisible", prim::dict({{"visible", true}})}};
    auto d = TVSRequestDictionary(request);
    EXPECT_EQ(d->getDouble("screenWidth"), 320);
    EXPECT_EQ(d->getDouble("screenHeight"), 568);
    EXPECT_EQ(d->getBool("approveSend"), false);
    auto steps = d->getArray("steps");
    ASSERT_TRUE(steps);
    ASSERT_EQ(steps->size(), 2u);
    EXPECT_EQ(steps->get<prim::Dictionary>(0)->getString("message"), "commitCompositionValues");
    // A step with null arguments leaves the key out altogether, and the service then hands its
    // controller an empty dictionary.
    EXPECT_FALSE(steps->get<prim::Dictionary>(0)->contains("arguments"));
    EXPECT_EQ(steps->get<prim::Dictionary>(1)->getDict("arguments")->getBool("visible"), true);
    // The first check sees the default of 30 seconds, the second a value set by the caller.
    EXPECT_EQ(d->getDouble("stepTimeLimit"), 30);
    request.stepTimeLimit = 2.5;
    EXPECT_EQ(TVSRequestDictionary(request)->getDouble("stepTimeLimit"), 2.5);
}

TEST(ViewServiceHostTest, AWellFormedAnswerIsRead) {
    auto answer = prim::dict(
        {{"steps", prim::array({prim::dict({{"replied", true}, {"reply", "id-1"}, {"tree", "TVView"}, {"png", "step-0.png"}}),
                                prim::dict({{"replied", false}, {"error", "no such message"}})})},
         {"hostCalls", prim::array({prim::dict({{"call", "bodyFinishedDrawing"}})})}});
    // The directory need not exist: the reader only joins the picture's name to it and opens no
    // file.
    auto record = TVSServiceRecordFromAnswer(plistOf(answer), "/tmp/out");
    ASSERT_TRUE(record.ok()) << record.error()->message();
    ASSERT_EQ(record->steps.size(), 2u);
    EXPECT_TRUE(record->steps[0].replied);
    EXPECT_EQ(prim::cast<prim::String>(record->steps[0].reply)->value(), "id-1");
    EXPECT_EQ(record->steps[0].png, std::filesystem::path("/tmp/out/step-0.png"));
    EXPECT_EQ(record->steps[1].error, "no such message");
    // The second step carries no "png" key, which reads as an empty path and not as the output
    // directory itself.
    EXPECT_TRUE(record->steps[1].png.empty());
    ASSERT_EQ(record->hostCalls.size(), 1u);
}

// Each case must be refused as a whole; no partly filled record comes back.
TEST(ViewServiceHostTest, AMalformedAnswerIsAnError) {
    // Wraps one step in an otherwise well-formed answer, with an empty list of host calls, so that
    // a refusal can only come from the step.
    const auto step = [](prim::Ref<prim::Value> s) {
        return plistOf(prim::dict({{"steps", prim::array({s})}, {"hostCalls", prim::Array::make()}}));
    };
    // The counterpart for one host call, with an empty list of steps.
    const auto call = [](prim::Ref<prim::Value> c) {
        return plistOf(prim::dict({{"steps", prim::Array::make()}, {"hostCalls", prim::array({c})}}));
    };
    // The picture cases take different paths through the reader: "../../etc/passwd" and
    // "/etc/passwd" have a parent path, while "." and ".." have none and are refused by comparing
    // the name itself.
    const struct {
        const char* what;
        std::vector<uint8_t> answer;
    } cases[] = {
        {"nothing", {}},
        {"not a property list", bytesOf("the view service crashed")},
        {"not a dictionary", plistOf(prim::array({"steps"}))},
        {"no host calls", plistOf(prim::dict({{"steps", prim::Array::make()}}))},
        {"no steps", plistOf(prim::dict({{"hostCalls", prim::Array::make()}}))},
        {"a step of another kind", step(prim::String::make("step"))},
        {"a picture out of the directory", step(prim::dict({{"png", "../../etc/passwd"}}))},
        {"a picture by full path", step(prim::dict({{"png", "/etc/passwd"}}))},
        {"a picture named ..", step(prim::dict({{"png", ".."}}))},
        {"a picture named .", step(prim::dict({{"png", "."}}))},
        {"a host call without its name", call(prim::dict({{"result", 2}}))},
        {"a host call of another kind", call(prim::array({int64_t(1)}))},
    };
    for (const auto& c : cases) {
        auto record = TVSServiceRecordFromAnswer(c.answer, "/tmp/out");
        EXPECT_FALSE(record.ok()) << c.what;
    }
}

// A program that cannot be run must come back as an error of the host call, with the wording that
// TVSRequestViewController puts before the reason.
TEST(ViewServiceHostTest, AServiceThatCannotStartIsAnError) {
    TVSRequest request;
    auto record = TVSRequestViewController("/nonexistent/Service", request, ::testing::TempDir());
    ASSERT_FALSE(record.ok());
    EXPECT_NE(record.error()->message().find("did not answer"), std::string::npos);
}

// The test service through the host: each step's reply (the first only),
// error or silence, its picture, and the host calls with the host's answer.
TEST(ViewServiceTest, StepsRunInTheServiceAndComeBackWithTheirPictures) {
    const auto output = std::filesystem::path(::testing::TempDir()) / "tvs-steps";
    // Pictures left by an earlier run would satisfy the existence checks below, so the directory
    // has to go first.
    std::filesystem::remove_all(output);
    TVSRequest request;
    request.screenWidth = 320;
    request.screenHeight = 480;
    request.approveSend = false;
    // Only the silent step uses this up. With the default of 30 seconds that step alone would
    // break the 20 second bound checked below.
    request.stepTimeLimit = 0.3;
    // One step for each outcome: a reply, an error, silence, and a null reply that comes with a
    // host call. The indexes checked below follow this order.
    request.steps = {{"echo", prim::dict({{"text", "Hello Ann"}})}, {"nosuch", nullptr}, {"silent", nullptr},
                     {"callHost", nullptr}};
    const auto started = std::chrono::steady_clock::now();
    auto record = TVSRequestViewController(TVS_TEST_SERVICE, request, output, std::chrono::seconds(60));
    ASSERT_TRUE(record.ok()) << record.error()->message();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "the silent step waited its 0.3 s";
    ASSERT_EQ(record->steps.size(), 4u);

    const auto& echo = record->steps[0];
    EXPECT_TRUE(echo.replied);
    ASSERT_TRUE(prim::cast<prim::String>(echo.reply));
    EXPECT_EQ(prim::cast<prim::String>(echo.reply)->value(), "Hello Ann") << "the first reply counts";
    EXPECT_TRUE(echo.error.empty()) << echo.error;
    // The tree is dumped after the step has run, so it already shows the text the echo step put in
    // the label.
    EXPECT_NE(echo.tree.find("Hello Ann"), std::string::npos) << echo.tree;
    EXPECT_EQ(echo.png, output / "step-0.png");
    const std::string png = [&] {
        std::ifstream in(echo.png, std::ifstream::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // These are the first four bytes of the PNG signature, enough to tell that an image was
    // written and not an empty file or text.
    EXPECT_EQ(png.substr(0, 4), "\x89PNG");

    EXPECT_FALSE(record->steps[1].replied);
    EXPECT_EQ(record->steps[1].error, "no such message nosuch");
    // Silence is told from refusal by the error text: neither step replied, but only the refused
    // one says why.
    EXPECT_FALSE(record->steps[2].replied);
    EXPECT_TRUE(record->steps[2].error.empty());
    // The controller replied with null here. That counts as a reply although the entry then has no
    // "reply" value.
    EXPECT_TRUE(record->steps[3].replied);
    // Every step leaves a picture, the refused and the silent one included.
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(std::filesystem::exists(output / ("step-" + std::to_string(i) + ".png"))) << i;

    ASSERT_EQ(record->hostCalls.size(), 1u);
    EXPECT_EQ(record->hostCalls[0]->getString("call"), "sendRequested");
    // The false set in the request travels through the service's TVSHost to the controller, which
    // copies it into the call it records.
    EXPECT_EQ(record->hostCalls[0]->getBool("approved"), false) << "the host's answer reaches the controller";
    std::filesystem::remove_all(output);
}

// Requests the service refuses whole, and steps it cannot take.
TEST(ViewServiceTest, TheServiceRefusesBadRequestsAndBadSteps) {
    const auto output = std::filesystem::path(::testing::TempDir()) / "tvs-bad";
    // Sends a hand-made request straight to the program, because TVSRequest cannot express shapes
    // such as a missing width or a step that is a string.
    const auto run = [&](const prim::Ref<prim::Value>& request) {
        return process::runProgramForAnswer(TVS_TEST_SERVICE, {output.string()}, plistOf(request),
                                            process::ProgramAnswerLimits{});
    };
    // A step that would be accepted, so that the width and height cases are refused for their size
    // alone.
    const auto steps = prim::array({prim::dict({{"message", "echo"}})});
    const struct {
        const char* what;
        prim::Ref<prim::Value> request;
    } refused[] = {
        {"not a dictionary", prim::array({int64_t(1)})},
        {"no steps", prim::dict({{"screenWidth", 320}, {"screenHeight", 480}})},
        {"no width", prim::dict({{"screenHeight", 480}, {"steps", steps}})},
        {"a width of 0", prim::dict({{"screenWidth", 0}, {"screenHeight", 480}, {"steps", steps}})},
        {"a height past 10,000", prim::dict({{"screenWidth", 320}, {"screenHeight", 10001}, {"steps", steps}})},
    };
    // The service exits with 65 for these and writes no answer, which the runner reports as
    // failed.
    for (const auto& c : refused) {
        const auto answer = run(c.request);
        EXPECT_EQ(answer.status, process::ProgramAnswer::kFailed) << c.what << ": " << answer.why;
    }
    // The same refusal seen through the host's own call: a width of -1 is written into the
    // request, the service rejects it, and the caller gets an error.
    EXPECT_NE(TVSRequestViewController(TVS_TEST_SERVICE, TVSRequest{.screenWidth = -1}, output).error(), nullptr);

    // A height of exactly 10,000 is still accepted, while 10,001 was refused above. Bad steps do
    // not spoil the request: each gets an entry with its own error, and the steps after it are
    // still looked at.
    const auto answer = run(prim::dict({{"screenWidth", 320},
                                        {"screenHeight", 10000},
                                        {"steps", prim::array({prim::dict({{"arguments", prim::dict()}}),
                                                               prim::dict({{"message", "echo"}, {"arguments", "text"}}),
                                                               prim::String::make("echo")})}}));
    ASSERT_EQ(answer.status, process::ProgramAnswer::kAnswered) << answer.why;
    auto record = TVSServiceRecordFromAnswer(answer.bytes, output);
    ASSERT_TRUE(record.ok()) << record.error()->message();
    ASSERT_EQ(record->steps.size(), 3u);
    EXPECT_EQ(record->steps[0].error, "a step names a message");
    EXPECT_EQ(record->steps[1].error, "a step's arguments are a dictionary");
    EXPECT_EQ(record->steps[2].error, "a step names a message");
    for (const auto& step : record->steps) EXPECT_FALSE(step.replied);
    std::filesystem::remove_all(output);

    // Without an output directory argc is 1, so the program stops with its usage status before it
    // looks for a bundle or a request.
    auto usage = testing::HelperProcess::run(TVS_TEST_SERVICE, {}, std::chrono::seconds(60));
    EXPECT_EQ(usage.status, 64) << usage.output;
}

} // namespace
} // namespace tessel::tvs
