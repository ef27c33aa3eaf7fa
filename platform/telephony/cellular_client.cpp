/*
 * Keeps the phone's subscriptions in the shared state file and tells clients when they change. A
 * setter takes gFileLock, reads the state, changes it and writes it back, then releases the lock
 * and posts a notification. The post carries no data, so a listening client rereads the file on
 * its queue and passes what it finds to its delegate. For a change to one value of a subscription,
 * the setter also leaves a numbered record, from which the client learns which subscription to
 * report. The getters read the file anew on each call, and a recorded operation error takes
 * precedence over recorded values.
 */
#include "platform/telephony/cellular_client.h"

#include <map>
#include <mutex>

#include "platform/notify/notify.h"
#include "platform/telephony/telephony_state.h"

namespace tessel::telephony {
namespace {

using detail::gFileLock;
using detail::operationError;
using detail::readState;
using detail::writeState;

SubscriptionContext contextOf(const prim::Dictionary& d) {
    SubscriptionContext c;
    c.uuid = d.getString("uuid").value_or("");
    c.userDefaultVoice = d.getBool("userDefaultVoice").value_or(false);
    c.phoneNumber = d.getString("phoneNumber").value_or("");
    return c;
}

// Returns the first entry with this uuid, or null. The entry is still part of `state`, which is
// why changeSubscription can alter it and then write the whole state.
prim::Ref<prim::Dictionary> findSubscription(const prim::Dictionary& state, const std::string& uuid) {
    auto subs = state.getArray("subscriptions");
    if (!subs) return nullptr;
    for (size_t i = 0; i < subs->size(); ++i) {
        auto d = prim::cast<prim::Dictionary>(subs->at(i));
        if (d && d->getString("uuid").value_or("") == uuid) return d;
    }
    return nullptr;
}

// Each change is kept as its own record (`seq`, `uuid`) under the
// notification's name, so a delivery reads the subscription of its own post
// and not that of a later one written before it arrived.
constexpr size_t kMaxNotificationRecords = 64;

prim::Ref<prim::Array> notificationRecords(const prim::Dictionary& state, const char* notification) {
    auto infos = state.getDict("notificationInfo");
    return infos ? infos->getArray(notification) : nullptr;
}

// The sequence number of the newest record; 0 when there is none.
int64_t lastSeq(const prim::Array* records) {
    // Records are appended at the end and trimmed at the front, so the last one has the highest
    // number.
    auto last = records && records->size() ? prim::cast<prim::Dictionary>(records->at(records->size() - 1)) : nullptr;
    return last ? last->getInt("seq").value_or(0) : 0;
}

class Client final : public CellularClient, public std::enable_shared_from_this<Client> {
public:
    explicit Client(dispatch::QueuePtr queue) : queue_(std::move(queue)) {}
    ~Client() override {
        for (int token : tokens_) notify::cancel(token);
    }

    // Kept apart from the constructor because shared_from_this() works only once a shared_ptr owns
    // the object. create() runs it before handing the client out, so tokens_ is filled without a
    // lock.
    void start() {
        if (!queue_) return;
        std::weak_ptr<Client> weak = shared_from_this();
        auto listen = [&](const char* name, std::function<void(Client&, CellularClientDelegate&)> call) {
            int token = 0;
            // The callback holds the client weakly. A strong reference would let the registration
            // keep the client alive, and the destructor that cancels the registration would not
            // run.
            if (notify::registerDispatch(name, &token, queue_, [weak, call](int) {
                    auto self = weak.lock();
                    if (!self) return;
                    auto delegate = self->delegate();
                    if (delegate) call(*self, *delegate);
                }) == notify::kOK)
                tokens_.push_back(token);
        };
        listen(kCYSubscriptionInfoNotification, [](Client&, CellularClientDelegate& d) { d.subscriptionInfoDidChange(); });
        listenForChanges(kCYOperatorNameNotification, [](CellularClientDelegate& d, const prim::Dictionary& sub) {
            d.operatorNameChanged(contextOf(sub), sub.getString("operatorName").value_or(""));
        });
        listenForChanges(kCYSignalStrengthNotification, [](CellularClientDelegate& d, const prim::Dictionary& sub) {
            d.signalStrengthChanged(contextOf(sub), SignalStrengthInfo{sub.getInt("bars").value_or(0)});
        });
        listenForChanges(kCYDisplayStatusNotification, [](CellularClientDelegate& d, const prim::Dictionary& sub) {
            auto text = sub.getString("registration");
            RegistrationDisplayStatus status{text.value_or("")};
            // Null tells the delegate that no registration text is recorded. Otherwise the pointer
            // is to a local and is valid only during the call.
            d.displayStatusChanged(contextOf(sub), text ? &status : nullptr);
        });
    }

    void setDelegate(std::weak_ptr<CellularClientDelegate> delegate) override {
        std::lock_guard<std::mutex> g(lock_);
        delegate_ = std::move(delegate);
    }

