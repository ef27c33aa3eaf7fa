// A view service for the tests: its controller shows a label and answers
// "echo" (the "text" argument back, shown in the label), "silent" (taken,
// never answered), "callHost" (a host call saying whether the host approves
// a send) and nothing else.
#include <memory>

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view_controller.h"
#include "platform/viewservices/tvs_view_service.h"

namespace {

using namespace tessel;

class TestEchoController final : public tvs::TVSHostedViewController {
public:
    TestEchoController() : controller_(std::make_shared<tv::TVViewController>()) {}
    std::shared_ptr<tv::TVViewController> viewController() override { return controller_; }
    void connectHost(const tvs::TVSHost& host) override { host_ = host; }
    prim::Result<void> receiveMessage(const std::string& message, const prim::Ref<prim::Dictionary>& arguments,
                                      Reply reply) override {
        if (message == "echo") {
            const auto text = arguments->getString("text").value_or("");
            if (!label_) {
                label_ = std::make_shared<tv::TVLabel>(tv::TVRect(10, 10, 200, 40));
                controller_->view()->addSubview(label_);
            }
            label_->setText(text);
            reply(prim::String::make(text));
            reply(prim::String::make("a second reply"));
            return {};
        }
        if (message == "silent") return {};
        if (message == "callHost") {
            if (host_.record) host_.record(prim::dict({{"call", "sendRequested"}, {"approved", host_.approvesSend}}));
            reply(nullptr);
            return {};
        }
        return prim::makeError("TestEchoErrorDomain", 1, "no such message " + message);
    }

private:
    std::shared_ptr<tv::TVViewController> controller_;
    std::shared_ptr<tv::TVLabel> label_;
    tvs::TVSHost host_;
};

} // namespace

int main(int argc, char** argv) {
    tvs::TVSRegisterViewControllerClass("TestEchoController", [] { return std::make_unique<TestEchoController>(); });
    return tvs::TVSApplicationMain(argc, argv, nullptr, nullptr);
}
