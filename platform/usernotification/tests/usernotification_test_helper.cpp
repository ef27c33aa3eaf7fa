// Posts one alert, prints "posted <id>", and waits to be killed.
#include <unistd.h>

#include <cstdio>

#include "platform/usernotification/usernotification.h"

using namespace tessel;

int main() {
    int32_t error = 0;
    auto alert = usernotification::UserNotification::create(
        0, 0, *prim::dict({{usernotification::kAlertHeaderKey, "From a helper"}}), &error);
    if (!alert) {
        std::printf("error %d\n", error);
        return 1;
    }
    std::printf("posted %llu\n", static_cast<unsigned long long>(alert->identifier()));
    std::fflush(stdout);
    for (;;) ::pause();
}
