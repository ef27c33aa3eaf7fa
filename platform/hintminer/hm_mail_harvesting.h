// HintMiner stand-in: what the suggestions service asks of the mail
// application while it harvests mail. The records name one message each:
// full-download keys (bodies the service wants downloaded) and lost
// messages (indexed messages it believes gone).
#pragma once

#include <string>

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"

namespace tessel::hintminer {

// The system notification the service posts when it has full-download
// requests for mail.
inline constexpr const char* kHMFullDownloadRequestedNotification = "com.corvex.suggestions.fulldownloadrequested";

// A message as the service names it: its Message-ID header value and the
// unique identifier of the mail account it came from. The service's own
// records hold a string as the Message-ID, but a record handed over is a
// value of any kind: its reader checks.
class HMMailMessageRecord final : public prim::Object {
public:
    static prim::TypeID staticTypeID();
    prim::TypeID typeID() const override { return staticTypeID(); }
    static prim::Ref<HMMailMessageRecord> make(prim::Ref<prim::Value> messageId, std::string source);
    static prim::Ref<HMMailMessageRecord> make(std::string messageId, std::string source);

    const prim::Ref<prim::Value>& messageId() const { return messageId_; }
    const std::string& source() const { return source_; }
    // Kind and account only: Message-IDs name the user's mail.
    std::string description() const override;

private:
    HMMailMessageRecord(prim::Ref<prim::Value> messageId, std::string source)
        : messageId_(std::move(messageId)), source_(std::move(source)) {}
    prim::Ref<prim::Value> messageId_;
    std::string source_;
};

using HMFullDownloadKey = HMMailMessageRecord;
using HMLostMessage = HMMailMessageRecord;

} // namespace tessel::hintminer
