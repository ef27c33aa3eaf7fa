// Messages of a web process's bundle as the page's channel gives them:
// "<name>\n<JSON body>". A web process renders mail from anyone, so its
// messages are outside input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/app/content/mf_mail_web_process_proxy.h"
#include "platform/log/log.h"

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

// The lines of refused messages would cost more than reading them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tessel::log::setMinimumLevel(tessel::log::Level::Fault);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string name(newline == std::string_view::npos ? std::string_view() : input.substr(0, newline));
    const std::string json(newline == std::string_view::npos ? input : input.substr(newline + 1));
    CheckingDelegate delegate(json.size());
    MFDispatchWebProcessDelegateMessage(delegate, name, json);
    return 0;
}
