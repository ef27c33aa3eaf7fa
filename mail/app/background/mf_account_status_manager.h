// Each account's status and last error, kept on the manager's own queue.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/error.h"

namespace tessel::quillon {

class MFAccountStatusManager : public std::enable_shared_from_this<MFAccountStatusManager> {
public:
    static std::shared_ptr<MFAccountStatusManager> init();

    void setErrorForAccountIdentifier(prim::Ref<prim::Error> error, const std::string& accountIdentifier);
    prim::Ref<prim::Error> errorForAccountIdentifier(const std::string& accountIdentifier) const;

private:
    MFAccountStatusManager();
    dispatch::QueuePtr queue_;
    std::map<std::string, prim::Ref<prim::Error>> errors_; // only on queue_
};
using MFAccountStatusManagerRef = std::shared_ptr<MFAccountStatusManager>;

} // namespace tessel::quillon
