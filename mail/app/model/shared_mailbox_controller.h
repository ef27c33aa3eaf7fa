// SharedMailboxController: one controller per smart-mailbox source type
// (VIP, flagged, unread, ...): its title, icon, criterion and the badge
// count of the messages it counts. The badge is counted on the
// controller's private serial queue, which starts suspended and is resumed
// once the application has finished launching.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_geometry.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

// Posted (object the controller) whenever a badge count changes.
inline constexpr const char* SharedMailboxControllerBadgeCountDidChange = "SharedMailboxControllerBadgeCountDidChange";

// Source types of the smart mailboxes.
enum MFSmartMailboxSourceType : uint64_t {
    kMFSourceTypeMailbox = 0,
    kMFSourceTypeVIP = 1,
    kMFSourceTypeFlagged = 2,
    kMFSourceTypeUnread = 3,
    kMFSourceTypeToCcMe = 4,
    kMFSourceTypeAttachments = 5,
    kMFSourceTypeNotifiedThreads = 6,
    kMFSourceTypeToday = 7,
    kMFSourceTypeMutedThreads = 8,
};

// The class of a smart mailbox's criterion source, by name (the sources
// themselves are made by the list side).
using MFCriterionSourceClassName = std::optional<std::string>;

// The user-info key of the new count in SharedMailboxControllerBadgeCountDidChange.
inline constexpr const char* SharedNetworkControllerBadgeCountKey = "SharedNetworkControllerBadgeCountKey";

class SharedMailboxController : public std::enable_shared_from_this<SharedMailboxController> {
public:
    using Ref = std::shared_ptr<SharedMailboxController>;

    // Makes a controller of class T and runs init.
    template <class T>
    static std::shared_ptr<T> create() {
        auto controller = std::shared_ptr<T>(new T());
        controller->init();
        return controller;
    }
    virtual ~SharedMailboxController();
    SharedMailboxController(const SharedMailboxController&) = delete;
    SharedMailboxController& operator=(const SharedMailboxController&) = delete;

    // The type-to-controller mapping, made once (types 1 to 8).
    static std::map<uint64_t, Ref>& sharedInstanceMapping();
    static std::vector<Ref> allSharedInstances();
    // None for type 0; a type the mapping lacks is reported and gives none.
    static Ref sharedInstanceForSourceType(uint64_t sourceType);
    // Forgets the mapping (tests switch TESSEL_ROOT between cases).
    static void resetSharedInstancesForTesting();

    virtual std::string className() const = 0;

    uint64_t sourceType() const { return sourceType_; }
    void setSourceType(uint64_t type) { sourceType_ = type; }

    // 0 shown nowhere, 1 listed with its badge, 2 its message list is open.
    int32_t exposure() const { return exposure_.load(); }
    void setExposure(int32_t exposure);

    // The badge count; read on the main thread (other threads wait for it).
    int64_t badgeCount() const;
    // Main thread: the open message list knows the exact count; counts in
    // progress are dropped.
    void setBadgeCount(int64_t count);
    void setBadgeCountNotifyChange(int64_t count, bool notify);
    // Counts again when listed (exposure 1); the flagged controller always.
    void setBadgeCountNeedsUpdate();
    void updateBadgeCountAsynchronously();
    // Off the main thread: the unread messages of the counted mailboxes that
    // match the counted criterion, after pending changes.
    int64_t computeBadgeCountSynchronously();
    virtual std::string badgeCountString() const;
    virtual bool shouldBeDisplayed() const { return true; }

    // The inbox of each displayed account, in account order.
    void updateMailboxes();
    std::vector<mail::MFMailboxUidRef> mailboxes() const;

    virtual std::shared_ptr<tv::TVImage> iconImage() const;
    virtual std::string iconImageName() const { return {}; }
    // Cached after the first read (main thread).
    std::shared_ptr<tv::TVImage> icon();
    void invalidateIcon();
    virtual std::string shortcutIconName() const { return {}; }
    std::string applicationShortcutIconName() const { return shortcutIconName(); }
    virtual std::shared_ptr<tv::TVImage> applicationShortcutIconImage() const { return nullptr; }
    virtual tv::TVPoint iconOffset() const { return {0, 0}; }

