#include "mail/extensions/quillpen/compose_remote_service.h"

#include <functional>

#include "mail/app/shell/compose_navigation_controller.h"
#include "platform/dispatch/dispatch.h"
#include "platform/primlib/texts.h"

namespace tessel::quillon {

namespace {

inline constexpr const char* kQuillpenErrorDomain = "QuillpenRemoteServiceErrorDomain";

prim::Ref<prim::Error> badMessage(std::string why) { return prim::makeError(kQuillpenErrorDomain, 1, std::move(why)); }

// Typed reads of a message's arguments: a missing or mistyped required one
// is an error naming it.
struct Arguments {
    const prim::Dictionary& d;
    std::string message;
    prim::Ref<prim::Error> error;

    std::string text(const char* key, bool required = true) {
        auto v = d.get(key);
        if (!v && !required) return {};
        auto s = prim::cast<prim::String>(v);
        if (!s) fail(key, "a string");
        return s ? s->value() : std::string();
    }
    std::vector<uint8_t> data(const char* key) {
        auto b = prim::cast<prim::Data>(d.get(key));
        if (!b) fail(key, "data");
        return b ? b->vector() : std::vector<uint8_t>();
    }
    int64_t integer(const char* key) {
        auto n = d.getInt(key);
        if (!n) fail(key, "a whole number");
        return n.value_or(0);
    }
    bool flag(const char* key) {
        auto b = d.getBool(key);
        if (!b) fail(key, "a boolean");
        return b.value_or(false);
    }
    prim::Ref<prim::Dictionary> dictionary(const char* key) {
        auto v = d.getDict(key);
        if (!v) fail(key, "a dictionary");
        return v;
    }
    prim::Ref<prim::Value> value(const char* key) {
        auto v = d.get(key);
        if (!v) fail(key, "given");
        return v;
    }
    void fail(const char* key, const char* kind) {
        if (!error) error = badMessage(message + ": \"" + key + "\" must be " + kind);
    }
};

} // namespace

// The host as the compose controller calls it: each call is recorded for
// the host, and a send request is answered as the host decides.
class QuillpenComposeService::HostProxy : public MFMailComposeRemoteHostProxy {
public:
    tvs::TVSHost host;

