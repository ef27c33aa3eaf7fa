#include "platform/metrics/metrics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>

#include <google/protobuf/message.h>

#include "platform/base/paths.h"

namespace qrm {

namespace {

struct Registration {
    const QRMServerConnection* owner;
    QRMServerConnection::QueriableCallback callback;
};

std::mutex& registryMutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}

std::map<uint32_t, Registration>& registry() {
    static auto* r = new std::map<uint32_t, Registration>();
    return *r;
}

struct ConfigRegistration {
    const QRMServerConnection* owner;
    QRMServerConnection::ConfigChangeCallback callback;
};

std::map<uint32_t, ConfigRegistration>& configRegistry() {
    static auto* r = new std::map<uint32_t, ConfigRegistration>();
    return *r;
}

// Serializes appends of this process; O_APPEND keeps other processes' whole.
std::mutex& fileMutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}

void putLe32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t getLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

uint64_t getQRMTimestamp() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

MetricContainer::MetricContainer(uint32_t identifier) : identifier_(identifier) {}
MetricContainer::~MetricContainer() = default;

void MetricContainer::setMetric(std::unique_ptr<google::protobuf::Message> message) {
    message_ = std::move(message);
}

MetricFactory* MetricFactory::getSharedMetricFactory() {
    static MetricFactory* factory = new MetricFactory();
    return factory;
}

std::unique_ptr<MetricContainer> MetricFactory::newMetricContainerWithIdentifier(uint32_t identifier) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (refuse_ || identifier == 0) return nullptr;
    return std::make_unique<MetricContainer>(identifier);
}

void MetricFactory::setRefusesContainersForTesting(bool refuse) {
    std::lock_guard<std::mutex> guard(mutex_);
    refuse_ = refuse;
}

QRMServerConnection::QRMServerConnection(uint32_t component) : component_(component) {}

QRMServerConnection::~QRMServerConnection() {
    std::lock_guard<std::mutex> guard(registryMutex());
    auto& r = registry();
    for (auto it = r.begin(); it != r.end();) {
        if (it->second.owner == this) {
            it = r.erase(it);
        } else {
            ++it;
        }
    }
    auto& c = configRegistry();
    auto own = c.find(component_);
    if (own != c.end() && own->second.owner == this) c.erase(own);
}

void QRMServerConnection::RegisterConfigChangeCallback(ConfigChangeCallback callback) {
    {
        std::lock_guard<std::mutex> guard(registryMutex());
        configRegistry()[component_] = ConfigRegistration{this, std::move(callback)};
    }
    // The configuration the service holds for the component, when a file
    // gives one: delivered as the service does to a new connection.
    std::ifstream in(MetricConfigurationPath(component_));
    if (!in) return;
    std::vector<uint32_t> identifiers;
    std::string token;
    while (in >> token && identifiers.size() < 4096) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long v = std::strtoull(token.c_str(), &end, 0);
        if (errno == 0 && end && *end == 0 && !token.empty() && token[0] != '-' && v <= UINT32_MAX)
            identifiers.push_back(uint32_t(v));
    }
    ChangeConfiguration(component_, &identifiers);
}

std::optional<bool> ChangeConfiguration(uint32_t component, const std::vector<uint32_t>* identifiers) {
    QRMServerConnection::ConfigChangeCallback callback;
    {
        std::lock_guard<std::mutex> guard(registryMutex());
        auto it = configRegistry().find(component);
        if (it == configRegistry().end() || !it->second.callback) return std::nullopt;
        callback = it->second.callback;
    }
    return callback(nullptr, identifiers);
}

bool QRMServerConnection::SubmitMetric(std::unique_ptr<MetricContainer> container) {
    if (!container || container->getMetric() == nullptr) return false;
    if ((container->getMetricId() >> 16) != component_) return false;
    std::string body;
    if (!container->getMetric()->SerializeToString(&body)) return false;
    std::string record;
    putLe32(record, static_cast<uint32_t>(body.size() + 4));
    putLe32(record, container->getMetricId());
    record += body;

    std::filesystem::path path = MetricRecordsPath(component_);
    std::lock_guard<std::mutex> guard(fileMutex());
    if (!tessel::paths::ensureDirectory(path.parent_path())) return false;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = writeAll(fd, record);
    ::close(fd);
    return ok;
}

bool QRMServerConnection::RegisterQueriableMetricCallbackForIdentifier(uint32_t identifier,
                                                                       QueriableCallback callback) {
    if (!callback || (identifier >> 16) != component_) return false;
    std::lock_guard<std::mutex> guard(registryMutex());
    registry()[identifier] = Registration{this, std::move(callback)};
    return true;
}

bool QueryMetric(uint32_t identifier) {
    QRMServerConnection::QueriableCallback callback;
    {
        std::lock_guard<std::mutex> guard(registryMutex());
        auto it = registry().find(identifier);
        if (it == registry().end()) return false;
        callback = it->second.callback;
    }
    // Outside the lock: the callback submits, and may stop the reporter.
    callback(identifier);
    return true;
}

std::filesystem::path MetricConfigurationPath(uint32_t component) {
    return tessel::paths::resolve("var/metrics/component-" + std::to_string(component) + ".config");
}

std::filesystem::path MetricRecordsPath(uint32_t component) {
    return tessel::paths::resolve("var/metrics/component-" + std::to_string(component) + ".records");
}

bool ParseMetricRecords(const uint8_t* data, size_t length, std::vector<MetricRecord>* out) {
    size_t pos = 0;
    while (pos < length) {
        if (length - pos < 8) return false;
        uint32_t size = getLe32(data + pos);
        if (size < 4 || size > length - pos - 4) return false;
        MetricRecord record;
        record.identifier = getLe32(data + pos + 4);
        record.payload.assign(reinterpret_cast<const char*>(data + pos + 8), size - 4);
        out->push_back(std::move(record));
        pos += 4 + size;
    }
    return true;
}

bool ReadMetricRecords(uint32_t component, std::vector<MetricRecord>* out) {
    std::filesystem::path path = MetricRecordsPath(component);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return true;
    std::ifstream in(path, std::fstream::binary);
    if (!in) return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseMetricRecords(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
}

} // namespace qrm