    virtual std::optional<std::string> mailboxTitle() const { return std::nullopt; }
    virtual std::optional<std::string> navigationTitle() const { return std::nullopt; }
    virtual std::optional<tv::TVColor> iconTintColor() const { return std::nullopt; }
    virtual MFCriterionSourceClassName criterionSourceClass() const { return std::nullopt; }

    // Every smart mailbox supplies its own, built afresh; the base has none (fatal).
    virtual mail::MFMessageCriterionRef criterion() const;
    // The criterion counted for the badge.
    virtual mail::MFMessageCriterionRef unreadCriterion() const;
    // The counted criterion as last built.
    mail::MFMessageCriterionRef countedCriterion() const;
    void reloadCriterion();
    virtual void reloadPreferences() {}
    bool shouldIncludeMessage(const mail::MFLibraryMessage& message) const;

    // Notification handlers.
    void accountsDidChange() { updateMailboxes(); }
    void messageFlagChanged(const gnd::GndNotification& notification);

    // The private work queue.
    void resume();
    void suspend();
    const dispatch::QueuePtr& queue() const { return queue_; }

    // The user default holding the last badge count of this class.
    std::string badgeCountDefaultsKey() const;

protected:
    SharedMailboxController() = default;
    // Makes the queue (suspended), reads the last badge count, builds the
    // counted criterion and registers for notifications in the background.
    virtual void init();
    virtual void registerForNotifications();
    // The threading-aware kinds: the criterion with related messages
    // included unless threading is turned off.
    static mail::MFMessageCriterionRef withRelatedUnlessThreadingIsOff(mail::MFMessageCriterionRef criterion);

private:
    dispatch::QueuePtr queue_;
    std::vector<mail::MFMailboxUidRef> mailboxes_;
    mail::MFMessageCriterionRef criterion_;
    int64_t badgeCount_ = 0;
    std::atomic<int32_t> badgeCountGenerationNumber_{0};
    std::atomic<int32_t> exposure_{0};
    std::shared_ptr<tv::TVImage> icon_;
    uint64_t sourceType_ = 0;
    mutable std::mutex mu_;
    bool suspended_ = false;
    // The unread-count subscription, sampled once a second.
    struct UnreadSampler;
    std::shared_ptr<UnreadSampler> unreadCountToken_;
};

#define QUILLON_SMART_MAILBOX_CONTROLLER(Name)                                                   \
    class Name : public SharedMailboxController {                                                \
    public:                                                                                      \
        std::string className() const override { return #Name; }                                 \
        mail::MFMessageCriterionRef criterion() const override;                                  \
        mail::MFMessageCriterionRef unreadCriterion() const override;                            \
        std::optional<std::string> mailboxTitle() const override;                                \
        std::optional<std::string> navigationTitle() const override;                             \
        std::optional<tv::TVColor> iconTintColor() const override;                               \
        std::string iconImageName() const override;                                              \
        std::string shortcutIconName() const override;                                           \
        bool shouldBeDisplayed() const override;                                                 \
        std::string badgeCountString() const override;                                           \
        MFCriterionSourceClassName criterionSourceClass() const override;                        \
        tv::TVPoint iconOffset() const override;                                                 \
        std::shared_ptr<tv::TVImage> iconImage() const override;                                 \
        void reloadPreferences() override;                                                       \
                                                                                                 \
    protected:                                                                                   \
        friend class SharedMailboxController;                                                    \
        Name() = default;                                                                        \
    };

QUILLON_SMART_MAILBOX_CONTROLLER(VIPMailboxController)
QUILLON_SMART_MAILBOX_CONTROLLER(FlaggedMailboxController)
QUILLON_SMART_MAILBOX_CONTROLLER(UnreadMailboxController)
QUILLON_SMART_MAILBOX_CONTROLLER(IncludesMeMailboxController)
QUILLON_SMART_MAILBOX_CONTROLLER(HasAttachmentsMailboxController)
QUILLON_SMART_MAILBOX_CONTROLLER(NotifyThreadsMailboxController)
QUILLON_SMART_MAILBOX_CONTROLLER(TodayMailboxController)
QUILLON_SMART_MAILBOX_CONTROLLER(MuteThreadsMailboxController)

#undef QUILLON_SMART_MAILBOX_CONTROLLER

// Midnight of the current local day, in seconds since 1970: where "today"
// begins for the smart mailbox and its criterion.
int64_t MFStartOfToday();

} // namespace tessel::quillon
