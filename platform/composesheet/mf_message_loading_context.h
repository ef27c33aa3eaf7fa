// The loading context of a message: the object that loads one message's
// body and holds what it loaded (its content items, whether the whole
// message is there, its attachments). Observers hear each load. Bodies come
// from the mail engine's stored message; a loader of its own may also
// report one with didLoad.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/composesheet/mf_certificate_trust_info.h"
#include "platform/dispatch/dispatch.h"
#include "platform/primlib/error.h"
#include "platform/primlib/object.h"

namespace tessel::mail {
class MFMailMessage;
struct MFMimeMessage;
}

namespace tessel::compose {

// One item of loaded content: its MIME type and bytes.
struct MFContentItem {
    std::string mimeType;
    std::vector<uint8_t> data;
};
using MFContentItems = std::vector<MFContentItem>;

class MFMessageLoadingContext : public std::enable_shared_from_this<MFMessageLoadingContext> {
public:
    using LoadObserver = std::function<void(const MFContentItems& content)>;

    explicit MFMessageLoadingContext(std::shared_ptr<mail::MFMailMessage> message) : message_(std::move(message)) {}

    const std::shared_ptr<mail::MFMailMessage>& message() const { return message_; }
    // A draft: it is edited, not replied to.
    bool isEditableMessage() const;

    bool hasLoadedCompleteMessage() const {
        std::lock_guard lock(mutex_);
        return complete_;
    }
    MFContentItems content() const {
        std::lock_guard lock(mutex_);
        return content_;
    }
    // The attachments of the loaded body; the signed and encrypted counts
    // (may be null) are those of them that are S/MIME parts.
    uint64_t numberOfAttachmentsSignedEncrypted(uint64_t* signedCount, uint64_t* encryptedCount) const {
        std::lock_guard lock(mutex_);
        if (signedCount) *signedCount = 0;
        if (encryptedCount) *encryptedCount = 0;
        return attachments_;
    }

    // `fn` runs on `queue` after every load; a null queue runs it at once on
    // the loading thread (the immediate scheduler).
    void addLoadObserver(dispatch::QueuePtr queue, LoadObserver fn) {
        std::lock_guard lock(mutex_);
        observers_.push_back({std::move(queue), std::move(fn)});
    }

    // Every load attempt, on `queue` (null: at once on the loading thread):
    // a null error after a load that gave content, the error of one that
    // did not. Unlike addLoadObserver it hears failures too; the token
    // removes it.
    using LoadAttemptObserver = std::function<void(const prim::Ref<prim::Error>& error)>;
    uint64_t addLoadAttemptObserver(dispatch::QueuePtr queue, LoadAttemptObserver fn) {
        std::lock_guard lock(mutex_);
        const uint64_t token = nextAttemptToken_++;
        attemptObservers_.push_back({token, std::move(queue), std::move(fn)});
        return token;
    }
    void removeLoadAttemptObserver(uint64_t token) {
        std::lock_guard lock(mutex_);
        std::erase_if(attemptObservers_, [&](const AttemptObserver& o) { return o.token == token; });
    }

