#include "wifi/daemon/wifi_user_autojoin_time.h"

#include <cmath>
#include <ctime>

double WiFiUserAutoJoinReenableTime(double now) {
    time_t t = static_cast<time_t>(std::floor(now));
    struct tm local {};
    localtime_r(&t, &local);
    local.tm_hour = 5;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    time_t at = mktime(&local);
    if (static_cast<double>(at) <= now) {
        local.tm_mday += 1; // mktime normalises, across months and clock changes
        local.tm_hour = 5;
        local.tm_isdst = -1;
        at = mktime(&local);
    }
    return static_cast<double>(at);
}
