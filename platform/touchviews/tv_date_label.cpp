/*
 * Turns a moment into a short local-time text and measures the label for it. Setting the interval
 * formats the text once against the current time, which comes from a process-wide provider or, if
 * that is empty, the system clock. Nothing here refreshes it later, so text set before midnight
 * stays until the interval is set again.
 */
#include "platform/touchviews/tv_date_label.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace tessel::tv {

namespace {

std::function<double()>& nowProvider() {
    static std::function<double()> provider;
    return provider;
}

double now() {
    if (nowProvider()) return nowProvider()();
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count() - TVTimeIntervalSince1970OfReferenceDate;
}

bool localDay(double interval, std::tm& tm) {
    std::time_t t = static_cast<std::time_t>(interval + TVTimeIntervalSince1970OfReferenceDate);
    return localtime_r(&t, &tm) != nullptr;
}

// Days since a fixed origin, for the calendar day of a local time.
long dayNumber(const std::tm& tm) {
    std::tm noon = tm;
    noon.tm_hour = 12;
    noon.tm_min = noon.tm_sec = 0;
    noon.tm_isdst = -1;
    // timegm reads the local fields as if they were UTC, so a 23- or 25-hour day still counts as
    // one: 23:59 and 00:01 two minutes later differ by 1, hence "Yesterday".
    return static_cast<long>(timegm(&noon) / 86400);
}

} // namespace

void TVDateLabel::setTimeInterval(double interval) {
    interval_ = interval;
    setText(relativeDateText(interval, now()));
}

std::string TVDateLabel::relativeDateText(double interval, double nowInterval) {
    std::tm when{}, today{};
    if (!localDay(interval, when) || !localDay(nowInterval, today)) return {};
    long days = dayNumber(today) - dayNumber(when);
    char buffer[32];
    if (days == 0) {
        std::strftime(buffer, sizeof buffer, "%H:%M", &when);
    } else if (days == 1) {
        return "Yesterday";
    } else if (days > 1 && days < 7) {
        std::strftime(buffer, sizeof buffer, "%A", &when);
    } else {
        // Taken from 7 days back, where the weekday would match today's, and for future days:
        // tomorrow gives -1.
        std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d", when.tm_mday, when.tm_mon + 1, when.tm_year + 1900);
    }
    return buffer;
}

void TVDateLabel::setNowProviderForTesting(std::function<double()> provider) { nowProvider() = std::move(provider); }

TVSize TVDateLabel::sizeThatFits(TVSize size) const {
    (void)size;
    if (text().empty()) return {0, 0};
    return {std::ceil(font().widthOfText(text())), std::ceil(font().lineHeight())};
}

} // namespace tessel::tv
