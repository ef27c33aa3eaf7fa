// MiniMallSource: a source of message records that a list model merges.
#pragma once

#include <memory>
#include <vector>

#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class MiniMallSource {
public:
    virtual ~MiniMallSource() = default;
    // The mailboxes the source lists.
    virtual std::vector<mail::MFMailboxUidRef> mailboxUids() const = 0;
    virtual mail::MFMailMessageLibraryRef library() const = 0;
};
using MiniMallSourceRef = std::shared_ptr<MiniMallSource>;

} // namespace tessel::quillon
