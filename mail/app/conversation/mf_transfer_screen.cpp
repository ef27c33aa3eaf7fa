/*
 * Makes transfer stacks and screens through functions installed with setMaker, and gives null
 * while none is installed.
 */
#include "mail/app/conversation/mf_transfer_screen.h"

#include <utility>

namespace tessel::quillon {

namespace {

// Installed once at start-up, before any view asks; read on the main thread.
MFTransferStack::Maker& stackMaker() {
    // Built on first use, so a maker can be installed even from another file's static
    // initialisation.
    static MFTransferStack::Maker maker;
    return maker;
}

MFTransferScreen::Maker& screenMaker() {
    static MFTransferScreen::Maker maker;
    return maker;
}

} // namespace

std::shared_ptr<MFTransferStack> MFTransferStack::make() { return stackMaker() ? stackMaker()() : nullptr; }

void MFTransferStack::setMaker(Maker maker) { stackMaker() = std::move(maker); }

// The messages are moved on to the maker when there is one.
std::shared_ptr<MFTransferScreen> MFTransferScreen::make(std::vector<mail::MFMailMessageRef> messages, uint64_t options) {
    return screenMaker() ? screenMaker()(std::move(messages), options) : nullptr;
}

void MFTransferScreen::setMaker(Maker maker) { screenMaker() = std::move(maker); }

} // namespace tessel::quillon
