// Messages of a web process's bundle as the page's channel gives them:
// "<name>\n<JSON body>". A web process renders mail from anyone, so its
// messages are outside input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/app/content/mf_mail_web_process_proxy.h"
#include "mail/app/content/fuzz/channel_message_input.h"

namespace {

using namespace tessel::quillon;

// A URL handed on is text the body really held: never longer than it.
class CheckingDelegate final : public MFMailWebProcessDelegate {
public:
    explicit CheckingDelegate(size_t bodySize) : bodySize_(bodySize) {}
    void webProcessDidFailLoadingResourceWithURL(const std::string& url) override { check(url); }
    void webProcessDidFinishDocumentLoadForURL(const std::string& url) override { check(url); }
    void webProcessDidFinishLoadForURL(const std::string& url) override { check(url); }
    void webProcessDidBlockLoadingResourceWithURL(const std::string& url) override { check(url); }
    void webProcessDidCreateBrowserContextControllerLoadDelegate() override {}
    void webProcessDidWriteToPasteboard() override {}

private:
    void check(const std::string& url) const {
        if (url.size() > bodySize_) std::abort();
    }
    size_t bodySize_;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tessel::quillon::fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [nameView, jsonView] = tessel::quillon::fuzzing::nameAndBody(data, size);
    const std::string name(nameView), json(jsonView);
    CheckingDelegate delegate(json.size());
    MFDispatchWebProcessDelegateMessage(delegate, name, json);
    return 0;
}
