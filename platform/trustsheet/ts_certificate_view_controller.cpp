/*
 * Shows a certificate as a column of text rows, ending with its trust and an optional action
 * button. rebuild_ makes both the strings in rows_ and the subviews from the certificate, trust
 * action and button, replacing what was there. It runs only once the view is loaded: changes made
 * earlier are just stored, and loadView picks them up. A new trust action appears at the next
 * rebuild, such as through reloadData.
 */
#include "platform/trustsheet/ts_certificate_view_controller.h"

#include <ctime>

#include "platform/touchviews/tv_controls.h"
#include "platform/trustsheet/ts_trust_store.h"

namespace tessel::trustsheet {
namespace {

std::string date(int64_t seconds) {
    // The day is taken in UTC, so it does not depend on the device's time zone: 86400 gives
    // "1970-01-02".
    const time_t t = time_t(seconds);
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buffer[32];
    strftime(buffer, sizeof buffer, "%Y-%m-%d", &tm);
    return buffer;
}

std::string trustText(int64_t action) {
    switch (action) {
    case kTSTrustActionTrusted: return "Trusted";
    case kTSTrustActionInvalid: return "Not Valid";
    // Any number not listed reads as not trusted.
    default: return "Not Trusted";
    }
}

} // namespace

TSCertificateViewController::TSCertificateViewController(TSCertificateRef certificate, int64_t trustAction)
    : certificate_(std::move(certificate)), trustAction_(trustAction) {}

void TSCertificateViewController::setShowCertificateButton(bool show, std::string title, std::string description,
                                                           bool destructive, std::function<void()> handler) {
    if (show)
        button_ = ActionButton{std::move(title), std::move(description), destructive, std::move(handler)};
    else
        button_.reset();
    if (isViewLoaded()) rebuild_();
}

bool TSCertificateViewController::pressActionButton() {
    if (!button_ || !button_->handler) return false;
    auto handler = button_->handler; // the handler may replace the button
    handler();
    return true;
}

void TSCertificateViewController::reloadData() {
    // Counts requests, including those made before the view is loaded.
    ++reloads_;
    if (isViewLoaded()) rebuild_();
}

void TSCertificateViewController::loadView() {
    // The base class goes first because rebuild_ needs view() to add its rows to.
    tv::TVViewController::loadView();
    rebuild_();
}

void TSCertificateViewController::rebuild_() {
    rows_.clear();
    // Without a certificate only the trust row and the button's rows remain.
    if (certificate_) {
        rows_.push_back(certificate_->commonName.value_or(certificate_->subjectSummary));
        for (const auto& e : certificate_->emailAddresses) rows_.push_back(e);
        rows_.push_back("Issued by " + certificate_->issuerSummary);
        rows_.push_back("Expires " + date(certificate_->notAfter));
    }
    rows_.push_back(trustText(trustAction_));
    if (button_) {
        rows_.push_back(button_->title);
        if (!button_->description.empty()) rows_.push_back(button_->description);
    }
    auto v = view();
    // Walks a copy of the list, since removing a subview may change the original during the loop.
    for (auto sub : std::vector(v->subviews())) sub->removeFromSuperview();
    double y = 16;
    for (size_t i = 0; i < rows_.size(); ++i) {
        // The position is tested as well as the text, so a certificate name equal to the title
        // stays a label. With seven rows and a description, the title is at index 5 and 5 + 2
        // equals 7; without a description it is the last row.
        const bool isButton = button_ && rows_[i] == button_->title && i + (button_->description.empty() ? 1 : 2) == rows_.size();
        if (isButton) {
            auto b = tv::TVButton::buttonWithType(tv::TVButtonType::System);
            b->setTitleForState(rows_[i], 0);
            // Goes through button_ at the time of the tap, so the handler then set is the one that
            // runs.
            b->addTargetActionForControlEvents([this](tv::TVControl&, const tv::TVEvent*) { pressActionButton(); },
                                               tv::TVControlEventTouchUpInside);
            b->setFrame({16, y, v->bounds().size.width - 32, 44});
            v->addSubview(b);
        } else {
            auto l = std::make_shared<tv::TVLabel>(tv::TVRect{16, y, v->bounds().size.width - 32, 22});
            l->setText(rows_[i]);
            v->addSubview(l);
        }
        y += 44;
    }
}

} // namespace tessel::trustsheet
