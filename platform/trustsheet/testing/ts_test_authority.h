// For tests: a certificate authority made fresh in the process (an EC P-256
// key that never leaves memory), and certificates it issues for mail
// addresses. Nothing here is ever read from disk or built in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tessel::trustsheet::testing {

struct TSTestIdentity {
    std::string keyPEM;
    std::string certificatePEM;
};

class TSTestAuthority {
public:
    explicit TSTestAuthority(const std::string& commonName = "Tessel Test Root");
    ~TSTestAuthority();
    TSTestAuthority(const TSTestAuthority&) = delete;
    TSTestAuthority& operator=(const TSTestAuthority&) = delete;

    const std::string& certificatePEM() const { return root_.certificatePEM; }
    // A certificate for the address (none: without one) and common name
    // (none: without one), valid from `notBefore` for `days` days (seconds
    // since 1970, 0: from an hour ago).
    TSTestIdentity issue(const std::optional<std::string>& emailAddress, const std::optional<std::string>& commonName,
                         int64_t notBefore = 0, int days = 365) const;
    // A certificate whose subject alternative names are `altNames` as
    // OpenSSL's configuration writes them ("email:a@x.example,DNS:host"),
    // with the subject's own emailAddress when one is given.
    TSTestIdentity issueWithNames(const std::string& altNames, const std::optional<std::string>& subjectEmail) const;
    // The same for a certificate that signs itself (no authority behind it).
    static TSTestIdentity selfSigned(const std::string& emailAddress, const std::string& commonName);

private:
    TSTestIdentity root_;
    struct Key;
    std::unique_ptr<Key> key_;
};

} // namespace tessel::trustsheet::testing
