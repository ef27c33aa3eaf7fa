/*
 * Caches one section's subsections and hands every report it accepts to a weakly held delegate.
 * Reports come from a query sent by start() and from later calls by the hub, and both paths meet
 * in nts_updateSubsections, which insists on the serial queue made in init(). The mutex covers the
 * delegate, the hub observer and the cache, since callers outside that queue set and read them.
 * invalidate() ends delivery by emptying observer_, which the update path checks.
 */
#include "mail/app/background/upkeep/mf_bulletin_settings_observer.h"

#include <cstdio>
#include <cstdlib>

namespace tessel::quillon {

namespace {
// Which changes the hub's observer is asked for; section settings come
// whatever the feed.
constexpr uint64_t kObserverFeed = 256;
} // namespace

std::shared_ptr<MFBulletinSettingsObserver> MFBulletinSettingsObserver::init() {
    std::shared_ptr<MFBulletinSettingsObserver> observer(new MFBulletinSettingsObserver());
    observer->queue_ = dispatch::Queue::create("com.corvex.quillon.bulletinSettings", dispatch::QueueKind::Serial,
                                              dispatch::Queue::global(dispatch::QoS::Utility));
    return observer;
}

MFBulletinSettingsObserver::~MFBulletinSettingsObserver() { invalidate(); }

void MFBulletinSettingsObserver::setDelegate(const std::shared_ptr<MFBulletinSettingsObserverDelegate>& delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}

void MFBulletinSettingsObserver::start() {
    auto observer = noticehub::NHObserver::create(queue_, queue_);
    observer->setObserverFeed(kObserverFeed);
    // Only a weak pointer goes out: observer_ owns the hub observer, so a strong one could close a
    // cycle and keep the destructor from running.
    observer->setDelegate(std::weak_ptr<noticehub::NHObserverDelegate>(shared_from_this()));
    {
        // Stored before the query is sent, because a report that finds observer_ null is dropped
        // and a quick first answer would be lost.
        std::lock_guard lock(mutex_);
        observer_ = observer;
    }
    std::weak_ptr<MFBulletinSettingsObserver> weak = weak_from_this();
    observer->getSectionInfoForSectionIDsWithCompletion(
        {kMailNotificationSection}, [weak](std::vector<noticehub::NHSectionInfo> infos) {
            auto self = weak.lock();
            if (!self) return;
            for (const auto& info : infos) {
                if (info.sectionID != kMailNotificationSection) continue;
                self->nts_updateSubsections(info);
                return;
            }
        });
}

void MFBulletinSettingsObserver::observerUpdateSectionInfo(noticehub::NHObserver&, const noticehub::NHSectionInfo& info) {
    if (info.sectionID != kMailNotificationSection) return;
    nts_updateSubsections(info);
}

void MFBulletinSettingsObserver::nts_updateSubsections(const noticehub::NHSectionInfo& info) {
    if (!queue_->isCurrent()) {
        std::fprintf(stderr, "MFBulletinSettingsObserver _nts_updateSubsections: not on the observer's queue\n");
        std::abort();
    }
    std::shared_ptr<MFBulletinSettingsObserverDelegate> delegate;
    std::vector<notifysettings::Subsection> subsections;
    {
        std::lock_guard lock(mutex_);
        // Reports after invalidate are dropped.
        if (!observer_) return;
        subsections_ = info.subsections;
        // Copied under the lock so the delegate can be called after it is released; a delegate
        // that calls subsections() or invalidate() would otherwise block on the same mutex.
        subsections = subsections_;
        delegate = delegate_.lock();
    }
    if (delegate) delegate->bulletinSettingsObserverDidUpdateSubsections(*this, subsections);
}

std::vector<notifysettings::Subsection> MFBulletinSettingsObserver::subsections() {
    std::lock_guard lock(mutex_);
    return subsections_;
}

void MFBulletinSettingsObserver::invalidate() {
    std::shared_ptr<noticehub::NHObserver> observer;
    {
        std::lock_guard lock(mutex_);
        // The move leaves observer_ null, so a second call, such as the destructor's after an
        // explicit one, does nothing.
        observer = std::move(observer_);
    }
    if (observer) observer->invalidate();
}

} // namespace tessel::quillon
