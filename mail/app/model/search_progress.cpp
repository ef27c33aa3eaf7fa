/*
 * Keeps a search's end marks behind one mutex, so the thread that sets a mark and a client reading
 * it on another never race; the two flags can be set but not cleared.
 */
#include "mail/app/model/search_progress.h"

namespace tessel::quillon {

std::shared_ptr<SearchProgress> SearchProgress::progressWithTotalUnitCount(int64_t total) {
    auto progress = std::make_shared<SearchProgress>();
    progress->setTotalUnitCount(total);
    return progress;
}

SearchIdentifier SearchProgress::identifier() const {
    std::lock_guard lock(userInfoMutex_);
    // Hands back the shared pointer itself, so callers can compare it by identity.
    return identifier_;
}

void SearchProgress::setIdentifier(SearchIdentifier identifier) {
    std::lock_guard lock(userInfoMutex_);
    identifier_ = std::move(identifier);
}

bool SearchProgress::didTimeout() const {
    std::lock_guard lock(userInfoMutex_);
    return timedOut_;
}

void SearchProgress::setDidTimeout() {
    std::lock_guard lock(userInfoMutex_);
    timedOut_ = true;
}

bool SearchProgress::didStopSearchingEarly() const {
    std::lock_guard lock(userInfoMutex_);
    return stoppedEarly_;
}

void SearchProgress::setDidStopSearchingEarly() {
    std::lock_guard lock(userInfoMutex_);
    stoppedEarly_ = true;
}

std::map<std::string, std::string> SearchProgress::userInfo() const {
    std::lock_guard lock(userInfoMutex_);
    // Unset marks leave no key: a search numbered 7 that timed out gives two entries, "7" under
    // the identifier key and "YES" under the time-out key.
    std::map<std::string, std::string> info;
    if (identifier_) info[kSearchManagerIdentifierKey] = std::to_string(*identifier_);
    if (timedOut_) info[kSearchManagerDidTimeoutKey] = "YES";
    if (stoppedEarly_) info[kSearchManagerDidStopSearchingEarlyKey] = "YES";
    return info;
}

} // namespace tessel::quillon
