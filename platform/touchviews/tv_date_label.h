// A label that shows a moment as a date relative to now: the time of day
// for today, "Yesterday", the weekday within the last week, else the
// numeric date, in the process's local time zone.
#pragma once

#include "platform/touchviews/tv_controls.h"

#include <ctime>
#include <functional>

namespace tessel::tv {

// Seconds between 1970-01-01 and the reference date 2001-01-01 (UTC).
inline constexpr double TVTimeIntervalSince1970OfReferenceDate = 978307200;

class TVDateLabel : public TVLabel {
public:
    using TVLabel::TVLabel;
    std::string className() const override { return "TVDateLabel"; }
    // Seconds since the reference date.
    double timeInterval() const { return interval_; }
    void setTimeInterval(double interval);
    // The text for `interval` seen at `now` (both since the reference date).
    static std::string relativeDateText(double interval, double now);
    // Tests fix "now" (seconds since the reference date); none: the clock.
    static void setNowProviderForTesting(std::function<double()> now);
    // Measured with the font's real widths, on one line.
    TVSize sizeThatFits(TVSize size) const override;

private:
    double interval_ = -1;
};

} // namespace tessel::tv
