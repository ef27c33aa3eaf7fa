// Attachment placeholders as a host application may send them: any bytes
// give a placeholder or nothing, and a placeholder survives its own form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mail/app/shell/compose_service_remote_view_controller.h"

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    auto p = quillon::MFAttachmentPlaceholder::placeholderFromSerializedRepresentation(bytes);
    if (!p) return 0;
    if (p->fileSize < 0) std::abort();
    auto again = quillon::MFAttachmentPlaceholder::placeholderFromSerializedRepresentation(p->serializedRepresentation());
    // Text that a property list cannot hold (bad UTF-8) may fail to write.
    if (again && (again->fileName != p->fileName || again->contentID != p->contentID)) std::abort();
    return 0;
}
