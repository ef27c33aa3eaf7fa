// WBEvent: a status or progress event; `timestamp` is seconds since the reference date.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

// The event identifiers a client may subscribe to.
inline constexpr int64_t kWBEventFirst = 1;
inline constexpr int64_t kWBEventLast = 35;

class WBEvent final : public WBModelObject {
public:
    explicit WBEvent(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBEvent> make();

    std::optional<int64_t> eventID() const { return integer("eventID"); }
    void setEventID(std::optional<int64_t> v) { setInteger("eventID", v); }
    std::optional<double> timestamp() const { return real("timestamp"); }
    void setTimestamp(std::optional<double> v) { setReal("timestamp", v); }
    prim::Ref<prim::Dictionary> info() const { return dictionary("info"); }
    void setInfo(prim::Ref<prim::Dictionary> v) { setValue("info", std::move(v)); }
};

using WBEventRef = prim::Ref<WBEvent>;

} // namespace tessel::brisance
