#include "wifi/diagd/engine/wb_log_item_request.h"

namespace tessel::brisance {

const WBModelClass& WBLogItemRequest::modelClass() {
    static const WBModelClass cls = WBMakeModelClass<WBLogItemRequest>("WBLogItemRequest", {
        {"itemID", WBPropertyKind::Integer},
        {"uuid", WBPropertyKind::UUID},
        {"configuration", WBPropertyKind::Dictionary},
    });
    return cls;
}

prim::Ref<WBLogItemRequest> WBLogItemRequest::make() { return prim::Ref<WBLogItemRequest>::adopt(new WBLogItemRequest(modelClass())); }

} // namespace tessel::brisance
