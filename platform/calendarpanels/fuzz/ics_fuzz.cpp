// iCalendar parts as any sender may write them: any bytes give events or
// an error, never a crash or a read past the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/calendarpanels/cal_event_store.h"

using namespace tessel::calendar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    auto events = CalEventsFromICSData(data, size, &error);
    if (events) {
        if (events->empty()) std::abort();
        for (const auto& e : *events)
            if (e.end < e.start) std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
