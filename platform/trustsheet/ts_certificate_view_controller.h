// The certificate details view: a certificate's names, issuer, validity
// and trust, with at most one action button under them (its title, the
// words below it, whether it is destructive and what it does are the
// caller's). Main thread, like every TouchViews controller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/touchviews/tv_view_controller.h"
#include "platform/trustsheet/ts_certificate.h"

namespace tessel::trustsheet {

class TSCertificateViewController : public tv::TVViewController {
public:
    // `trustAction` as the trust store numbers it.
    TSCertificateViewController(TSCertificateRef certificate, int64_t trustAction);
    std::string className() const override { return "TSCertificateViewController"; }

    const TSCertificateRef& certificate() const { return certificate_; }
    int64_t trustAction() const { return trustAction_; }
    void setTrustAction(int64_t action) { trustAction_ = action; }

    struct ActionButton {
        std::string title;
        std::string description;
        bool destructive = false;
        std::function<void()> handler;
    };
    // Shows the button, or (show false) takes it away.
    void setShowCertificateButton(bool show, std::string title, std::string description, bool destructive,
                                  std::function<void()> handler);
    const std::optional<ActionButton>& actionButton() const { return button_; }
    // Test driver: a tap on the action button; false when there is none.
    bool pressActionButton();

    // Builds the rows again from the certificate and trust.
    void reloadData();
    uint64_t reloadCount() const { return reloads_; }
    // The text rows shown, in order.
    const std::vector<std::string>& rows() const { return rows_; }

    void loadView() override;

private:
    void rebuild_();

    TSCertificateRef certificate_;
    int64_t trustAction_;
    std::optional<ActionButton> button_;
    std::vector<std::string> rows_;
    uint64_t reloads_ = 0;
};
using TSCertificateViewControllerRef = std::shared_ptr<TSCertificateViewController>;

} // namespace tessel::trustsheet
