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
    // None for type 0 or a type the mapping lacks.
    static Ref sharedInstanceForSourceType(uint64_t sourceType);
    // Forgets the mapping (tests switch TESSEL_ROOT between cases).
    static void resetSharedInstancesForTesting();

    virtual std::string className() const = 0;

    uint64_t sourceType() const { return sourceType_; }
    void setSourceType(uint64_t type) { sourceType_ = type; }

    // 1: a list of this mailbox is exposed to the user.
    int64_t exposure() const { return exposure_; }
    void setExposure(int64_t exposure) { exposure_ = exposure; }

    // The badge count (main thread).
    int64_t badgeCount() const { return badgeCount_.load(); }
    // Counts again in the background when the mailbox is exposed or this is
    // the flagged controller; otherwise nothing.
    void setBadgeCountNeedsUpdate();
    virtual std::string badgeCountString() const;
    virtual bool shouldBeDisplayed() const { return true; }

    virtual std::shared_ptr<tv::TVImage> iconImage() const;
    virtual std::string iconImageName() const { return {}; }
    // Cached after the first read (main thread).
    std::shared_ptr<tv::TVImage> icon();
    virtual std::string shortcutIconName() const { return {}; }
    std::string applicationShortcutIconName() const { return shortcutIconName(); }
    virtual std::shared_ptr<tv::TVImage> applicationShortcutIconImage() const { return nullptr; }
    virtual tv::TVPoint iconOffset() const { return {0, 0}; }

    virtual std::optional<std::string> mailboxTitle() const { return std::nullopt; }
    virtual std::optional<std::string> navigationTitle() const { return std::nullopt; }
    virtual std::optional<tv::TVColor> iconTintColor() const { return std::nullopt; }
    virtual MFCriterionSourceClassName criterionSourceClass() const { return std::nullopt; }

    // Every smart mailbox supplies its own; the base has none (fatal).
    virtual mail::MFMessageCriterionRef criterion() const;
    // The criterion counted for the badge: unread messages by default.
    virtual mail::MFMessageCriterionRef unreadCriterion() const;

    // The private work queue.
    void resume();
    void suspend();
    const dispatch::QueuePtr& queue() const { return queue_; }

    // The library counted (the default message library when none is set).
    void setLibrary(mail::MFMailMessageLibraryRef library);

    // The user default holding the last badge count of this class.
    std::string badgeCountDefaultsKey() const;

protected:
    SharedMailboxController() = default;
    // Makes the queue (suspended) and reads the last badge count.
    virtual void init();
    void setBadgeCount(int64_t count);
    virtual int64_t computeBadgeCount();

private:
    dispatch::QueuePtr queue_;
    uint64_t sourceType_ = 0;
    int64_t exposure_ = 0;
    std::atomic<int64_t> badgeCount_{0};
    std::shared_ptr<tv::TVImage> icon_;
    mutable std::mutex mu_;
    mail::MFMailMessageLibraryRef library_;
    bool suspended_ = false;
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
