// Archived email models a satellite sends to the model save and send
// services: any bytes give a message whose header block the delivery can
// read, or nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mail/app/services/delivery/mf_delivery_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto message = tessel::quillon::MFMessageFromArchivedEmailModel(std::vector<uint8_t>(data, data + size));
    if (!message) return 0;
    // What the client wrote stays inside its fields: one From line only.
    auto bytes = message->messageData();
    std::string text(bytes.begin(), bytes.end());
    size_t from = 0, at = 0;
    while ((at = text.find("\nFrom: ", at)) != std::string::npos) ++from, ++at;
    if (from != 0 || text.rfind("From: ", 0) != 0) std::abort();
    return 0;
}
