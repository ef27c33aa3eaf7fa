// TodayPanel's widget side: the widget-provider base a widget's principal
// class derives from, the extension context it opens URLs through and
// tells the host its largest display mode, and the extension main that
// runs one host request (tp_host.h) in the widget's own process.
//
//   int main(int argc, char** argv) {
//       return todaypanel::TPWidgetExtensionMain(argc, argv, [] { return MyWidget::make(); });
//   }
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/touchviews/tv_view_controller.h"

namespace tessel::todaypanel {

enum class TPWidgetDisplayMode : int64_t { Compact = 0, Expanded = 1 };

class TPExtensionContext {
public:
    TPExtensionContext(tv::TVSize compactMaximum, tv::TVSize expandedMaximum)
        : compact_(compactMaximum), expanded_(expandedMaximum) {}

    // The host opens the URL; the completion hears whether it did.
    void openURLCompletionHandler(const std::string& url, std::function<void(bool)> completion);
    const std::vector<std::string>& openedURLs() const { return opened_; }

    TPWidgetDisplayMode widgetLargestAvailableDisplayMode() const { return largest_; }
    void setWidgetLargestAvailableDisplayMode(TPWidgetDisplayMode mode) { largest_ = mode; }
    tv::TVSize widgetMaximumSizeForDisplayMode(TPWidgetDisplayMode mode) const {
        return mode == TPWidgetDisplayMode::Expanded ? expanded_ : compact_;
    }

private:
    tv::TVSize compact_, expanded_;
    TPWidgetDisplayMode largest_ = TPWidgetDisplayMode::Compact;
    std::vector<std::string> opened_;
};
using TPExtensionContextRef = std::shared_ptr<TPExtensionContext>;

// The principal class of a widget. Main thread only.
class TPWidgetViewController : public tv::TVViewController {
public:
    virtual void beginRequestWithExtensionContext(const TPExtensionContextRef& context) { context_ = context; }
    const TPExtensionContextRef& extensionContext() const { return context_; }
    virtual void widgetActiveDisplayModeDidChangeWithMaximumSize(TPWidgetDisplayMode mode, tv::TVSize maximumSize) {
        (void)mode;
        (void)maximumSize;
    }
    // Whether the widget still waits for data it asked for. The host draws
    // the widget once it does not; a real panel draws all the time.
    virtual bool widgetHasPendingWork() const { return false; }

private:
    TPExtensionContextRef context_;
};
using TPWidgetViewControllerRef = std::shared_ptr<TPWidgetViewController>;

using TPPrincipalClassMaker = std::function<TPWidgetViewControllerRef()>;

// argv: the request file and the record file the host names. Runs the
// request (see tp_host.h) and writes the record; 0 when it was written.
int TPWidgetExtensionMain(int argc, char** argv, const TPPrincipalClassMaker& principalClass);

} // namespace tessel::todaypanel
