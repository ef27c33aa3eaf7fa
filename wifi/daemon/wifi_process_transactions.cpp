#include "wifi/daemon/wifi_process_transactions.h"

#include <atomic>

namespace {

std::atomic<int64_t> gTransactions{0};

} // namespace

void WiFiProcessTransactionBegin() { gTransactions.fetch_add(1); }

void WiFiProcessTransactionEnd() {
    // Never below zero, so that an unbalanced caller cannot hide a later leak.
    int64_t n = gTransactions.load();
    while (n > 0 && !gTransactions.compare_exchange_weak(n, n - 1)) {
    }
}

int64_t WiFiProcessTransactionCount() { return gTransactions.load(); }