    // Loads the body (the whole message when `complete`) from the stored
    // message on the calling thread and reports it with didLoad; a message
    // not stored yet loads nothing and its attempt fails with
    // MFMessageLoadingContextErrorDomain 0, and a cancelled context loads
    // nothing more. The first load that has the bytes also evaluates the
    // message's S/MIME state (MFLoadSMIMEStateOfLoadingContext) when the
    // context is owned by a shared_ptr.
    void load(bool complete);
    // A load asked with the content view's options: 2 its best alternative
    // part, 0 the rest of the message. The engine keeps whole messages, so
    // each is the complete load; the options are kept for who asks.
    void loadWithOptions(uint64_t options) {
        {
            std::lock_guard lock(mutex_);
            lastLoadOptions_ = options;
        }
        load(true);
    }
    std::optional<uint64_t> lastLoadOptions() const {
        std::lock_guard lock(mutex_);
        return lastLoadOptions_;
    }
    uint64_t loadRequestCount() const {
        std::lock_guard lock(mutex_);
        return loadRequests_;
    }
    // Stops loading: later loads are dropped and observers hear nothing more.
    void cancel() {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    bool isCancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

    bool hasLoadedSomeContent() const {
        std::lock_guard lock(mutex_);
        return !content_.empty() || complete_;
    }

    // S/MIME state: observers hear the present state at once (when there is
    // one) and every later one, on the thread that reports it (the main
    // thread). Cancelling the observation stops it.
    using SMIMEObserver = std::function<void(const MFMessageLoadingContextSMIMEInfoRef&, const MFSMIMEErrorRef&)>;
    class SMIMEObservation {
    public:
        void cancel() {
            if (auto c = context_.lock()) c->removeSMIMEObserver_(token_);
        }

    private:
        friend class MFMessageLoadingContext;
        SMIMEObservation(std::weak_ptr<MFMessageLoadingContext> c, uint64_t t) : context_(std::move(c)), token_(t) {}
        std::weak_ptr<MFMessageLoadingContext> context_;
        uint64_t token_;
    };
    std::shared_ptr<SMIMEObservation> addSMIMEObserver(SMIMEObserver fn) {
        MFMessageLoadingContextSMIMEInfoRef info;
        MFSMIMEErrorRef error;
        uint64_t token;
        {
            std::lock_guard lock(mutex_);
            token = nextSMIMEToken_++;
            smimeObservers_.push_back({token, fn});
            info = smimeInfo_;
            error = smimeError_;
        }
        if (info || error) fn(info, error);
        return std::shared_ptr<SMIMEObservation>(new SMIMEObservation(weak_from_this(), token));
    }
    // Content analysis: after each load that gave the message's bytes,
    // what analysis found in its parts (the events of calendar parts, the
    // people of contact cards) and its mailing list's offer to unsubscribe
    // by mail (unless the user settled it before), on the loading thread;
    // nothing found is
    // reported too, as an empty list. Cancelling the observation stops it.
    using ContentAnalysisObserver =
        std::function<void(const std::vector<prim::Ref<prim::Object>>& suggestions, const prim::Ref<prim::Error>& error)>;
    class ContentAnalysisObservation {
    public:
        void cancel() {
            if (auto c = context_.lock()) c->removeContentAnalysisObserver_(token_);
        }

    private:
        friend class MFMessageLoadingContext;
        ContentAnalysisObservation(std::weak_ptr<MFMessageLoadingContext> c, uint64_t t)
            : context_(std::move(c)), token_(t) {}
        std::weak_ptr<MFMessageLoadingContext> context_;
        uint64_t token_;
    };
    std::shared_ptr<ContentAnalysisObservation> addContentAnalysisObserver(ContentAnalysisObserver fn) {
        std::lock_guard lock(mutex_);
        const uint64_t token = nextAnalysisToken_++;
        analysisObservers_.push_back({token, std::move(fn)});
        return std::shared_ptr<ContentAnalysisObservation>(new ContentAnalysisObservation(weak_from_this(), token));
    }

    size_t smimeObserverCount() const {
        std::lock_guard lock(mutex_);
        return smimeObservers_.size();
    }
    void setSMIMEInfoError(MFMessageLoadingContextSMIMEInfoRef info, MFSMIMEErrorRef error) {
        std::vector<std::pair<uint64_t, SMIMEObserver>> observers;
        {
            std::lock_guard lock(mutex_);
            smimeInfo_ = info;
            smimeError_ = error;
            observers = smimeObservers_;
        }
        for (const auto& [token, fn] : observers) fn(info, error);
    }

    void didLoad(MFContentItems content, bool complete, uint64_t attachments) {
        std::vector<Observer> observers;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return;
            content_ = std::move(content);
            complete_ = complete;
            attachments_ = attachments;
            observers = observers_;
        }
        auto loaded = this->content();
        for (const auto& o : observers) {
            if (o.queue)
                o.queue->async([fn = o.fn, loaded] { fn(loaded); });
            else
                o.fn(loaded);
        }
        reportAttempt_(nullptr);
    }
    // A load that gave no body (a loader of its own may report one):
    // attempt observers hear the error, what was loaded before stays.
    void didFailLoad(const prim::Ref<prim::Error>& error) {
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return;
        }
        reportAttempt_(error);
    }

    // An object kept with the context for as long as it lives, under a key
    // its owner chooses (one value per key).
    std::shared_ptr<void> associatedObject(const void* key) const {
        std::lock_guard lock(mutex_);
        auto it = associated_.find(key);
        return it == associated_.end() ? nullptr : it->second;
    }
    void setAssociatedObject(const void* key, std::shared_ptr<void> object) {
        std::lock_guard lock(mutex_);
        associated_[key] = std::move(object);
    }

private:
    void reportAttempt_(const prim::Ref<prim::Error>& error) {
        std::vector<AttemptObserver> observers;
        {
            std::lock_guard lock(mutex_);
            observers = attemptObservers_;
        }
        for (const auto& o : observers) {
            if (o.queue)
                o.queue->async([fn = o.fn, error] { fn(error); });
            else
                o.fn(error);
        }
    }
    void removeContentAnalysisObserver_(uint64_t token) {
        std::lock_guard lock(mutex_);
        std::erase_if(analysisObservers_, [&](const auto& o) { return o.first == token; });
    }
    void analyzeContent_(const mail::MFMimeMessage& parsed);
    void removeSMIMEObserver_(uint64_t token) {
        std::lock_guard lock(mutex_);
        std::erase_if(smimeObservers_, [&](const auto& o) { return o.first == token; });
    }
    struct Observer {
        dispatch::QueuePtr queue;
        LoadObserver fn;
    };
    std::shared_ptr<mail::MFMailMessage> message_;
    mutable std::mutex mutex_;
    MFContentItems content_;
    bool complete_ = false;
    uint64_t attachments_ = 0;
    uint64_t loadRequests_ = 0;
    std::optional<uint64_t> lastLoadOptions_;
    bool wantsComplete_ = false;
    bool cancelled_ = false;
    bool smimeEvaluated_ = false;
    std::vector<Observer> observers_;
    struct AttemptObserver {
        uint64_t token;
        dispatch::QueuePtr queue;
        LoadAttemptObserver fn;
    };
    std::vector<AttemptObserver> attemptObservers_;
    uint64_t nextAttemptToken_ = 1;
    MFMessageLoadingContextSMIMEInfoRef smimeInfo_;
    MFSMIMEErrorRef smimeError_;
    std::vector<std::pair<uint64_t, SMIMEObserver>> smimeObservers_;
    uint64_t nextSMIMEToken_ = 1;
    std::vector<std::pair<uint64_t, ContentAnalysisObserver>> analysisObservers_;
    uint64_t nextAnalysisToken_ = 1;
    // Last, so the owners' objects go first when the context does.
    std::map<const void*, std::shared_ptr<void>> associated_;
};
using MFMessageLoadingContextRef = std::shared_ptr<MFMessageLoadingContext>;

} // namespace tessel::compose
