// Shared by the conversation's tests.
#pragma once

#include "mail/app/content/mf_message_display_metrics.h"

namespace tessel::quillon::testing_support {

// The display metrics of a phone with 16-point side margins.
inline MFMessageDisplayMetricsRef phoneMetrics() {
    tv::TVTraitCollection phone;
    phone.userInterfaceIdiom = tv::TVUserInterfaceIdiom::Phone;
    return MFMessageDisplayMetrics::displayMetricsWithTraitCollectionLayoutMargins(phone, {0, 16, 0, 16});
}

} // namespace tessel::quillon::testing_support
