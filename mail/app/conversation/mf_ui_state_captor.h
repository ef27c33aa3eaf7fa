// MFUIStateCaptor: writes the view controller and view hierarchies to the
// log with personal text redacted. Descriptions of personal text (subjects,
// senders) pass through redactedStringForString, which redacts only while a
// capture runs, so the same descriptions stay readable elsewhere.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/content/mf_ui_state_redaction.h"

namespace tessel::tv {
class TVView;
class TVViewController;
class TVWindow;
} // namespace tessel::tv

namespace tessel::quillon {

// Capture channels: 0 the application's general log (default level), 1 the
// system console log; any other value writes nothing.
enum MFUIStateCaptureChannel : uint64_t {
    MFUIStateCaptureChannelLog = 0,
    MFUIStateCaptureChannelConsole = 1,
};

class MFUIStateCaptor {
public:
    static MFUIStateCaptor& sharedCaptor();

    // The flag is the redaction's (mf_ui_state_redaction.h), which the
    // cells below the shell read.
    bool isCapturingUIState() const { return MFUIStateIsCapturing(); }
    void setIsCapturingUIState(bool capturing) { MFUIStateSetCapturing(capturing); }

    void dumpFullUIStateToChannel(uint64_t channel);
    void dumpViewControllerHierarchyToChannel(uint64_t channel);
    void dumpAllViewControllerDescriptionsToChannel(uint64_t channel);
    void dumpViewHierarchyToChannel(uint64_t channel);

    // Runs one capture and answers the text written (begin banner, body,
    // end banner), also for a channel that writes nothing.
    std::string _captureUIStateWithTitleChannelCaptureBlock(const std::string& title, uint64_t channel,
                                                            const std::function<std::string()>& captureBlock);

    std::string redactedStringForString(const std::string& string) const;

    // The window whose hierarchy is dumped: the shared application's key
    // window unless one is set (tests).
    void setWindowForTesting(std::shared_ptr<tv::TVWindow> window) { window_ = std::move(window); }

    // The texts the dumps capture, without logging (built as inside a
    // capture, so personal text is redacted only while capturing).
    std::string viewControllerHierarchyText() const;
    std::string allViewControllerDescriptionsText() const;
    std::string viewHierarchyText() const;

private:
    MFUIStateCaptor() = default;
    std::shared_ptr<tv::TVWindow> window() const;
    std::shared_ptr<tv::TVWindow> window_;
};

// GndString(MFUIStateCaptorAdditions): mf_fancyRedactedString is the
// redaction's (mf_ui_state_redaction.h).
// The quoted value of every named field ("name = 'value';", with straight
// or curly quotes) replaced by "<REDACTED>".
std::string mf_descriptionByRedactingFields(const std::string& string, const std::vector<std::string>& fields);

// A recursive description of a view tree, one line per view:
//   <TVLabel: 0x...; frame = (x y; w h); text = 'Hello'; >
// Text the view shows is the "text" field, passed through the captor's
// redaction.
std::string recursiveDescriptionOfView(const tv::TVView& view);

} // namespace tessel::quillon
