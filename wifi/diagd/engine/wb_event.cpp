#include "wifi/diagd/engine/wb_event.h"

namespace tessel::brisance {

const WBModelClass& WBEvent::modelClass() {
    static const WBModelClass cls = WBMakeModelClass<WBEvent>("WBEvent", {
        {"eventID", WBPropertyKind::Integer},
        {"timestamp", WBPropertyKind::Double},
        {"info", WBPropertyKind::Dictionary},
    });
    return cls;
}

prim::Ref<WBEvent> WBEvent::make() { return prim::Ref<WBEvent>::adopt(new WBEvent(modelClass())); }

} // namespace tessel::brisance