    std::vector<SubscriptionContext> getSubscriptionInfo(CYError* error) override {
        auto state = readState();
        CYError e = operationError(*state, "subscriptionInfo");
        // Written on success too, so a caller can tell an empty list without subscriptions from
        // one caused by an error.
        if (error) *error = e;
        std::vector<SubscriptionContext> out;
        if (!e.ok()) return out;
        if (auto subs = state->getArray("subscriptions"))
            for (size_t i = 0; i < subs->size(); ++i)
                if (auto d = prim::cast<prim::Dictionary>(subs->at(i))) out.push_back(contextOf(*d));
        return out;
    }

    void copyRegistrationDisplayStatus(
        const SubscriptionContext* context,
        std::function<void(const RegistrationDisplayStatus*, CYError)> completion) override {
        if (!completion) return;
        auto queue = queue_ ? queue_ : dispatch::Queue::global();
        std::string uuid = context ? context->uuid : std::string();
        // Captures the uuid and the completion but not the client, so the request can finish after
        // the client is gone. The state is read when the block runs, so a change made after the
        // call may already show.
        queue->async([uuid, completion = std::move(completion)] {
            auto state = readState();
            CYError e = operationError(*state, "registration");
            auto sub = e.ok() ? findSubscription(*state, uuid) : nullptr;
            auto text = sub ? sub->getString("registration") : std::nullopt;
            if (!text) {
                // A recorded error is passed on as it is. Code 2 stands in when the operation is
                // fine but the subscription or its text is not there.
                completion(nullptr, e.ok() ? CYError{kCYErrorDomainPOSIX, 2} : e);
                return;
            }
            RegistrationDisplayStatus status{*text};
            completion(&status, {});
        });
    }

    std::optional<SignalStrengthInfo> getSignalStrengthInfo(const SubscriptionContext* context,
                                                            CYError* error) override {
        auto state = readState();
        CYError e = operationError(*state, "signalStrength");
        // The lookup is skipped on a recorded error or a null context. Both leave `bars` empty,
        // but only the null context then gets code 2 below, since an error already in `e` is kept.
        auto sub = e.ok() && context ? findSubscription(*state, context->uuid) : nullptr;
        auto bars = sub ? sub->getInt("bars") : std::nullopt;
        if (e.ok() && !bars) e = {kCYErrorDomainPOSIX, 2};
        if (error) *error = e;
        if (!bars) return std::nullopt;
        return SignalStrengthInfo{*bars};
    }

    std::optional<std::string> getLocalizedOperatorName(const SubscriptionContext* context,
                                                        CYError* error) override {
        auto state = readState();
        CYError e = operationError(*state, "operatorName");
        auto sub = e.ok() && context ? findSubscription(*state, context->uuid) : nullptr;
        auto name = sub ? sub->getString("operatorName") : std::nullopt;
        if (e.ok() && !name) e = {kCYErrorDomainPOSIX, 2};
        if (error) *error = e;
        return name;
    }

private:
    using ChangeCall = std::function<void(CellularClientDelegate&, const prim::Dictionary& subscription)>;

    // Tells the delegate of every change recorded since the last one it
    // heard of, once each: a delivery may find none (an earlier one took it)
    // or several. `seen` is touched on queue_ only, so it needs no lock.
    void listenForChanges(const char* name, ChangeCall call) {
        // Read before registering, so records from before this client are not replayed, while one
        // written between this read and the registration still counts as new and is reported with
        // the next delivery.
        auto seen = std::make_shared<int64_t>(lastSeq(notificationRecords(*readState(), name).get()));
        std::weak_ptr<Client> weak = shared_from_this();
        int token = 0;
        // `name` is captured as a bare pointer, so it must outlive the registration; the callers
        // pass the header's constants.
        if (notify::registerDispatch(name, &token, queue_, [weak, name, call, seen](int) {
                auto self = weak.lock();
                if (!self) return;
                auto state = readState();
                auto records = notificationRecords(*state, name);
                for (size_t i = 0; records && i < records->size(); ++i) {
                    auto r = prim::cast<prim::Dictionary>(records->at(i));
                    const int64_t seq = r ? r->getInt("seq").value_or(0) : 0;
                    // With `seen` at 5 and records 4 to 7 in the list, 4 and 5 are skipped and 6
                    // and 7 reported. An entry that is no dictionary counts as 0 and is skipped
                    // here, before `r` is used below.
                    if (seq <= *seen) continue;
                    *seen = seq;
                    // The record only names the subscription; the values come from the current
                    // state. Two quick changes of the operator name to A and then B can therefore
                    // give two calls that both say B. `seen` has already moved on, so a change met
                    // without a delegate, or whose subscription is gone, is not reported later.
                    auto sub = findSubscription(*state, r->getString("uuid").value_or(""));
                    auto delegate = self->delegate();
                    if (sub && delegate) call(*delegate, *sub);
                }
            }) == notify::kOK)
            tokens_.push_back(token);
    }

