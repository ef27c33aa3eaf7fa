#include "platform/energyledger/energyledger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>
#include <system_error>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"

namespace tessel::energyledger {
namespace {
std::mutex& processLock() {
    static std::mutex* mu = new std::mutex();
    return *mu;
}

// Serialises the read-modify-write with other processes.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_); // releases the lock
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

prim::Ref<prim::Array> readArray(const std::filesystem::path& path) {
    auto value = prim::readPlistFile(path);
    if (value) {
        if (auto array = prim::cast<prim::Array>(*value)) return array;
    }
    return prim::Array::make();
}
} // namespace

std::filesystem::path eventsFilePath() { return paths::logDir() / "EnergyLedger" / "events.plist"; }

void logRegisteredEvent(int64_t category, const std::string& name, const prim::Ref<prim::Dictionary>& payload) {
    const auto path = eventsFilePath();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::lock_guard<std::mutex> guard(processLock());
    FileLock lock(path.string() + ".lock");
    if (!lock.held()) return;
    auto events = readArray(path);
    auto entry = prim::Dictionary::make();
    entry->set("Category", prim::num(category));
    entry->set("Name", prim::str(name));
    entry->set("Payload", payload ? payload : prim::Dictionary::make());
    events->append(entry);
    (void)prim::writePlistFile(path, *events, prim::PlistFormat::Binary);
}

std::vector<Event> readEvents() {
    std::vector<Event> out;
    auto events = readArray(eventsFilePath());
    for (size_t i = 0; i < events->size(); ++i) {
        auto entry = events->get<prim::Dictionary>(i);
        if (!entry) continue;
        Event e;
        if (auto c = entry->getInt("Category")) e.category = *c;
        if (auto n = entry->getString("Name")) e.name = *n;
        e.payload = entry->getDict("Payload");
        if (!e.payload) e.payload = prim::Dictionary::make();
        out.push_back(std::move(e));
    }
    return out;
}

} // namespace tessel::energyledger

extern "C" void PLLogRegisteredEvent(int64_t category, const char* eventName, const tessel::prim::Dictionary* payload) {
    if (eventName == nullptr) return;
    auto copy = payload ? tessel::prim::Ref<tessel::prim::Dictionary>::retain(const_cast<tessel::prim::Dictionary*>(payload))
                        : tessel::prim::Dictionary::make();
    tessel::energyledger::logRegisteredEvent(category, eventName, copy);
}
