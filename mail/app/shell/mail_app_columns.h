// The application object's operations about columns and the split view.
#pragma once

#include "platform/touchviews/tv_multi_column_view_controller.h"

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view_controller.h"

#include <memory>

namespace tessel::quillon {

class MailAppController;
class MailSplitViewController;

inline constexpr const char* kMFMailApplicationNumVisibleColumnsUserDefaultsKey =
    "kMFMailApplicationNumVisibleColumnsUserDefaultsKey";

// The application object is the multi-column controller's delegate; this
// aspect answers it (the override is here because the delegate protocol is
// the application's own, not the platform's).
class MailAppColumns : public tv::TVMultiColumnViewControllerDelegate {
public:
    std::shared_ptr<MailSplitViewController> splitViewController();
    // The display mode is primary overlay.
    bool isMasterViewShownOnTop();
    tv::TVViewControllerPtr topMailBoxContentViewController();
    // The mailbox picker's top message list (the one its navigation shows
    // last), or null without a picker; the lists ask it without knowing the picker.
    tv::TVViewControllerPtr pickerTopMailboxContentViewController();
    tv::TVBarButtonItemPtr svcDisplayModeButtonItem();
    void _setMasterViewScrollsToTop(bool scrollsToTop);
    // The stored number; when absent, the user default, else the device's
    // default; what is found is stored through setNumVisibleColumns.
    unsigned numVisibleColumns();
    void setNumVisibleColumns(unsigned n);
    // delegate: multiColumnViewControllerWillShowColumns (tv::TVMultiColumnViewControllerDelegate, answered here)
    void multiColumnViewControllerWillShowColumns(tv::TVMultiColumnViewController& controller, unsigned columns) override;

    // The number when nothing is stored in memory: the user default, else 2
    // on a large-format tablet and 1 elsewhere.
    static unsigned defaultNumVisibleColumns();

private:
    MailAppController& app();
};

} // namespace tessel::quillon
