// WBPerfUpdate: progress of a throughput test.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

class WBPerfConfiguration;

class WBPerfUpdate final : public WBModelObject {
public:
    explicit WBPerfUpdate(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBPerfUpdate> make();

    prim::Ref<WBPerfConfiguration> configuration() const;
    void setConfiguration(prim::Ref<WBPerfConfiguration> v);
    prim::Ref<prim::Dictionary> start() const { return dictionary("start"); }
    void setStart(prim::Ref<prim::Dictionary> v) { setValue("start", std::move(v)); }
    prim::Ref<prim::Dictionary> update() const { return dictionary("update"); }
    void setUpdate(prim::Ref<prim::Dictionary> v) { setValue("update", std::move(v)); }
    std::optional<std::string> standardOut() const { return text("standardOut"); }
    void setStandardOut(std::optional<std::string> v) { setText("standardOut", std::move(v)); }
    std::optional<std::string> standardErr() const { return text("standardErr"); }
    void setStandardErr(std::optional<std::string> v) { setText("standardErr", std::move(v)); }
};

using WBPerfUpdateRef = prim::Ref<WBPerfUpdate>;

} // namespace tessel::brisance
