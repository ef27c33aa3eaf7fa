// The progress of one search, with the user-info marks a client reads when
// the search ends: its identifier, and whether the server half timed out
// or stopped early.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/gnd_progress.h"

namespace tessel::quillon {

inline constexpr const char* kSearchManagerIdentifierKey = "SearchManagerIdentifierKey";
inline constexpr const char* kSearchManagerDidTimeoutKey = "SearchManagerDidTimeoutKey";
inline constexpr const char* kSearchManagerDidStopSearchingEarlyKey = "SearchManagerDidStopSearchingEarlyKey";

// A search's identifier. Clients compare identifiers by object identity:
// the manager hands out the very object it put into the progress.
using SearchIdentifier = std::shared_ptr<const int64_t>;

class SearchProgress : public gnd::GndProgress {
public:
    static std::shared_ptr<SearchProgress> progressWithTotalUnitCount(int64_t total);

    // Under kSearchManagerIdentifierKey; none until the search is started.
    SearchIdentifier identifier() const;
    void setIdentifier(SearchIdentifier identifier);
    // kSearchManagerDidTimeoutKey / kSearchManagerDidStopSearchingEarlyKey.
    bool didTimeout() const;
    void setDidTimeout();
    bool didStopSearchingEarly() const;
    void setDidStopSearchingEarly();
    // The marks as text, by key (for logs and state dumps).
    std::map<std::string, std::string> userInfo() const;

private:
    mutable std::mutex userInfoMutex_;
    SearchIdentifier identifier_;
    bool timedOut_ = false;
    bool stoppedEarly_ = false;
};
using SearchProgressRef = std::shared_ptr<SearchProgress>;

} // namespace tessel::quillon