    // Returns a strong reference, which keeps the delegate alive through the callback. The lock is
    // released before the delegate is called, so the delegate may call setDelegate itself.
    std::shared_ptr<CellularClientDelegate> delegate() {
        std::lock_guard<std::mutex> g(lock_);
        return delegate_.lock();
    }

    dispatch::QueuePtr queue_;
    std::vector<int> tokens_;
    std::mutex lock_;
    std::weak_ptr<CellularClientDelegate> delegate_;
};

// Changes the named subscription's entry and records which one the
// notification is about; false when the subscription is unknown.
bool changeSubscription(const std::string& uuid, const char* notification,
                        const std::function<void(prim::Dictionary&)>& change) {
    {
        // Held from the read to the write, so that two setters on different threads cannot
        // overwrite each other's change or hand out the same sequence number. The block ends
        // before the post.
        std::lock_guard<std::mutex> g(gFileLock);
        auto state = readState();
        auto sub = findSubscription(*state, uuid);
        if (!sub) return false;
        change(*sub);
        auto infos = state->getDict("notificationInfo");
        if (!infos) {
            infos = prim::dict({});
            state->set("notificationInfo", infos);
        }
        auto records = infos->getArray(notification);
        if (!records) {
            records = prim::array({});
            infos->set(notification, records);
        }
        // Numbering continues from the newest record and not from the count, so trimming does not
        // reuse numbers. With records 1 to 64 in the list, the next is 65 and record 1 is dropped,
        // leaving 2 to 65. A client that falls more than 64 changes behind does not hear of the
        // oldest.
        records->append(prim::dict({{"seq", lastSeq(records.get()) + 1}, {"uuid", uuid}}));
        while (records->size() > kMaxNotificationRecords) records->removeAt(0);
        if (!writeState(*state)) return false;
    }
    // Posted after the write, so that a listener finds the new state. False here means the post
    // failed, although the change is already in the file.
    return notify::post(notification) == notify::kOK;
}

} // namespace

std::shared_ptr<CellularClient> CellularClient::create(dispatch::QueuePtr queue) {
    auto client = std::make_shared<Client>(std::move(queue));
    client->start();
    return client;
}

bool setSubscription(const SubscriptionRecord& record) {
    if (record.context.uuid.empty()) return false;
    {
        std::lock_guard<std::mutex> g(gFileLock);
        auto state = readState();
        auto subs = state->getArray("subscriptions");
        if (!subs) {
            subs = prim::array({});
            state->set("subscriptions", subs);
        }
        // Built from nothing, not merged: an optional value left out of `record` is also gone from
        // the stored entry if there was one before.
        auto entry = prim::dict({{"uuid", record.context.uuid},
                                 {"userDefaultVoice", record.context.userDefaultVoice},
                                 {"phoneNumber", record.context.phoneNumber}});
        if (record.operatorName) entry->set("operatorName", *record.operatorName);
        if (record.bars) entry->set("bars", *record.bars);
        if (record.registration) entry->set("registration", *record.registration);
        bool replaced = false;
        for (size_t i = 0; i < subs->size(); ++i) {
            auto d = prim::cast<prim::Dictionary>(subs->at(i));
            if (d && d->getString("uuid").value_or("") == record.context.uuid) {
                // The new entry keeps the old one's place in the array, and so the order
                // getSubscriptionInfo reports.
                subs->set(i, entry);
                replaced = true;
            }
        }
        if (!replaced) subs->append(entry);
        if (!writeState(*state)) return false;
    }
    return notify::post(kCYSubscriptionInfoNotification) == notify::kOK;
}

bool removeSubscriptions() {
    {
        std::lock_guard<std::mutex> g(gFileLock);
        auto state = readState();
        // The change records under notificationInfo stay, so their numbering goes on and clients'
        // `seen` values remain valid for subscriptions set later.
        state->remove("subscriptions");
        if (!writeState(*state)) return false;
    }
    return notify::post(kCYSubscriptionInfoNotification) == notify::kOK;
}

bool setOperatorName(const std::string& uuid, const std::optional<std::string>& name) {
    return changeSubscription(uuid, kCYOperatorNameNotification, [&](prim::Dictionary& d) {
        if (name)
            d.set("operatorName", *name);
        else
            d.remove("operatorName");
    });
}

bool setSignalBars(const std::string& uuid, int64_t bars) {
    return changeSubscription(uuid, kCYSignalStrengthNotification, [&](prim::Dictionary& d) { d.set("bars", bars); });
}

bool setRegistrationDisplayStatus(const std::string& uuid, const std::optional<std::string>& status) {
    return changeSubscription(uuid, kCYDisplayStatusNotification, [&](prim::Dictionary& d) {
        if (status)
            d.set("registration", *status);
        else
            d.remove("registration");
    });
}

} // namespace tessel::telephony
