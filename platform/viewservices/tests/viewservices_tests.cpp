// The remote view service's host: what it asks of a service, and how it
// reads (or refuses) what a service answers.
#include <gtest/gtest.h>

#include "platform/primlib/plist.h"
#include "platform/viewservices/tvs_view_service.h"

namespace tessel::tvs {
namespace {

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> plistOf(const prim::Ref<prim::Value>& v) { return prim::writePlist(*v, prim::PlistFormat::XML).value(); }

TEST(ViewServiceHostTest, TheRequestCarriesTheScreenTheStepsAndTheSendAnswer) {
    TVSRequest request;
    request.screenWidth = 320;
    request.screenHeight = 568;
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
    EXPECT_FALSE(steps->get<prim::Dictionary>(0)->contains("arguments"));
    EXPECT_EQ(steps->get<prim::Dictionary>(1)->getDict("arguments")->getBool("visible"), true);
}

TEST(ViewServiceHostTest, AWellFormedAnswerIsRead) {
    auto answer = prim::dict(
        {{"steps", prim::array({prim::dict({{"replied", true}, {"reply", "id-1"}, {"tree", "TVView"}, {"png", "step-0.png"}}),
                                prim::dict({{"replied", false}, {"error", "no such message"}})})},
         {"hostCalls", prim::array({prim::dict({{"call", "bodyFinishedDrawing"}})})}});
    auto record = TVSServiceRecordFromAnswer(plistOf(answer), "/tmp/out");
    ASSERT_TRUE(record.ok()) << record.error()->message();
    ASSERT_EQ(record->steps.size(), 2u);
    EXPECT_TRUE(record->steps[0].replied);
    EXPECT_EQ(prim::cast<prim::String>(record->steps[0].reply)->value(), "id-1");
    EXPECT_EQ(record->steps[0].png, std::filesystem::path("/tmp/out/step-0.png"));
    EXPECT_EQ(record->steps[1].error, "no such message");
    EXPECT_TRUE(record->steps[1].png.empty());
    ASSERT_EQ(record->hostCalls.size(), 1u);
}

TEST(ViewServiceHostTest, AMalformedAnswerIsAnError) {
    const auto step = [](prim::Ref<prim::Value> s) {
        return plistOf(prim::dict({{"steps", prim::array({s})}, {"hostCalls", prim::Array::make()}}));
    };
    const auto call = [](prim::Ref<prim::Value> c) {
        return plistOf(prim::dict({{"steps", prim::Array::make()}, {"hostCalls", prim::array({c})}}));
    };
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
        {"a host call without its name", call(prim::dict({{"result", 2}}))},
        {"a host call of another kind", call(prim::array({int64_t(1)}))},
    };
    for (const auto& c : cases) {
        auto record = TVSServiceRecordFromAnswer(c.answer, "/tmp/out");
        EXPECT_FALSE(record.ok()) << c.what;
    }
}

TEST(ViewServiceHostTest, AServiceThatCannotStartIsAnError) {
    TVSRequest request;
    auto record = TVSRequestViewController("/nonexistent/Service", request, ::testing::TempDir());
    ASSERT_FALSE(record.ok());
    EXPECT_NE(record.error()->message().find("did not answer"), std::string::npos);
}

} // namespace
} // namespace tessel::tvs
