// The load event of a message loading context as a web view shows it: the
// loaded body as web content parts (documents, attachments, markup) with the
// attachment manager of the message, or the error of a load that gave no
// body. An observer hears the present state at once when the context has
// loaded, else the next load.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/composesheet/mf_message_loading_context.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_message_web_content.h"
#include "platform/primlib/error.h"

namespace tessel::compose {

inline constexpr const char* MFMessageLoadingContextErrorDomain = "MFMessageLoadingContextErrorDomain";
// The message's body is not here (not downloaded, or the message is gone).
inline constexpr int64_t MFMessageLoadingContextErrorMessageUnavailable = 0;
// The body could not be read.
inline constexpr int64_t MFMessageLoadingContextErrorBodyUnreadable = 1;
inline constexpr const char* MFMIMEErrorDomain = "MFMIMEErrorDomain";

// An HTML fragment of a message, with the URL its relative links resolve
// against (none: the page's).
struct MFMixedMessageFragment {
    std::string markupString;
    std::string baseURL;
};

struct MFMessageLoadingContextEvent {
    MFMessageLoadingContextRef context;
    std::optional<std::vector<mail::MFMessageContentPart>> content;
    std::shared_ptr<mail::MFAttachmentManager> attachmentManager;
    // Every resource of the body that has a content ID.
    std::vector<mail::MFContentIDResource> resources;
    // How much of the body the load brought. The engine keeps whole
    // messages, so a load with content has the best alternative and the
    // complete body, with nothing remaining.
    bool hasLoadedBestAlternativePart = true;
    bool hasLoadedCompleteBody = true;
    uint64_t remainingByteCount = 0;
};

using MFLoadEventObserver =
    std::function<void(const MFMessageLoadingContextEvent& event, const prim::Ref<prim::Error>& error)>;

// Cancelling stops the observation; an observer called after it is not run.
class MFLoadEventObservation {
public:
    void cancel() {
        if (cancelled_->exchange(true)) return;
        if (onCancel_) onCancel_();
    }
    bool isCancelled() const { return cancelled_->load(); }

private:
    friend std::shared_ptr<MFLoadEventObservation> MFAddLoadEventObserver(const MFMessageLoadingContextRef&,
                                                                          MFLoadEventObserver);
    friend std::shared_ptr<MFLoadEventObservation> MFOnSchedulerAddLoadObserver(const MFMessageLoadingContextRef&,
                                                                                dispatch::QueuePtr,
                                                                                MFLoadEventObserver);
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> onCancel_;
};

namespace detail {

inline void appendItemsAsParts(const MFContentItems& items, MFMessageLoadingContextEvent& event) {
    std::vector<mail::MFMessageContentPart> parts;
    for (const auto& item : items) {
        std::string_view text(reinterpret_cast<const char*>(item.data.data()), item.data.size());
        if (item.mimeType == "text/html") {
            parts.emplace_back(mail::MFWebMessageDocument{item.mimeType, "utf-8", item.data});
        } else if (item.mimeType.rfind("text/", 0) == 0) {
            auto html = mail::MFHTMLFromPlainText(text);
            parts.emplace_back(
                mail::MFWebMessageDocument{item.mimeType, "utf-8", std::vector<uint8_t>(html.begin(), html.end())});
        }
    }
    event.content = std::move(parts);
}

// The event of what the context holds now; the error when it holds nothing.
inline std::pair<MFMessageLoadingContextEvent, prim::Ref<prim::Error>> currentEvent(
    const MFMessageLoadingContextRef& context) {
    MFMessageLoadingContextEvent event;
    event.context = context;
    std::vector<uint8_t> data;
    if (context->message()) data = context->message()->messageData();
    if (!data.empty()) {
        auto web = mail::MFWebContentForMessage(mail::MFParseMimeMessage(data));
        event.content = std::move(web.parts);
        event.attachmentManager = mail::MFAttachmentManager::defaultManager();
        event.resources = std::move(web.resources);
        return {std::move(event), nullptr};
    }
    if (context->hasLoadedSomeContent()) {
        appendItemsAsParts(context->content(), event);
        event.attachmentManager = mail::MFAttachmentManager::defaultManager();
        return {std::move(event), nullptr};
    }
    return {std::move(event), prim::makeError(MFMessageLoadingContextErrorDomain,
                                              MFMessageLoadingContextErrorMessageUnavailable,
                                              "The message is not available.")};
}

} // namespace detail

// `observer` runs on a global queue: at once when the context has loaded or
// its message has no body to load, else after the context's next load.
inline std::shared_ptr<MFLoadEventObservation> MFAddLoadEventObserver(const MFMessageLoadingContextRef& context,
                                                                      MFLoadEventObserver observer) {
    auto observation = std::make_shared<MFLoadEventObservation>();
    auto cancelled = observation->cancelled_;
    auto deliver = [cancelled, observer = std::move(observer)](const MFMessageLoadingContextRef& ctx) {
        if (cancelled->load() || !ctx) return;
        auto [event, error] = detail::currentEvent(ctx);
        if (cancelled->load()) return;
        observer(event, error);
    };
    const bool bodyMissing = !context->message() || context->message()->messageData().empty();
    if (context->hasLoadedSomeContent() || bodyMissing) {
        dispatch::Queue::global(dispatch::QoS::UserInitiated)->async([deliver, context] { deliver(context); });
        return observation;
    }
    std::weak_ptr<MFMessageLoadingContext> weak = context;
    auto once = std::make_shared<std::atomic<bool>>(false);
    context->addLoadObserver(dispatch::Queue::global(dispatch::QoS::UserInitiated),
                             [deliver, weak, once](const MFContentItems&) {
                                 if (once->exchange(true)) return;
                                 deliver(weak.lock());
                             });
    return observation;
}

// `observer` runs on `queue` after each load attempt of the context from
// now on: with the event of what the context then holds after a load that
// gave content, with the attempt's error after one that did not.
inline std::shared_ptr<MFLoadEventObservation> MFOnSchedulerAddLoadObserver(const MFMessageLoadingContextRef& context,
                                                                            dispatch::QueuePtr queue,
                                                                            MFLoadEventObserver observer) {
    auto observation = std::make_shared<MFLoadEventObservation>();
    auto cancelled = observation->cancelled_;
    std::weak_ptr<MFMessageLoadingContext> weak = context;
    const uint64_t token = context->addLoadAttemptObserver(
        std::move(queue), [cancelled, weak, observer = std::move(observer)](const prim::Ref<prim::Error>& error) {
            auto ctx = weak.lock();
            if (cancelled->load() || !ctx) return;
            if (error) {
                MFMessageLoadingContextEvent none;
                none.context = ctx;
                observer(none, error);
                return;
            }
            auto [event, noContent] = detail::currentEvent(ctx);
            if (cancelled->load()) return;
            observer(event, noContent);
        });
    observation->onCancel_ = [weak, token] {
        if (auto ctx = weak.lock()) ctx->removeLoadAttemptObserver(token);
    };
    return observation;
}

} // namespace tessel::compose
