#include "platform/credrenewal/credrenewal.h"

#include "platform/credstore/credstore.h"

namespace tessel::credrenewal {

namespace {

// The item's label says what it holds; a refusal keeps its reason as the
// item's secret so that one item per account is all there is.
constexpr const char* kLabelRenewed = "renewed";
constexpr const char* kLabelRefused = "refused";

credstore::Query queryFor(std::string_view accountId) {
    credstore::Query q;
    q.service = kCredRenewalService;
    q.account = std::string(accountId);
    return q;
}

bool store(std::string_view accountId, std::string_view secret, const char* label) {
    if (accountId.empty() || secret.empty()) return false;
    auto q = queryFor(accountId);
    credstore::deleteItem(q);
    credstore::ItemAttributes attributes;
    attributes.label = label;
    return credstore::addItem(q, secret, credstore::kAccessibleAfterFirstUnlock, attributes) ==
           credstore::Status::Ok;
}

} // namespace

bool offerRenewedPassword(std::string_view accountId, std::string_view password) {
    return store(accountId, password, kLabelRenewed);
}

bool refuseRenewal(std::string_view accountId, std::string_view reason) {
    return store(accountId, reason.empty() ? std::string_view("refused") : reason, kLabelRefused);
}

bool clearRenewal(std::string_view accountId) {
    if (accountId.empty()) return false;
    return credstore::deleteItem(queryFor(accountId)) == credstore::Status::Ok;
}

bool hasRenewal(std::string_view accountId) {
    if (accountId.empty()) return false;
    return credstore::copyItem(queryFor(accountId), false).has_value();
}

Renewal renewCredentialsForAccount(std::string_view accountId) {
    Renewal renewal;
    if (accountId.empty()) {
        renewal.reason = "no account";
        return renewal;
    }
    credstore::Status status = credstore::Status::Ok;
    auto item = credstore::copyItem(queryFor(accountId), true, &status);
    if (!item || !item->secret) {
        renewal.reason = status == credstore::Status::NotFound ? "no renewed credentials for the account"
                                                               : "the credential store cannot be read";
        return renewal;
    }
    // One offer serves one renewal.
    credstore::deleteItem(queryFor(accountId));
    if (item->label == kLabelRenewed) {
        renewal.result = kRenewalRenewed;
        renewal.password = std::move(item->secret);
    } else if (item->label == kLabelRefused) {
        renewal.result = kRenewalRejected;
        renewal.reason = *item->secret;
    } else {
        renewal.reason = "unreadable renewal item";
    }
    return renewal;
}

} // namespace tessel::credrenewal
