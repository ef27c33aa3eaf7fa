// MFCardfileManager: the shared address-book manager. Clients hear of
// address-book changes; the manager keeps the user's own addresses.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cardfile/cardfile.h"

namespace tessel::compose {

class MFCardfileManagerClient {
public:
    virtual ~MFCardfileManagerClient() = default;
    virtual void cardfileManagerDidChange() = 0;
};

class MFCardfileManager {
public:
    static MFCardfileManager& sharedManager();

    // Clients are held weakly; a client that is gone is dropped.
    void addClient(const std::shared_ptr<MFCardfileManagerClient>& client);
    void removeClient(const std::shared_ptr<MFCardfileManagerClient>& client);
    size_t clientCount() const;

    // The addresses of the user's own card.
    std::vector<std::string> meCardEmailAddresses() const;
    void setMeCardEmailAddresses(std::vector<std::string> addresses);

    // An address-book change: every client is told, outside the lock.
    void addressBookDidChange();

    // The address book, read from its store on the first call (which may
    // therefore take a while: callers that can, ask early). From then on a
    // change saved by any process reaches the clients as a change. None
    // while the store cannot be opened; a later call tries again.
    cardfile::CrdCardfileRef cardfile();
    bool isCardfileLoaded() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<MFCardfileManagerClient>> clients_;
    std::vector<std::string> meAddresses_;
    cardfile::CrdCardfileRef cardfile_;
};

} // namespace tessel::compose
