// Follows the notification hub's settings of the mail application's own
// section: its delegate hears the section's subsections (one per account,
// and those of VIP mail, favourite mailboxes and notified threads) once
// they have been read, and again after every change of them.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "mail/app/model/mf_bulletin_subsection_ids.h"
#include "platform/dispatch/dispatch.h"
#include "platform/noticehub/noticehub.h"
#include "platform/notifysettings/notifysettings.h"

namespace tessel::quillon {

// The mail application's section (its bundle identifier).
inline constexpr const char* kMailNotificationSection = "com.corvex.quillon";

class MFBulletinSettingsObserver;

class MFBulletinSettingsObserverDelegate {
public:
    virtual ~MFBulletinSettingsObserverDelegate() = default;
    // On the observer's own serial queue.
    virtual void bulletinSettingsObserverDidUpdateSubsections(MFBulletinSettingsObserver& observer,
                                                              const std::vector<notifysettings::Subsection>& subsections) = 0;
};

class MFBulletinSettingsObserver : public std::enable_shared_from_this<MFBulletinSettingsObserver>,
                                   public noticehub::NHObserverDelegate {
public:
    static std::shared_ptr<MFBulletinSettingsObserver> init();
    ~MFBulletinSettingsObserver() override;
    // Held weakly.
    void setDelegate(const std::shared_ptr<MFBulletinSettingsObserverDelegate>& delegate);
    void start();
    void invalidate();
    const dispatch::QueuePtr& queue() const { return queue_; }
    std::vector<notifysettings::Subsection> subsections();

    void observerUpdateSectionInfo(noticehub::NHObserver& observer, const noticehub::NHSectionInfo& sectionInfo) override;

private:
    MFBulletinSettingsObserver() = default;
    void nts_updateSubsections(const noticehub::NHSectionInfo& sectionInfo);

    dispatch::QueuePtr queue_;
    std::mutex mutex_;
    std::weak_ptr<MFBulletinSettingsObserverDelegate> delegate_;
    std::shared_ptr<noticehub::NHObserver> observer_;
    std::vector<notifysettings::Subsection> subsections_;
};

} // namespace tessel::quillon
