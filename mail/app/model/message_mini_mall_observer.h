// What a list model tells its owner: nine notifications, each posted on the
// default notification centre with the model as object, and the context
// records that carry their data. An owner adopts MessageMiniMallObserver and
// is registered for all nine at once (MessageMiniMall::addObserver).
//
// The centre's user information is a value dictionary and cannot hold the
// records, so a registered observer receives a MessageMiniMallNotification
// that carries the record object itself; listeners registered on the centre
// directly hear the name and the object only.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/support/mf_sparse_index_set.h"
#include "platform/touchviews/tv_index_path.h"

namespace tessel::quillon {

class MessageMiniMall;

inline constexpr const char* kMiniMallMessageCountWillChange = "MiniMallMessageCountWillChange";
inline constexpr const char* kMiniMallMessageCountDidChange = "MiniMallMessageCountDidChange";
inline constexpr const char* kMiniMallMessagesAtIndexesChanged = "MiniMallMessagesAtIndexesChanged";
inline constexpr const char* kMiniMallStartFetch = "MiniMallStartFetch";
inline constexpr const char* kMiniMallFinishedFetch = "MiniMallFinishedFetch";
inline constexpr const char* kMiniMallCurrentMessageRemoved = "MiniMallCurrentMessageRemoved";
inline constexpr const char* kMiniMallDidLoadMessages = "MiniMallDidLoadMessages";
inline constexpr const char* kMiniMallGrowingMailboxesChanged = "MiniMallGrowingMailboxesChanged";
inline constexpr const char* kMiniMallDidFinishSearch = "MiniMallDidFinishSearch";

using MMIndexPathSet = std::set<tv::TVIndexPath>;

// Base of the five context records (a dictionary that carries its data as
// properties and holds no entries).
class MMContext {
public:
    virtual ~MMContext() = default;
    virtual std::string description() const = 0;
};
using MMContextRef = std::shared_ptr<MMContext>;

// One batch of row changes. Removed, updated and relocated rows are numbered
// before the change; inserted and destination rows after it.
class MMRowsChangedContext : public MMContext {
public:
    MMIndexPathSet insertedIndexPaths;
    MMIndexPathSet removedIndexPaths;
    MMIndexPathSet updatedIndexPaths;
    MMIndexPathSet relocatedIndexPaths;
    MMIndexPathSet destinationIndexPaths;
    std::vector<mail::MFMessageInfoRef> addedMessageInfos;
    std::vector<mail::MFMessageInfoRef> removedMessageInfos;
    mail::MFSparseMutable64IndexSet mergedConversations;
    uint64_t startingMessageCount = 0;
    uint64_t endingMessageCount = 0;

    // Merged conversations alone are no change.
    bool hasChanges() const;
    std::shared_ptr<MMRowsChangedContext> copy() const { return std::make_shared<MMRowsChangedContext>(*this); }
    std::string description() const override;
};

// Flags of the messages in some rows changed; the rows themselves did not.
class MMMessagesChangedContext : public MMContext {
public:
    std::vector<mail::MFMailMessageRef> messages;
    MMIndexPathSet indexPaths;

    std::shared_ptr<MMMessagesChangedContext> copy() const { return std::make_shared<MMMessagesChangedContext>(*this); }
    std::string description() const override;
};

class MMCurrentMessageRemoved : public MMContext {
public:
    mail::MFMailMessageRef removedMessage;
    mail::MFMailMessageRef messageToSelect; // the model's proposal, may be none
    std::string description() const override;
};

class MMStartFetchContext : public MMContext {
public:
    std::shared_ptr<mail::MFActivityMonitor> monitor;
    std::string description() const override;
};

class MMGrowingFetchContext : public MMContext {
public:
    std::set<uint64_t> growingFetchSections;
    std::string description() const override;
};

struct MessageMiniMallNotification {
    std::string name;
    MessageMiniMall* object = nullptr;
    MMContextRef userInfo; // none for the notifications without a record

    // The record as its class, none when it is another (or none).
    template <class T>
    std::shared_ptr<T> context() const {
        return std::dynamic_pointer_cast<T>(userInfo);
    }
};

// Every method is required. All but miniMallFinishedFetch arrive on the main
// thread; that one comes on the thread where the fetch ended.
class MessageMiniMallObserver {
public:
    virtual ~MessageMiniMallObserver() = default;
    virtual void miniMallMessageCountWillChange(const MessageMiniMallNotification& notification) = 0;
    virtual void miniMallMessageCountDidChange(const MessageMiniMallNotification& notification) = 0;
    virtual void miniMallMessagesAtIndexPathsChanged(const MessageMiniMallNotification& notification) = 0;
    virtual void miniMallStartFetch(const MessageMiniMallNotification& notification) = 0;
    virtual void miniMallFinishedFetch(const MessageMiniMallNotification& notification) = 0;
    virtual void miniMallCurrentMessageRemoved(const MessageMiniMallNotification& notification) = 0;
    virtual void miniMallDidLoadMessages(const MessageMiniMallNotification& notification) = 0;
    virtual void miniMallGrowingMailboxesChanged(const MessageMiniMallNotification& notification) = 0;
    virtual void miniMallDidFinishSearch(const MessageMiniMallNotification& notification) = 0;
};

// The nine names in protocol order, each with its method.
struct MessageMiniMallObserverEntry {
    const char* name;
    void (MessageMiniMallObserver::*method)(const MessageMiniMallNotification&);
};
const std::vector<MessageMiniMallObserverEntry>& messageMiniMallObserverEntries();

} // namespace tessel::quillon
