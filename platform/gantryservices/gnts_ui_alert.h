// GNTSUIAlert: an alert a client asks the diagnostics-mode shell to show. It
// travels over the shell's service as a secure archive (the only class the
// service admits for it), with its actions; the shell shows it through
// alertController() and hears the taps through the actions' handlers, which
// it may replace until the alert is tapped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/gnd_secure_coding.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_alert_controller.h"

namespace tessel::gantryservices {

enum GNTSUIAlertStyle : int64_t {
    kGNTSUIAlertStyleActionSheet = 0,
    kGNTSUIAlertStyleAlert = 1,
};

enum GNTSUIAlertActionStyle : int64_t {
    kGNTSUIAlertActionStyleDefault = 0,
    kGNTSUIAlertActionStyleCancel = 1,
    kGNTSUIAlertActionStyleDestructive = 2,
};

// Limits of a decoded alert: what a client sends is not trusted.
inline constexpr size_t kGNTSUIAlertMaxIdentifierBytes = 256;
inline constexpr size_t kGNTSUIAlertMaxTextBytes = 4096;
inline constexpr size_t kGNTSUIAlertMaxActions = 16;

class GNTSUIAlertAction final : public gnd::GndSecureCodingObject {
public:
    using Handler = std::function<void(GNTSUIAlertAction&)>;

    static prim::TypeID staticTypeID();
    prim::TypeID typeID() const override { return staticTypeID(); }
    static const gnd::GndCodingClass& secureCodingClass();
    const gnd::GndCodingClass& codingClass() const override { return secureCodingClass(); }

    static prim::Ref<GNTSUIAlertAction> make(std::string title, GNTSUIAlertActionStyle style, Handler handler = {});

    const std::string& title() const { return title_; }
    GNTSUIAlertActionStyle style() const { return style_; }
    // The handler the tap runs (on the main thread); empty: none.
    Handler handler() const;
    void setHandler(Handler handler);

    void encodeWithCoder(prim::Dictionary& coder) const override;
    static prim::Ref<prim::Value> initWithCoder(const prim::Dictionary& coder);

    std::string description() const override;
    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override;
    // Title and style; the handler stays with this action.
    prim::Ref<prim::Value> deepCopy() const override;

private:
    GNTSUIAlertAction(std::string title, GNTSUIAlertActionStyle style, Handler handler)
        : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}
    std::string title_;
    GNTSUIAlertActionStyle style_;
    mutable std::mutex mu_;
    Handler handler_;
};

class GNTSUIAlert final : public gnd::GndSecureCodingObject {
public:
    static prim::TypeID staticTypeID();
    prim::TypeID typeID() const override { return staticTypeID(); }
    static const gnd::GndCodingClass& secureCodingClass();
    const gnd::GndCodingClass& codingClass() const override { return secureCodingClass(); }

    // `identifier` keys the alert in the shell: 1 to 256 bytes.
    static prim::Ref<GNTSUIAlert> make(std::string identifier, std::string title, std::string message,
                                       GNTSUIAlertStyle style = kGNTSUIAlertStyleAlert);

    const std::string& identifier() const { return identifier_; }
    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    GNTSUIAlertStyle style() const { return style_; }
    // In the order the alert shows them.
    const std::vector<prim::Ref<GNTSUIAlertAction>>& actions() const { return actions_; }
    // False (nothing added) past kGNTSUIAlertMaxActions or for a second
    // cancel action.
    bool addAction(prim::Ref<GNTSUIAlertAction> action);

    // The UI alert controller that shows this alert: made on the first call
    // (main thread) and kept. Its buttons run the actions' handlers as they
    // are when tapped.
    std::shared_ptr<tv::TVAlertController> alertController();

    void encodeWithCoder(prim::Dictionary& coder) const override;
    // Null for a coder that is not a valid alert (a missing or oversized
    // identifier, oversized texts, an unknown style, too many actions, a
    // member that is not an action, two cancel actions).
    static prim::Ref<prim::Value> initWithCoder(const prim::Dictionary& coder);
    prim::Result<std::vector<uint8_t>> archivedData() const;
    // Only a GNTSUIAlert is accepted as the root.
    static prim::Result<prim::Ref<GNTSUIAlert>> unarchivedAlert(std::span<const uint8_t> bytes);

    std::string description() const override;
    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override;
    prim::Ref<prim::Value> deepCopy() const override;

private:
    GNTSUIAlert(std::string identifier, std::string title, std::string message, GNTSUIAlertStyle style)
        : identifier_(std::move(identifier)), title_(std::move(title)), message_(std::move(message)), style_(style) {}
    std::string identifier_;
    std::string title_;
    std::string message_;
    GNTSUIAlertStyle style_;
    std::vector<prim::Ref<GNTSUIAlertAction>> actions_;
    std::shared_ptr<tv::TVAlertController> alertController_;
};

using GNTSUIAlertRef = prim::Ref<GNTSUIAlert>;
using GNTSUIAlertActionRef = prim::Ref<GNTSUIAlertAction>;

} // namespace tessel::gantryservices