    void serviceCompositionFinishedWithResultError(compose::MFMailComposeResult result,
                                                   const prim::Ref<prim::Error>& error) override {
        auto call = prim::dict({{"call", "compositionFinished"}, {"result", static_cast<int64_t>(result)}});
        if (error) {
            call->set("errorDomain", error->domain());
            call->set("errorCode", error->code());
        }
        record(call);
    }
    void serviceCompositionRequestsSendWithBodyRecipientsCompletion(const std::string& body,
                                                                    const std::vector<std::string>& recipients,
                                                                    std::function<void(bool)> completion) override {
        auto list = prim::stringArray(recipients);
        record(prim::dict({{"call", "requestsSend"}, {"body", body}, {"recipients", list},
                           {"approved", host.approvesSend}}));
        if (completion) completion(host.approvesSend);
    }
    void bodyFinishedDrawing() override { record(prim::dict({{"call", "bodyFinishedDrawing"}})); }

private:
    void record(const prim::Ref<prim::Dictionary>& call) {
        if (host.record) host.record(call);
    }
};

QuillpenComposeService::QuillpenComposeService() : host_(std::make_shared<HostProxy>()) {
    // Cards of this process live in the compose service, under the
    // platform's bar, not in the mail application.
    ComposeNavigationController::setHostedInMailApplication(false);
    controller_ = std::make_shared<ComposeServiceRemoteViewController>();
    controller_->initWithNibNameBundle();
}

QuillpenComposeService::~QuillpenComposeService() = default;

void QuillpenComposeService::connectHost(const tvs::TVSHost& host) {
    host_->host = host;
    // The service reaches the host through the view service, not over a
    // connection of its own: the host holds no entitlement here.
    controller_->setRemoteHost(host_, nullptr);
}

prim::Result<void> QuillpenComposeService::receiveMessage(const std::string& message,
                                                          const prim::Ref<prim::Dictionary>& arguments, Reply reply) {
    const auto none = prim::Dictionary::make();
    Arguments a{arguments ? *arguments : *none, message, nullptr};
    auto& c = *controller_;
    // Operations without a reply of their own answer once done, on the next turn.
    auto done = [reply] { dispatch::Queue::main()->async([reply] { if (reply) reply(nullptr); }); };
    auto valueReply = [reply](const prim::Ref<prim::Value>& v) { if (reply) reply(v); };

    std::function<void()> run;
    if (message == "setCompositionValues") {
        auto values = a.dictionary("values");
        run = [&c, values, done] { c.setCompositionValues(values); done(); };
    } else if (message == "setUICustomizationData") {
        auto data = a.value("data");
        run = [&c, data, done] { c.setUICustomizationData(data); done(); };
    } else if (message == "addAttachmentWithPlaceholderData") {
        auto data = a.data("data");
        run = [&c, data, done] { c.addAttachmentWithPlaceholderData(data); done(); };
    } else if (message == "addAttachmentWithData") {
        auto data = a.data("data");
        auto mimeType = a.text("mimeType"), fileName = a.text("fileName"), contentID = a.text("contentID", false);
        run = [&c, data, mimeType, fileName, contentID, done] {
            c.addAttachmentWithDataMimeTypeFileName(data, mimeType, fileName, contentID);
            done();
        };
    } else if (message == "commitCompositionValues") {
        run = [&c, reply] { c.commitCompositionValuesWithReply([reply] { if (reply) reply(nullptr); }); };
    } else if (message == "setContentVisible") {
        auto visible = a.flag("visible");
        run = [&c, visible, done] { c.setContentVisible(visible); done(); };
    } else if (message == "framesForAttachmentsWithIdentifiers") {
        auto identifiers = a.value("identifiers");
        run = [&c, identifiers, reply] {
            c.framesForAttachmentsWithIdentifiersWithReply(
                identifiers, [reply](const prim::Ref<prim::Dictionary>& frames) { if (reply) reply(frames); });
        };
    } else if (message == "autosave") {
        run = [&c, reply] {
            c.autosaveWithReply([reply](const std::string& id) { if (reply) reply(prim::String::make(id)); });
        };
    } else if (message == "serializedPlaceholderForFileName") {
        auto fileName = a.text("fileName"), mimeType = a.text("mimeType"), contentID = a.text("contentID", false);
        auto size = a.integer("fileSize");
        if (!a.error && size < 0) a.error = badMessage(message + ": \"fileSize\" must not be negative");
        run = [&c, fileName, size, mimeType, contentID, valueReply] {
            c.serializedPlaceholderForFileNameFileSizeMimeTypeContentIDWithReply(fileName, size, mimeType, contentID,
                                                                                 valueReply);
        };
    } else if (message == "serializedPlaceholderForData") {
        auto data = a.data("data");
        auto fileName = a.text("fileName"), mimeType = a.text("mimeType"), contentID = a.text("contentID", false);
        run = [&c, data, fileName, mimeType, contentID, valueReply] {
            c.serializedPlaceholderForDataFileNameMimeTypeContentIDWithReply(data, fileName, mimeType, contentID,
                                                                            valueReply);
        };
    } else if (message == "serializedPlaceholderForURL") {
        auto url = a.text("url"), mimeType = a.text("mimeType"), contentID = a.text("contentID", false);
        run = [&c, url, mimeType, contentID, valueReply] {
            c.serializedPlaceholderForURLMimeTypeContentIDWithReply(url, mimeType, contentID, valueReply);
        };
    } else if (message == "securityScopeForURL") {
        auto url = a.text("url");
        run = [&c, url, valueReply] { c.securityScopeForURLWithReply(url, valueReply); };
    } else if (message == "willAppear") {
        run = [&c, done] { c._willAppearInRemoteViewController(); done(); };
    } else if (message == "hostDidEnterBackground") {
        run = [&c, done] { c._hostApplicationDidEnterBackground(); done(); };
    } else if (message == "hostWillEnterForeground") {
        run = [&c, done] { c._hostApplicationWillEnterForeground(); done(); };
    } else if (message == "viewServiceDidTerminate") {
        auto why = a.text("error");
        run = [&c, why, done] {
            c.viewServiceDidTerminateWithError(prim::makeError("TVSViewServiceErrorDomain", 1, why));
            done();
        };
    } else {
        return badMessage("no message \"" + message + "\" in the compose service's interface");
    }
    if (a.error) return a.error;
    run();
    return {};
}

void QuillpenRegisterHostedControllerClass() {
    tvs::TVSRegisterViewControllerClass(kQuillpenHostedControllerClass,
                                        [] { return std::make_unique<QuillpenComposeService>(); });
}

} // namespace tessel::quillon
