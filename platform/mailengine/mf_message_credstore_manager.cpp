#include "platform/mailengine/mf_message_credstore_manager.h"

#include "platform/credstore/credstore.h"

namespace tessel::mail {

std::string MFMessageCredstoreManager::serviceForHost(std::string_view host, uint16_t port,
                                                      std::string_view credstoreProtocol) {
    return std::string(credstoreProtocol) + "://" + std::string(host) + ":" + std::to_string(port);
}

std::optional<std::string> MFMessageCredstoreManager::passwordForHost(std::string_view host, std::string_view username,
                                                                      uint16_t port, std::string_view credstoreProtocol) {
    if (host.empty() || username.empty()) return std::nullopt;
    return credstore::copyPassword(serviceForHost(host, port, credstoreProtocol), username);
}

bool MFMessageCredstoreManager::removePasswordForHost(std::string_view host, std::string_view username, uint16_t port,
                                                      std::string_view credstoreProtocol) {
    if (host.empty() || username.empty()) return false;
    return credstore::removePassword(serviceForHost(host, port, credstoreProtocol), username) == credstore::Status::Ok;
}

bool MFMessageCredstoreManager::setPasswordForHost(std::string_view host, std::string_view username, uint16_t port,
                                                   std::string_view credstoreProtocol, std::string_view password) {
    if (host.empty() || username.empty()) return false;
    return credstore::setPassword(serviceForHost(host, port, credstoreProtocol), username, password) ==
           credstore::Status::Ok;
}

} // namespace tessel::mail
