/*
 * Builds the button's title from a byte count and the downloading state; changes to either go
 * through updateText_.
 */
#include "mail/app/content/pmi_control.h"

#include <cstdio>

#include "platform/foundation/gnd_bundle.h"

namespace tessel::quillon {

std::string mf_stringRepresentationForBytes(uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000;
    size_t unit = 0;
    // Compares with 999.95, not 1000, because one decimal would round up: 999,960,000 bytes is
    // 999.96 MB and reads "1.0 GB", not "1000.0 MB". TB is the last unit, so larger values stay in
    // it.
    while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::shared_ptr<PMIControl> PMIControl::initWithBytesLeft(uint64_t bytes) {
    auto control = std::make_shared<PMIControl>();
    control->bytes_ = bytes;
    control->updateText_();
    return control;
}

std::string PMIControl::text() const {
    const auto format = gnd::GndBundle::mainBundle().localizedStringForKey(
        isDownloading() ? "BYTES_DOWNLOADING" : "BYTES_REMAINING", "Main");
    return gnd::GndStringWithFormat(format, {mf_stringRepresentationForBytes(bytes_)});
}

void PMIControl::updateText_() {
    setText(text());
    setNeedsLayout();
}

void PMIControl::setBytesLeft(uint64_t bytes) {
    // Calls the base version, since the override would first rebuild the title with the old count.
    MessageLoadButton::setDownloading(false);
    bytes_ = bytes;
    updateText_();
}

void PMIControl::setDownloading(bool downloading) {
    MessageLoadButton::setDownloading(downloading);
    updateText_();
}

} // namespace tessel::quillon
