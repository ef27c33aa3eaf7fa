// An extension program for the intents tests: "TestIntent" answers the code
// the intent carries ("code"), plus 1000 for a confirm, from another thread;
// "QuietIntent" never answers; any other class has no handler.
#include <thread>

#include "platform/intents/intents.h"

namespace {

using namespace tessel;

class TestHandler : public intents::INIntentHandler {
public:
    void confirm(const prim::Ref<prim::Dictionary>& intent, std::function<void(intents::INIntentResponse)> done) override {
        done({intent->getInt("code").value_or(0) + 1000});
        done({-1}); // a second answer is not the step's
    }
    void handle(const prim::Ref<prim::Dictionary>& intent, std::function<void(intents::INIntentResponse)> done) override {
        const int64_t code = intent->getInt("code").value_or(0);
        std::thread([done, code] { done({code}); }).detach();
    }
};

class QuietHandler : public intents::INIntentHandler {
public:
    void confirm(const prim::Ref<prim::Dictionary>&, std::function<void(intents::INIntentResponse)>) override {}
    void handle(const prim::Ref<prim::Dictionary>&, std::function<void(intents::INIntentResponse)>) override {}
};

class TestExtension : public intents::INExtension {
public:
    intents::INIntentHandler* handlerForIntent(const std::string& intentClass) override {
        if (intentClass == "TestIntent") return &test_;
        if (intentClass == "QuietIntent") return &quiet_;
        return nullptr;
    }

private:
    TestHandler test_;
    QuietHandler quiet_;
};

} // namespace

int main(int argc, char** argv) {
    return intents::INExtensionMain(argc, argv, [] { return std::make_unique<TestExtension>(); });
}
