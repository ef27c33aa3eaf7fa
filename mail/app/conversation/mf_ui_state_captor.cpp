/*
 * Turns the window's controllers and views into text, masks personal text in it and writes it to a
 * log between begin and end banners. Each single dump hands a text builder to
 * _captureUIStateWithTitleChannelCaptureBlock, which raises the capturing flag, runs the builder,
 * logs the result and lowers the flag again. Titles and texts pass through
 * redactedStringForString, which depends on that flag; the view dump also goes through
 * mf_descriptionByRedactingFields, which works on the finished string whatever the flag says.
 */
#include "mail/app/conversation/mf_ui_state_captor.h"

#include <cstdio>
#include <functional>

#include "platform/log/log.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

namespace {

const log::Logger& generalLog() {
    static const log::Logger kLog("com.corvex.mail", "UIState");
    return kLog;
}

const log::Logger& consoleLog() {
    static const log::Logger kLog("com.corvex.mail", "Console");
    return kLog;
}

std::string addressText(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// At most six significant digits and no trailing zeros: 320.0 prints as 320, 0.5 as 0.5.
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Capturing flag set for the life of one capture, also when the block throws.
struct CaptureScope {
    explicit CaptureScope(MFUIStateCaptor& c) : captor(c) { captor.setIsCapturingUIState(true); }
    ~CaptureScope() { captor.setIsCapturingUIState(false); }
    MFUIStateCaptor& captor;
};

// The closing quotes a redacted value may end with (the opening ones are
// the same set with the left curly quote).
const char* const kOpeningQuotes[] = {"'", "|", "\"", "\xE2\x80\x9C"};
// The curly quotes are three bytes long in UTF-8, so the search measures each quote instead of
// assuming one character.
const char* const kClosingQuotes[] = {"'", "|", "\"", "\xE2\x80\x9D"};

} // namespace

// Never deleted, so it stays usable while other statics are destroyed at exit.
MFUIStateCaptor& MFUIStateCaptor::sharedCaptor() {
    static MFUIStateCaptor* captor = new MFUIStateCaptor();
    return *captor;
}

// Handles the fields one after another. For the field "text", the string "text = 'Hello';" has its
// value at 8 and the ';' at 14; the five letters before 13 become "<REDACTED>", and the search
// goes on at 20, just past the ';' that has moved to 19. An empty value is replaced as well.
std::string mf_descriptionByRedactingFields(const std::string& input, const std::vector<std::string>& fields) {
    std::string s = input;
    static const std::string kRedacted = "<REDACTED>";
    for (const auto& field : fields) {
        const std::string prefix = field + " = ";
        size_t from = 0;
        while (true) {
            // A plain substring search: the field "name" also matches the end of a longer key such
            // as "username = ".
            size_t at = s.find(prefix, from);
            if (at == std::string::npos) break;
            size_t p = at + prefix.size();
            size_t open = 0;
            for (const char* q : kOpeningQuotes) {
                size_t n = std::char_traits<char>::length(q);
                if (s.compare(p, n, q) == 0) { open = n; break; }
            }
            // An unquoted value is left as it stands. Each skip moves the start of the search
            // forward, which is what lets the loop end.
            if (open == 0) { from = at + 1; continue; }
            p += open;
            // The value runs up to the first ';' and must end in a closing
            // quote right before it.
            size_t semicolon = s.find(';', p);
            if (semicolon == std::string::npos) { from = p; continue; }
            size_t close = 0;
            for (const char* q : kClosingQuotes) {
                size_t n = std::char_traits<char>::length(q);
                // The length check keeps the opening quote from being taken for the closing one
                // when the ';' follows it directly. The two quotes need not be of the same kind.
                if (semicolon >= p + n && s.compare(semicolon - n, n, q) == 0) { close = n; break; }
            }
            if (close == 0) { from = semicolon; continue; }
            size_t end = semicolon - close;
            s.replace(p, end - p, kRedacted);
            from = p + kRedacted.size() + close + 1;
        }
    }
    return s;
}

std::string MFUIStateCaptor::redactedStringForString(const std::string& string) const {
    return MFUIStateRedactedString(string);
}

namespace {

void describeView(const tv::TVView& view, int depth, std::string& out) {
    // Three spaces per level: a view two levels down starts with six spaces and "| ".
    out.append(static_cast<size_t>(depth) * 3, ' ');
    if (depth > 0) out += "| ";
    auto frame = view.frame();
    out += "<" + view.className() + ": " + addressText(&view) + "; frame = (" + number(frame.origin.x) + " " +
           number(frame.origin.y) + "; " + number(frame.size.width) + " " + number(frame.size.height) + ")";
    if (view.isHidden()) out += "; hidden = YES";
    if (view.alpha() != 1) out += "; alpha = " + number(view.alpha());
    std::string text = view.dumpText();
    // The quotes and the ';' after the text are the form mf_descriptionByRedactingFields looks
    // for, so a change here must be matched there.
    if (!text.empty()) out += "; text = '" + MFUIStateCaptor::sharedCaptor().redactedStringForString(text) + "'";
    out += "; >\n";
    for (const auto& sub : view.subviews()) describeView(*sub, depth + 1, out);
}

void describeControllers(const tv::TVViewController& vc, std::string& out) {
    out += "<" + vc.className() + ": " + addressText(&vc) + ">";
    if (!vc.title().empty()) out += "; title = '" + MFUIStateCaptor::sharedCaptor().redactedStringForString(vc.title()) + "'";
    // Only a view that is already loaded is described, so that dumping does not create views.
    out += "; view = " + (vc.isViewLoaded() ? "<" + vc.viewIfLoaded()->className() + ": " + addressText(vc.viewIfLoaded().get()) + ">"
                                             : std::string("(not loaded)"));
    out += "; children = " + std::to_string(vc.childViewControllers().size()) + ";\n";
    for (const auto& child : vc.childViewControllers()) describeControllers(*child, out);
    // A presented controller follows the children and is not part of their count; the lines carry
    // no indentation to show depth.
    if (auto presented = vc.presentedViewController()) describeControllers(*presented, out);
}

} // namespace

std::string recursiveDescriptionOfView(const tv::TVView& view) {
    std::string out;
    describeView(view, 0, out);
    return out;
}

std::shared_ptr<tv::TVWindow> MFUIStateCaptor::window() const {
    if (window_) return window_;
    auto app = tv::TVApplication::sharedApplication();
    return app ? app->keyWindow() : nullptr;
}

std::string MFUIStateCaptor::viewControllerHierarchyText() const {
    auto w = window();
    if (!w || !w->rootViewController()) return "(no root view controller)\n";
    return w->rootViewController()->printHierarchy();
}

std::string MFUIStateCaptor::allViewControllerDescriptionsText() const {
    auto w = window();
    if (!w || !w->rootViewController()) return "(no root view controller)\n";
    std::string out;
    describeControllers(*w->rootViewController(), out);
    return out;
}

std::string MFUIStateCaptor::viewHierarchyText() const {
    auto w = window();
    if (!w) return "(no key window)\n";
    // Runs on the finished description, so a shown text is masked here even when no capture is
    // active.
    return mf_descriptionByRedactingFields(recursiveDescriptionOfView(*w), {"text", "address", "name", "person"});
}

std::string MFUIStateCaptor::_captureUIStateWithTitleChannelCaptureBlock(const std::string& title, uint64_t channel,
                                                                         const std::function<std::string()>& captureBlock) {
    // Must come before the block runs, because redactedStringForString depends on the flag while
    // the text is being built.
    CaptureScope scope(*this);
    const std::string dashes(50, '-');
    const std::string begin = "\n- Begin " + title + " " + dashes + "\n";
    const std::string end = "\n- End " + title + " " + dashes + "\n";
    std::string body = captureBlock ? captureBlock() : std::string();
    if (channel == MFUIStateCaptureChannelLog) {
        generalLog().notice("#MFUI_State %{public}s%{public}s%{public}s", begin, body, end);
    } else if (channel == MFUIStateCaptureChannelConsole) {
        consoleLog().notice("%{public}s%{public}s%{public}s", begin, body, end);
    }
    return begin + body + end;
}

// Three separate captures: each raises and lowers the flag by itself and writes its own banners.
void MFUIStateCaptor::dumpFullUIStateToChannel(uint64_t channel) {
    dumpViewControllerHierarchyToChannel(channel);
    dumpAllViewControllerDescriptionsToChannel(channel);
    dumpViewHierarchyToChannel(channel);
}

void MFUIStateCaptor::dumpViewControllerHierarchyToChannel(uint64_t channel) {
    _captureUIStateWithTitleChannelCaptureBlock("TVVC Hierarchy", channel, [this] { return viewControllerHierarchyText(); });
}

void MFUIStateCaptor::dumpAllViewControllerDescriptionsToChannel(uint64_t channel) {
    _captureUIStateWithTitleChannelCaptureBlock("All TVVC Descriptions", channel,
                                                [this] { return allViewControllerDescriptionsText(); });
}

void MFUIStateCaptor::dumpViewHierarchyToChannel(uint64_t channel) {
    _captureUIStateWithTitleChannelCaptureBlock("View Hierarchy", channel, [this] { return viewHierarchyText(); });
}

} // namespace tessel::quillon
