// MFMessageCredstoreManager: the passwords older releases kept in the
// Credstore per mail server, keyed by host, user name, port and protocol.
// Items live under the service "<protocol>://<host>:<port>" and the user
// name as the account. Passwords are never logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessel::mail {

class MFMessageCredstoreManager {
public:
    static std::optional<std::string> passwordForHost(std::string_view host, std::string_view username, uint16_t port,
                                                      std::string_view credstoreProtocol);
    // True when an item was there and is gone.
    static bool removePasswordForHost(std::string_view host, std::string_view username, uint16_t port,
                                      std::string_view credstoreProtocol);
    // Stores (or replaces) the item; false when it cannot be stored.
    static bool setPasswordForHost(std::string_view host, std::string_view username, uint16_t port,
                                   std::string_view credstoreProtocol, std::string_view password);
    // The Credstore service of such an item.
    static std::string serviceForHost(std::string_view host, uint16_t port, std::string_view credstoreProtocol);
};

} // namespace tessel::mail
