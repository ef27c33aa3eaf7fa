#include "platform/kdebug/kdebug.h"

#include <chrono>
#include <deque>
#include <mutex>

namespace tessel::kdebug {
namespace {

std::mutex gLock;
// Trace points are a kernel facility: threads still working while the
// process ends (a search on its way to a server) may trace after static
// destructors have run, so the buffer is never destroyed.
std::deque<Record>& records() {
    static auto* r = new std::deque<Record>();
    return *r;
}

} // namespace

void trace(uint32_t code, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4) {
    Record r;
    r.code = code;
    r.args[0] = a1;
    r.args[1] = a2;
    r.args[2] = a3;
    r.args[3] = a4;
    r.time = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::lock_guard<std::mutex> g(gLock);
    auto& all = records();
    if (all.size() >= kMaxRecords) all.pop_front();
    all.push_back(r);
}

std::vector<Record> copyRecords() {
    std::lock_guard<std::mutex> g(gLock);
    return {records().begin(), records().end()};
}

void clearRecords() {
    std::lock_guard<std::mutex> g(gLock);
    records().clear();
}

} // namespace tessel::kdebug
