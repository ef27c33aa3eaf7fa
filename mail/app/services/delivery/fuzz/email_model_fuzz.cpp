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
    // What the client wrote stays inside its fields: the header block has
    // one From line only. The body may hold any line of its own.
    auto bytes = message->messageData();
    std::string text(bytes.begin(), bytes.end());
    const size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) std::abort();
    const std::string headers = text.substr(0, end + 2);
    size_t from = 0, at = 0;
    while ((at = headers.find("\nFrom: ", at)) != std::string::npos) ++from, ++at;
    if (from != 0 || headers.rfind("From: ", 0) != 0) std::abort();
    return 0;
}
