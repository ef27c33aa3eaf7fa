// Credstore: the system's store of secrets (Wi-Fi passwords, Bluetooth
// keys). One SQLite database under TESSEL_ROOT, readable by its owner only
// (mode 0600, directory 0700). Items are keyed by (service, account).
//
// Values travel only as bound parameters, so no service, account or secret
// can change what a statement does. Nothing here logs a secret.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessel::credstore {

enum class Status {
    Ok,
    NotFound,
    InvalidArgument, // empty service or account, or text with a NUL
    StoreError,      // the database cannot be opened, read or written
};

// Adds the item or replaces its secret.
Status setPassword(std::string_view service, std::string_view account, std::string_view password);
// The secret, or nothing (with the reason in `status` when given).
std::optional<std::string> copyPassword(std::string_view service, std::string_view account,
                                        Status* status = nullptr);
// Ok when the item was there and is gone; NotFound when there was none.
Status removePassword(std::string_view service, std::string_view account);

// "<TESSEL_ROOT>/Library/Credstore/credstore.db".
std::filesystem::path databasePath();

} // namespace tessel::credstore
