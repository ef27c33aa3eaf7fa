/*
 * Pairs a localized "partially downloaded" message with a PMIControl and passes new byte counts on
 * to it.
 */
#include "mail/app/content/partial_message_indicator.h"

#include "platform/foundation/gnd_bundle.h"

namespace tessel::quillon {

// Taking only a PMIControl is what lets pmiControl() downcast without a check.
PartialMessageIndicator::PartialMessageIndicator(std::shared_ptr<PMIControl> control)
    : MessageLoadIndicator(gnd::GndBundle::mainBundle().localizedStringForKey("MESSAGE_PARTIALLY_DOWNLOADED", "Main"),
                           std::move(control)) {}

std::shared_ptr<PartialMessageIndicator> PartialMessageIndicator::initWithBytesLeft(uint64_t bytes) {
    auto indicator = std::make_shared<PartialMessageIndicator>(PMIControl::initWithBytesLeft(bytes));
    // Runs once the shared pointer exists, not in the constructor.
    indicator->setUp_();
    return indicator;
}

void PartialMessageIndicator::setBytesLeft(uint64_t bytes) {
    pmiControl()->setBytesLeft(bytes);
    setNeedsLayout();
}

} // namespace tessel::quillon
