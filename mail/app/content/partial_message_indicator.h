// PartialMessageIndicator: the footer below a partially downloaded message,
// with a button that downloads the rest and shows how much is left.
#pragma once

#include <cstdint>
#include <memory>

#include "mail/app/content/message_load_indicator.h"
#include "mail/app/content/pmi_control.h"

namespace tessel::quillon {

class PartialMessageIndicator : public MessageLoadIndicator {
public:
    static std::shared_ptr<PartialMessageIndicator> initWithBytesLeft(uint64_t bytes);
    explicit PartialMessageIndicator(std::shared_ptr<PMIControl> control);
    std::string className() const override { return "PartialMessageIndicator"; }
    std::shared_ptr<PMIControl> pmiControl() const { return std::static_pointer_cast<PMIControl>(control()); }
    void setBytesLeft(uint64_t bytes);
};

} // namespace tessel::quillon
