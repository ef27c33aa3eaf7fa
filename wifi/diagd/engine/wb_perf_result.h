// WBPerfResult: the outcome of a throughput test.
#pragma once

#include "wifi/diagd/engine/wb_model_object.h"

namespace tessel::brisance {

class WBPerfConfiguration;

class WBPerfResult final : public WBModelObject {
public:
    explicit WBPerfResult(const WBModelClass& cls) : WBModelObject(cls) {}
    static const WBModelClass& modelClass();
    static prim::TypeID staticTypeID() { return modelClass().type; }
    static prim::Ref<WBPerfResult> make();

    prim::Ref<WBPerfConfiguration> configuration() const;
    void setConfiguration(prim::Ref<WBPerfConfiguration> v);
    prim::Ref<prim::Dictionary> start() const { return dictionary("start"); }
    void setStart(prim::Ref<prim::Dictionary> v) { setValue("start", std::move(v)); }
    prim::Ref<prim::Dictionary> end() const { return dictionary("end"); }
    void setEnd(prim::Ref<prim::Dictionary> v) { setValue("end", std::move(v)); }
    std::optional<std::string> standardOut() const { return text("standardOut"); }
    void setStandardOut(std::optional<std::string> v) { setText("standardOut", std::move(v)); }
    std::optional<std::string> standardErr() const { return text("standardErr"); }
    void setStandardErr(std::optional<std::string> v) { setText("standardErr", std::move(v)); }
};

using WBPerfResultRef = prim::Ref<WBPerfResult>;

} // namespace tessel::brisance
