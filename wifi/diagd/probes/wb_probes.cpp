#include "wifi/diagd/probes/wb_probes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "platform/chatbasics/chatbasics.h"
#include "platform/netstate/network_configuration.h"
#include "platform/netstate/preferences.h"
#include "wifi/diagd/engine/wb_descriptions.h"
#include "wifi/diagd/status/network_service_configuration.h"
#include "wifi/diagd/status/status_manager.h"
#include "wifi/diagd/status/status_manager_support.h"
#include "wifi/diagd/tools/wb_ping_log_items.h"
#include "wifi/diagd/tools/wb_task_util.h"
#include "wifi/diagd/tools/wb_text_format.h"

namespace tessel::brisance {
namespace {

// One answer handed from a queue to the thread that waits for it.
template <class T>
class Answer {
public:
    void set(T value) {
        std::lock_guard guard(lock_);
        if (value_) return;
        value_ = std::move(value);
        changed_.notify_all();
    }
    T wait() {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return value_.has_value(); });
        return std::move(*value_);
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::optional<T> value_;
};

bool isUTF8(std::string_view s) { return WBIsUTF8(s); }

std::optional<std::string> utf8(const std::string& bytes) {
    if (!isUTF8(bytes)) return std::nullopt;
    return bytes;
}

long long leadingInteger(std::string_view text) {
    std::string s(text);
    return std::strtoll(s.c_str(), nullptr, 10);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// Every whitespace character separates: runs give empty words.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || std::isspace(static_cast<unsigned char>(line[i]))) {
            out.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

prim::Ref<prim::Array> strings(const std::vector<std::string>& texts) {
    auto out = prim::Array::make();
    for (const auto& t : texts) out->append(t);
    return out;
}

std::optional<std::vector<std::string>> stringList(const prim::Ref<prim::Value>& value) {
    auto array = prim::cast<prim::Array>(value);
    if (!array) return std::nullopt;
    std::vector<std::string> out;
    for (size_t i = 0; i < array->size(); ++i)
        if (auto s = array->get<prim::String>(i)) out.push_back(s->value());
    return out;
}

} // namespace

WBConnectivitySettings WBConnectivitySettings::defaults() {
    WBConnectivitySettings s;
    s.referenceServerAddresses = ::brisance::status::WBReferenceServerAddresses();
    return s;
}

WBWiFiNetworkFacts WBReadWiFiNetworkFacts(WBDiagnosticsTestContext& context) {
    WBWiFiNetworkFacts f;
    const auto& status = context.status();
    auto wifi = status ? status->wifi() : nullptr;
    if (!wifi) return f;
    f.hasInterface = true;
    const auto ssid = wifi->ssid();
    f.joined = ssid && !ssid->bytes().empty();
    f.interfaceName = wifi->interfaceName();
    auto service = wifi->networkService();
    if (!service) return f;
    f.hasService = true;
    f.ipv4Router = service->ipv4Router();
    f.ipv6Router = service->ipv6Router();
    f.ipv4Addresses = service->ipv4Addresses();
    f.ipv6Addresses = service->ipv6Addresses();
    f.dnsServerAddresses = service->dnsServerAddresses().value_or(std::vector<std::string>{});
    f.ipv4ConfigMethod = service->ipv4ConfigMethod();
    f.ipv6ConfigMethod = service->ipv6ConfigMethod();
    f.isUsingCustomDNSSettings = service->isUsingCustomDNSSettings();
    f.isUsingCustomProxySetting = service->isUsingCustomProxySetting();
    return f;
}

WBRoundTripStatistics WBRoundTripStatisticsOf(const std::vector<double>& ms) {
    WBRoundTripStatistics s;
    double sum = 0;
    for (double v : ms) {
        if (s.max == 0 || v > s.max) s.max = v;
        if (s.min == 0 || v < s.min) s.min = v;
        sum += v;
    }
    const double n = double(ms.size());
    s.avg = sum / n; // NaN without a reply
    double squares = 0;
    for (double v : ms) squares += (v - s.avg) * (v - s.avg);
    s.stddev = std::sqrt(squares / n);
    return s;
}

WBConnectivityProbes::WBConnectivityProbes(WBConnectivitySettings settings) : settings_(std::move(settings)) {}

WBConnectivityProbes::~WBConnectivityProbes() { invalidateURLSession(); }

std::string WBConnectivityProbes::connectivityCheckURL() const { return "https://" + settings_.connectivityCheckHost; }

WBWiFiNetworkFacts WBConnectivityProbes::facts(WBDiagnosticsTestContext& context) const {
    return factsReader_ ? factsReader_(context) : WBReadWiFiNetworkFacts(context);
}

void WBConnectivityProbes::emitPingEvent(WBDiagnosticsTestContext& context, const WBPingResultRef& result) {
    auto event = WBEvent::make();
    event->setEventID(::brisance::status::kWBEventPingResult);
    event->setTimestamp(result->endedAt());
    event->setInfo(prim::dict({{"PingResult", result}}));
    context.emitPingEvent(event);
}

// ---- Ping through the system tool ----

WBPingResultRef WBConnectivityProbes::performPingWithAddressCountTimeoutWaitIntervalTrafficClassInterfaceNameDataLength(
    WBDiagnosticsTestContext& context, const std::string& address, int64_t count, double timeout, double wait,
    double interval, std::optional<int64_t> trafficClass, const std::string& interfaceName, uint64_t dataLength) {
    std::optional<std::string> className;
    if (trafficClass) className = WBDescriptionForTrafficClass(*trafficClass);
    const double startedAt = context.now();
    struct Output {
        bool ok = false;
        std::string out, command;
    };
    Answer<Output> answer;
    // A client's length past what an ICMP echo can carry stays a length the
    // tool refuses, not one that wraps when the header is added.
    const long length = long(std::min<uint64_t>(dataLength, 65535));
    pingWithAddressCountTrafficClassDataLengthInterfaceNameTimeoutWaitIntervalQueueErrorBlockCompleteBlock(
        address, long(count), className, length, interfaceName, timeout, wait * 1000, interval,
        context.taskQueue(), [&](const WBError&) { answer.set(Output{}); },
        [&](const std::string& out, const std::string&, const std::string& command) {
            answer.set(Output{true, out, command});
        });
    const Output output = answer.wait();
    if (!output.ok) return nullptr;
    auto result = WBPingResult::make();
    result->setInterfaceName(interfaceName);
    result->setAddress(address);
    result->setCount(count);
    result->setTimeout(timeout);
    result->setWait(wait);
    result->setInterval(interval);
    result->setTrafficClass(trafficClass.value_or(0));
    result->setDataLength(int64_t(dataLength));
    result->setStartedAt(startedAt);
    result->setEndedAt(context.now());
    result->setCommand(output.command);
    result->setOutput(utf8(output.out));
    parsePingOutputResult(std::string_view(output.out), result.get());
    emitPingEvent(context, result);
    return result;
}

void WBConnectivityProbes::parsePingOutputResult(const std::optional<std::string_view>& output, WBPingResult* result) {
    if (output) WBParsePingStatistics(*output, result);
}

// ---- Ping through ChatBasics ----

WBPingResultRef WBConnectivityProbes::performPingUsingChatBasicsWithAddressTimeout(WBDiagnosticsTestContext& context,
                                                                                   const std::string& address,
                                                                                   int64_t timeout,
                                                                                   const std::string& interfaceName) {
    const double startedAt = context.now();
    auto test = chatbasics::CBPingTest::initWithAddressWifi(address, true);
    if (!test) return nullptr;
    Answer<bool> answer;
    test->startWithTimeoutQueueCompletionHandler(double(timeout), context.taskQueue(),
                                                 [&](const std::shared_ptr<chatbasics::CBPingTest>&, bool success) {
                                                     answer.set(success);
                                                 });
    if (!answer.wait()) return nullptr;
    auto result = WBPingResult::make();
    result->setAddress(address);
    result->setInterfaceName(interfaceName);
    result->setCount(test->numPingsTransmitted());
    result->setTimeout(1.0);
    result->setWait(1.0);
    result->setInterval(1.0);
    result->setPacketLoss(test->packetLossRate());
    result->setAvg(test->averageRoundtripTime() * 1000);
    result->setMin(test->minRoundtripTime() * 1000);
    result->setMax(test->maxRoundtripTime() * 1000);
    result->setStddev(test->standardDeviationRoundtripTime() * 1000);
    result->setStartedAt(startedAt);
    result->setEndedAt(context.now());
    emitPingEvent(context, result);
    return result;
}

// ---- Ping through UrlLoader ----

WBPingResultRef
WBConnectivityProbes::performPlbPingWithAddressCountTimeoutTrafficClassNetworkServiceTypeDataLength(
    WBDiagnosticsTestContext& context, const std::optional<std::string>& address, int64_t count, double timeout,
    std::optional<int64_t> trafficClass, std::optional<int64_t> networkServiceType, uint64_t dataLength,
    const std::string& interfaceName) {
    if (!address || count > 2147483646 || timeout >= 2147483647.0) return nullptr;
    const double startedAt = context.now();
    std::vector<double> replies;
    for (int64_t i = 0; i < count; ++i) {
        urlloader::PingOptions options;
        options.timeoutSeconds = timeout;
        options.packetCount = 1;
        // The loader refuses what an IPv4 datagram cannot carry; so does the ping.
        options.dataLength = uint32_t(std::min<uint64_t>(dataLength, uint64_t(UINT32_MAX)));
        options.trafficClass = trafficClass;
        options.serviceType = networkServiceType;
        const auto before = std::chrono::steady_clock::now();
        const bool ok = plbPing_ ? plbPing_(*address, options, nullptr)
                                 : urlloader::PlbNetDiagnosticPingWithOptions(*address, options, nullptr);
        const auto after = std::chrono::steady_clock::now();
        if (ok) replies.push_back(std::chrono::duration<double>(after - before).count() * 1000);
    }
    const auto stats = WBRoundTripStatisticsOf(replies);
    auto result = WBPingResult::make();
    result->setInterfaceName(interfaceName);
    result->setAddress(*address);
    result->setCount(count);
    result->setTimeout(timeout);
    result->setWait(1.0);
    result->setInterval(1.0);
    result->setTrafficClass(trafficClass.value_or(0));
    result->setDataLength(int64_t(dataLength));
    result->setMin(stats.min);
    result->setAvg(stats.avg);
    result->setMax(stats.max);
    result->setStddev(stats.stddev);
    // A count of 0 divides 0 by 0: a loss that is not a number.
    result->setPacketLoss(double(count - int64_t(replies.size())) / double(count) * 100);
    result->setStartedAt(startedAt);
    result->setEndedAt(context.now());
    emitPingEvent(context, result);
    return result;
}

// ---- Traceroute and the double-NAT rule ----

std::optional<std::string> WBConnectivityProbes::performTracerouteWithAddressMaxTTLWaittimeQueries(
    WBDiagnosticsTestContext& context, const std::string& address, int64_t maxTTL, int64_t waittime, int64_t queries,
    const std::string& interfaceName) {
    Answer<std::optional<std::string>> answer;
    tracerouteWithAddressMaxTTLWaittimeQueriesInterfaceNameTimeoutQueueErrorBlockCompleteBlock(
        address, long(maxTTL), long(waittime), long(queries), interfaceName, 0, context.taskQueue(),
        [&](const WBError&) { answer.set(std::nullopt); },
        [&](const std::string& out, const std::string&) { answer.set(utf8(out)); });
    return answer.wait();
}

bool WBConnectivityProbes::detectLocalIPv4Address(std::string_view address) {
    const auto parts = split(address, '.');
    if (parts.size() < 2) return false;
    const long long first = leadingInteger(parts[0]);
    const long long second = leadingInteger(parts[1]);
    return first == 10 || (first == 172 && second == 16) || (first == 192 && second == 168);
}

bool WBConnectivityProbes::isDoubleNATWithTracerouteOutput(std::string_view output) {
    int local = 0;
    for (auto line : split(output, '\n')) {
        std::optional<std::string_view> hop;
        const auto open = line.find('(');
        const auto close = line.find(')');
        if (open != std::string_view::npos && close != std::string_view::npos) {
            // A ")" before the first "(" encloses nothing.
            if (close > open) hop = line.substr(open + 1, close - open - 1);
        } else {
            // The numeric form the wrapper asks for (-n) prints no names and
            // no parentheses: " 1  192.168.1.1  0.402 ms"; the hop is the
            // word after the hop number.
            std::vector<std::string_view> fields;
            for (auto w : words(line))
                if (!w.empty()) fields.push_back(w);
            if (fields.size() >= 2 && !fields[0].empty() &&
                fields[0].find_first_not_of("0123456789") == std::string_view::npos)
                hop = fields[1];
        }
        if (hop && detectLocalIPv4Address(*hop)) ++local;
    }
    return local > 1;
}

// ---- curl and the URL session ----

bool WBConnectivityProbes::performCurlWithAddress(WBDiagnosticsTestContext& context, const std::string& url,
                                                  const std::string& interfaceName) {
    Answer<bool> answer;
    curlWithAddressInterfaceNameTimeoutQueueErrorBlockCompleteBlock(
        url, interfaceName, 1.6, context.taskQueue(), [&](const WBError&) { answer.set(false); },
        [&](const std::string& out, const std::string&) {
            const auto text = utf8(out);
            answer.set(text && !text->empty());
        });
    return answer.wait();
}

bool WBConnectivityProbes::performLoadViaGndURLSessionWithAddressAndForceWiFiInterface(const std::string& address,
                                                                                       bool forceWiFi) {
    auto url = gnd::GndURL::URLWithString(address);
    if (!url) return false;
    gnd::GndURLRequest request;
    request.URL = url;
    request.cachePolicy = gnd::GndURLRequestCachePolicy::ReloadIgnoringLocalCacheData;
    request.timeoutInterval = 1.6;

    gnd::GndURLSessionRef session;
    {
        std::lock_guard guard(sessionLock_);
        // A kept session serves only the flag it was made with.
        if (!urlSession_ || urlSessionForcesWiFi_ != forceWiFi) {
            if (urlSession_) urlSession_->invalidateAndCancel();
            auto configuration = gnd::GndURLSessionConfiguration::ephemeralSessionConfiguration();
            configuration.requestCachePolicy = gnd::GndURLRequestCachePolicy::ReloadIgnoringLocalCacheData;
            configuration.timeoutIntervalForRequest = 1.6;
            configuration.timeoutIntervalForResource = 1.6;
            configuration.HTTPMaximumConnectionsPerHost = 1;
            configuration.allowsCellularAccess = !forceWiFi;
            urlSession_ = gnd::GndURLSession::sessionWithConfiguration(configuration);
            urlSessionForcesWiFi_ = forceWiFi;
        }
        session = urlSession_;
    }
    if (!session) return false;
    Answer<bool> answer;
    auto task = session->dataTaskWithRequestCompletionHandler(
        request, [&](const std::optional<std::vector<uint8_t>>& data,
                     const std::optional<gnd::GndHTTPURLResponse>& response, const prim::Ref<prim::Error>&) {
            answer.set(response.has_value() && data && !data->empty());
        });
    if (!task) return false;
    task->resume();
    const bool ok = answer.wait();
    session->resetWithCompletionHandler([] {});
    return ok;
}

gnd::GndURLSessionRef WBConnectivityProbes::urlSession() const {
    std::lock_guard guard(sessionLock_);
    return urlSession_;
}

void WBConnectivityProbes::invalidateURLSession() {
    std::lock_guard guard(sessionLock_);
    if (urlSession_) urlSession_->invalidateAndCancel();
    urlSession_.reset();
}

// ---- DNS ----

std::optional<std::vector<sockaddr_storage>> WBConnectivityProbes::performDNSResolution(const std::string& hostName) {
    auto host = urlloader::PlbHostCreateWithName(hostName);
    if (!host) return std::nullopt;
    if (!urlloader::PlbHostStartInfoResolution(host, urlloader::kPlbHostAddresses)) return std::nullopt;
    auto addresses = urlloader::PlbHostGetAddressing(host);
    if (!addresses || addresses->empty()) return std::nullopt;
    return addresses;
}

// ---- Network service order ----

namespace {

// The current set's IPv4 entity, made when `create`.
prim::Ref<prim::Dictionary> currentSetIPv4(prim::Dictionary& sets, const std::string& setID, bool create) {
    auto set = sets.getDict(setID);
    if (!set) return nullptr;
    if (!create) {
        auto network = set->getDict("Network");
        auto global = network ? network->getDict("Global") : nullptr;
        return global ? global->getDict("IPv4") : nullptr;
    }
    auto network = netstate::childDictionary(*set, "Network");
    auto global = netstate::childDictionary(*network, "Global");
    return netstate::childDictionary(*global, "IPv4");
}

} // namespace

std::optional<std::vector<std::string>> WBConnectivityProbes::networkServiceOrder(const std::string& file) {
    auto prefs = netstate::Preferences::create("brisanced", file);
    if (!prefs) return std::nullopt;
    const std::string setID = netstate::currentNetworkSetID(*prefs);
    auto sets = prim::cast<prim::Dictionary>(prefs->getValue("Sets"));
    if (setID.empty() || !sets) return std::nullopt;
    auto ipv4 = currentSetIPv4(*sets, setID, false);
    auto order = ipv4 ? stringList(ipv4->get("ServiceOrder")) : std::nullopt;
    if (!order || order->empty()) return std::nullopt;
    return order;
}

bool WBConnectivityProbes::setNetworkServiceOrder(const std::vector<std::string>& order, const std::string& file) {
    auto prefs = netstate::Preferences::create("brisanced", file);
    if (!prefs || !prefs->lock(true).ok()) return false;
    bool ok = false;
    const std::string setID = netstate::currentNetworkSetID(*prefs);
    auto sets = prim::cast<prim::Dictionary>(prefs->getValue("Sets"));
    if (!setID.empty() && sets) {
        auto ipv4 = currentSetIPv4(*sets, setID, true);
        if (ipv4) {
            ipv4->set("ServiceOrder", strings(order));
            ok = prefs->setValue("Sets", sets).ok() && prefs->commitChanges().ok() && prefs->applyChanges().ok();
            // Those watching the order take their turn before the caller goes on.
            if (ok) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    (void)prefs->unlock();
    return ok;
}

} // namespace tessel::brisance
