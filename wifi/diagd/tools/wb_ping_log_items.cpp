// The ping items: the same ladder of targets (loopback, router, DNS server,
// reference server, one ping per traffic class, a ten-ping run) through the
// ping tool, the URL loader's diagnostic ping or the messaging utilities'
// ping test, each ping's result also handed on as a ping-result event.
#include "wifi/diagd/tools/wb_ping_log_items.h"

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/chatbasics/chatbasics.h"
#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"
#include "platform/urlloader/urlloader.h"
#include "wifi/diagd/engine/wb_descriptions.h"
#include "wifi/diagd/engine/wb_log.h"
#include "wifi/diagd/engine/wb_model.h"
#include "wifi/diagd/status/engine_status_source.h"
#include "wifi/diagd/status/network_service_configuration.h"
#include "wifi/diagd/status/status_manager.h"
#include "wifi/diagd/status/status_manager_support.h"
#include "wifi/diagd/tools/wb_log_collectors.h"
#include "wifi/diagd/tools/wb_status_log_items.h"
#include "wifi/diagd/tools/wb_status_report_texts.h"
#include "wifi/diagd/tools/wb_text_format.h"

namespace tessel::brisance {

namespace {

using ::brisance::status::WBWiFiInterface;

constexpr int64_t kPingResultEventID = 34;

// Looks the interface up anew on each call, so a result filled in after a ping names the interface
// current at that moment.
std::optional<std::string> currentInterfaceName(WBLogCollectionContext& context) {
    auto wifi = WBLogWiFiInterface(context);
    if (!wifi) return std::nullopt;
    return wifi->interfaceName();
}

void post(WBLogCollectionContext& context, const WBPingResultRef& result) {
    // A ping without a result posts no event, so listeners hear only of pings that produced one.
    if (result) context.postPingEvent(WBPingResultEvent(result));
}

// A decimal number at the start of `text`, as the platform's text reads
// one: what follows it is ignored, and no number reads 0.
double leadingNumber(std::string_view text) {
    // strtod needs a terminated string, which a view into a longer text doesn't have, hence the
    // copy.
    const std::string s(text);
    return std::strtod(s.c_str(), nullptr);
}

// Every single whitespace character ends a word, so "a  b" gives "a", "" and "b", and an empty
// line gives one empty word. Callers that use fixed positions depend on this counting. The views
// point into `line`.
std::vector<std::string_view> splitWords(std::string_view line) {
    std::vector<std::string_view> words;
    size_t start = 0;
    // Running one step past the end lets the last word be stored by the same branch as the others.
    for (size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || std::isspace(static_cast<unsigned char>(line[i]))) {
            words.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    return words;
}

// One answer is enough: 50% loss is a PASS, 100% a FAIL. No result is a FAIL, while a result with
// no loss figure is read as 0% lost.
const char* verdict(const WBPingResultRef& result) {
    return result && result->packetLoss().value_or(0) < 100 ? "PASS" : "FAIL";
}

// A missing result or figure reads as 0, so a failed ping typically shows up as "FAIL -- 0.00 ms".
double minimum(const WBPingResultRef& result) { return result ? result->min().value_or(0) : 0; }

std::string textOr(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

// The wait of a ping that ends on the task queue: its completion hands over
// the result (or none), the caller waits for it and posts its event.
class PingAnswer {
public:
    static std::shared_ptr<PingAnswer> make() {
        // Starts at zero, so wait() blocks until deliver() signals, and returns at once if the
        // delivery came first.
        auto done = dispatch::Semaphore::create(0);
        return done ? std::make_shared<PingAnswer>(std::move(done)) : nullptr;
    }
    explicit PingAnswer(dispatch::SemaphorePtr done) : done_(std::move(done)) {}
    // The result is stored before the signal, so the waiter finds it in place. The lock is
    // released first, so a woken waiter needn't block on it.
    void deliver(WBPingResultRef result) {
        {
            std::lock_guard guard(lock_);
            result_ = std::move(result);
        }
        done_->signal();
    }
    // There is no time limit here: each way a ping can end has to call deliver(), with null for a
    // failure, or the collector hangs. The event is posted from the waiting thread, not from the
    // completion.
    WBPingResultRef wait(WBLogCollectionContext& context) {
        done_->wait();
        std::lock_guard guard(lock_);
        post(context, result_);
        return result_;
    }

private:
    dispatch::SemaphorePtr done_;
    std::mutex lock_;
    WBPingResultRef result_;
};

// ---- The collectors ----

struct TrafficClass {
    const char* label;
    int64_t value;
};
// In the order the QoS section pings them.
constexpr TrafficClass kTrafficClasses[] = {{"BE", 0},   {"BK_SYS", 100}, {"BK", 200}, {"RD", 300}, {"OAM", 600},
                                            {"AV", 400}, {"RV", 500},     {"VI", 700}, {"VO", 800}, {"CTL", 900}};

// One way of pinging: its single pings (with the data length the tool way
// gives each target), its QoS pings (none: no QoS section), its ten-ping run.
struct PingWay {
    const char* fileName;
    std::function<WBPingResultRef(const std::optional<std::string>& address, int64_t dataLength)> single;
    std::function<WBPingResultRef(const std::optional<std::string>& address, int64_t trafficClass, int64_t dataLength)>
        qos;
    std::function<WBPingResultRef(const std::optional<std::string>& address)> performance;
};

std::string sectionHead(const std::string& title) { return kWBReportSeparator + title + "\n" + kWBReportSeparator; }

// The IPv6 router is used only when there is no IPv4 one. Without an interface or a network
// service there is none.
std::optional<std::string> router(const std::shared_ptr<WBWiFiInterface>& wifi) {
    auto service = wifi ? wifi->networkService() : nullptr;
    if (!service) return std::nullopt;
    if (auto v4 = service->ipv4Router()) return v4;
    return service->ipv6Router();
}

std::optional<std::string> dnsServer(const std::shared_ptr<WBWiFiInterface>& wifi) {
    auto service = wifi ? wifi->networkService() : nullptr;
    auto servers = service ? service->dnsServerAddresses() : std::nullopt;
    if (!servers || servers->empty()) return std::nullopt;
    // Only the first configured server is pinged.
    return servers->front();
}

// Runs the sections one after the other, each ping blocking until it ends, and writes the report
// once at the end. `result` is reused for every ping, so its line must be formatted before the
// next ping starts.
WBLogItemReceiptRef collectPings(WBLogCollectionContext& context, const WBLogItemRequestRef& item, const PingWay& way) {
    auto receipt = WBBeginLogReceipt(item);
    auto wifi = WBLogWiFiInterface(context);
    std::string report;

    std::string text;
    // Wi-Fi being off only adds this notice; the pings still run.
    if (!wifi || !wifi->powerOn()) text += "!!! Wi-Fi is OFF\n\n";
    text += sectionHead("Ping localhost (loopback)");
    auto result = way.single("localhost", 10);
    text += WBTextFormat("%s -- %.2f ms\n\n", verdict(result), minimum(result));
    report += text;

    const auto lan = router(wifi);
    // Without a router this section is left out entirely, whereas the QoS and performance sections
    // still appear, headed "(null)", and pass the empty address on to the ping.
    if (lan) {
        text = sectionHead("Ping LAN (" + *lan + ")");
        result = way.single(lan, 11);
        text += WBTextFormat("%s -- %.2f ms\n\n", verdict(result), minimum(result));
        report += text;
    }

    text = sectionHead("Ping WAN");
    const auto dns = dnsServer(wifi);
    result = way.single(dns, 12);
    text += WBTextFormat("%s -- %s -- %.2f ms\n", textOr(dns).c_str(), verdict(result), minimum(result));
    // Kept in a variable because the choice is random: a second call for the report line could
    // name a server other than the one pinged.
    const std::string reference = ::brisance::status::WBRandomReferenceServerAddress();
    result = way.single(reference, 13);
    text += WBTextFormat("%s -- %s -- %.2f ms\n\n", reference.c_str(), verdict(result), minimum(result));
    report += text;

    // An empty function means this way has no traffic classes, and the section is skipped.
    if (way.qos) {
        text = sectionHead("Ping QOS (" + textOr(lan) + ")");
        int64_t dataLength = 14;
        for (const auto& tc : kTrafficClasses) {
            result = way.qos(lan, tc.value, dataLength++);
            text += WBTextFormat("%s -- %s -- %.2f ms\n", tc.label, verdict(result), minimum(result));
        }
        text += "\n";
        report += text;
    }

    text = sectionHead("Ping Performance (" + textOr(lan) + ")");
    result = way.performance(lan);
    // Calls the given getter on the last result and reads 0 when there is no result or the figure
    // is unset. The getters differ in number type, so each use casts to what its format expects.
    const auto value = [&](auto get) { return result ? (result.get()->*get)().value_or(0) : 0; };
    text += WBTextFormat("count=%ld\n", long(value(&WBPingResult::count)));
    text += WBTextFormat("min=%.2f ms\n", double(value(&WBPingResult::min)));
    text += WBTextFormat("max=%.2f ms\n", double(value(&WBPingResult::max)));
    text += WBTextFormat("avg=%.2f ms\n", double(value(&WBPingResult::avg)));
    text += WBTextFormat("stddev=%.2f ms\n", double(value(&WBPingResult::stddev)));
    text += WBTextFormat("loss=%.2f%%\n", double(value(&WBPingResult::packetLoss)));
    report += text;

    // A failed write is only logged. The receipt is still ended and returned.
    if (!WBWriteLogFile(item, receipt, way.fileName, report)) WB_LOG("FAILED to write %s", way.fileName);
    WBEndLogReceipt(receipt);
    return receipt;
}

WBLogItemReceiptRef collectToolPing(WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
    // Read once, so the whole ladder is asked to use the same interface even if the current one
    // changes midway. With no interface the name is empty.
    const std::string interfaceName = currentInterfaceName(context).value_or("");
    PingWay way;
    way.fileName = "ping.txt";
    // The functions capture the context and the name by reference. That holds because collectPings
    // calls them before it returns and doesn't keep them.
    way.single = [&](const std::optional<std::string>& address, int64_t dataLength) {
        // One ping with timeout 2, wait 2 and interval 0.1. The empty traffic class means no class
        // name is passed to the tool, unlike the explicit class 0 of the ten-ping run.
        return WBPingWithAddress(context, address, 1, 2, 2, 0.1, std::nullopt, interfaceName, dataLength);
    };
    way.qos = [&](const std::optional<std::string>& address, int64_t trafficClass, int64_t dataLength) {
        return WBPingWithAddress(context, address, 1, 2, 2, 0.1, trafficClass, interfaceName, dataLength);
    };
    way.performance = [&](const std::optional<std::string>& address) {
        // Ten pings need a longer overall timeout, 21 instead of 2; the wait and interval stay as
        // for a single ping.
        return WBPingWithAddress(context, address, 10, 21, 2, 0.1, 0, interfaceName, 24);
    };
    return collectPings(context, item, way);
}

WBLogItemReceiptRef collectUrlLoaderPing(WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
    PingWay way;
    way.fileName = "ping-UrlLoader.txt";
    // The data length is dropped, as WBPingUsingUrlLoader takes none.
    way.single = [&](const std::optional<std::string>& address, int64_t) {
        return WBPingUsingUrlLoader(context, address, 1, 1, std::nullopt, std::nullopt);
    };
    way.qos = [&](const std::optional<std::string>& address, int64_t trafficClass, int64_t) {
        return WBPingUsingUrlLoader(context, address, 1, 1, trafficClass, std::nullopt);
    };
    way.performance = [&](const std::optional<std::string>& address) {
        return WBPingUsingUrlLoader(context, address, 10, 1, 0, std::nullopt);
    };
    return collectPings(context, item, way);
}

// The last argument of these pings is a timeout, not a count: 1 for a single ping and 10 for the
// performance run. How many pings were sent is read back from the test. `qos` is left empty, so
// this report has no QoS section.
WBLogItemReceiptRef collectChatBasicsPing(WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
    PingWay way;
    way.fileName = "ping-ChatBasics.txt";
    way.single = [&](const std::optional<std::string>& address, int64_t) {
        return WBPingUsingChatBasics(context, address, 1);
    };
    way.performance = [&](const std::optional<std::string>& address) {
        return WBPingUsingChatBasics(context, address, 10);
    };
    return collectPings(context, item, way);
}

} // namespace

// Goes through the output line by line and sets just the figures it finds, leaving the rest of the
// result alone. If several lines match, the last one wins. Null or text that isn't UTF-8 changes
// nothing.
void WBParsePingStatistics(std::string_view output, WBPingResult* result) {
    if (!result || !WBIsUTF8(output)) return;
    std::string_view rest = output;
    while (true) {
        const size_t end = rest.find('\n');
        // On the last line `end` is npos, and substr then takes all that remains.
        const auto words = splitWords(rest.substr(0, end));
        bool loss = false, roundTrip = false;
        for (const auto& w : words) {
            loss = loss || w == "loss";
            roundTrip = roundTrip || w == "round-trip";
        }
        // In "10 packets transmitted, 9 packets received, 10.0% packet loss" the words are counted
        // from 0, so word 6 is "10.0%". Its last character is cut off and 10 is stored.
        if (loss) {
            // "N packets transmitted, M packets received, X% packet loss"
            if (words.size() > 6 && !words[6].empty())
                result->setPacketLoss(leadingNumber(words[6].substr(0, words[6].size() - 1)));
        } else if (roundTrip && words.size() > 3) {
            // "round-trip min/avg/max/stddev = a/b/c/d ms"
            std::vector<std::string_view> parts;
            // Word 3 follows "round-trip", the list of names and "=". For "1.1/2.2/3.3/0.4" the
            // loop yields four parts.
            std::string_view figures = words[3];
            while (true) {
                const size_t slash = figures.find('/');
                parts.push_back(figures.substr(0, slash));
                if (slash == std::string_view::npos) break;
                figures.remove_prefix(slash + 1);
            }
            // With fewer than four parts none of the figures is set. The average comes before the
            // maximum in this order.
            if (parts.size() >= 4) {
                result->setMin(leadingNumber(parts[0]));
                result->setAvg(leadingNumber(parts[1]));
                result->setMax(leadingNumber(parts[2]));
                result->setStddev(leadingNumber(parts[3]));
            }
        }
        // Must come before the next step: npos + 1 wraps to 0, so nothing would be removed and the
        // loop would never end.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
}

// Adds the raw text to what the statistics parser sets. For text that isn't UTF-8 neither is
// stored.
void WBParsePingOutput(std::string_view output, const WBPingResultRef& result) {
    if (!result || !WBIsUTF8(output)) return;
    WBParsePingStatistics(output, result.get());
    result->setOutput(std::string(output));
}

// `samplesMs` holds the answered pings only, `count` all that were sent. Samples 10, 20 and 30
// with a count of 4 give an average of 20, a deviation of sqrt(200 / 3), about 8.16, and a loss of
// 100 * (4 - 3) / 4 = 25%.
WBPingStatistics WBPingStatisticsOfSamples(const std::vector<double>& samplesMs, int64_t count) {
    WBPingStatistics s;
    double sum = 0;
    for (double v : samplesMs) {
        if (s.max == 0 || v > s.max) s.max = v;
        if (s.min == 0 || v < s.min) s.min = v;
        sum += v;
    }
    // Without samples the average and deviation would divide by zero, so they keep their initial
    // values.
    if (!samplesMs.empty()) {
        s.avg = sum / double(samplesMs.size());
        double squares = 0;
        for (double v : samplesMs) squares += (v - s.avg) * (v - s.avg);
        // Divides by the number of samples, not by one less, so a single sample gives a deviation
        // of 0.
        s.stddev = std::sqrt(squares / double(samplesMs.size()));
    }
    // The size is made signed before the subtraction, and a count of 0 or less leaves the loss at
    // its initial value.
    if (count > 0) s.packetLoss = 100.0 * double(count - int64_t(samplesMs.size())) / double(count);
    return s;
}

WBEventRef WBPingResultEvent(const WBPingResultRef& result) {
    auto event = WBEvent::make();
    event->setEventID(kPingResultEventID);
    // The event carries the time the ping ended, not the time it was posted.
    event->setTimestamp(result ? result->endedAt() : std::nullopt);
    auto info = prim::Dictionary::make();
    info->set("PingResult", result);
    event->setInfo(info);
    return event;
}

// Starts the tool and blocks until one of its two blocks delivers. An error gives null and no
// event. A missing address is passed on as an empty text rather than refused here.
WBPingResultRef WBPingWithAddress(WBLogCollectionContext& context, const std::optional<std::string>& address,
                                  int64_t count, double timeout, double wait, double interval,
                                  std::optional<int64_t> trafficClass, const std::string& interfaceName,
                                  int64_t dataLength) {
    auto answer = PingAnswer::make();
    if (!answer) return nullptr;
    std::optional<std::string> className;
    // No class means no name for the tool, though the result below then records class 0.
    if (trafficClass) className = WBDescriptionForTrafficClass(*trafficClass);
    const double startedAt = WBLogNow();
    // The blocks hold the answer: the waiter may return while one is still
    // handing it over.
    pingWithAddressCountTrafficClassDataLengthInterfaceNameTimeoutWaitIntervalQueueErrorBlockCompleteBlock(
        address.value_or(""), long(count), className, long(dataLength), interfaceName, timeout, wait * 1000, interval,
        context.taskQueue(), [answer](const WBError&) { answer->deliver(nullptr); },
        [&, answer](const std::string& out, const std::string&, const std::string& commandLine) {
            // The surrounding block uses the caller's locals by reference, which works because
            // this function is still waiting while the result is filled in.
            auto r = WBPingResult::make();
            r->setInterfaceName(currentInterfaceName(context));
            r->setAddress(address);
            r->setCount(count);
            r->setTimeout(timeout);
            r->setWait(wait);
            r->setInterval(interval);
            r->setTrafficClass(trafficClass.value_or(0));
            r->setDataLength(dataLength);
            r->setStartedAt(startedAt);
            r->setEndedAt(WBLogNow());
            r->setCommand(commandLine);
            // Set here as well because WBParsePingOutput returns without storing anything when the
            // text isn't UTF-8.
            r->setOutput(out);
            WBParsePingOutput(out, r);
            // Has to stay the last step: once the result is delivered the waiter may return, and
            // the locals captured by reference are gone.
            answer->deliver(r);
        });
    return answer->wait(context);
}

// Pings on the calling thread, so it needs no PingAnswer and posts its own event. If every ping
// goes unanswered there is still a result, with 100% loss, and it is posted like any other.
WBPingResultRef WBPingUsingUrlLoader(WBLogCollectionContext& context, const std::optional<std::string>& address,
                                     int64_t count, int64_t timeout, std::optional<int64_t> trafficClass,
                                     std::optional<int64_t> networkServiceType) {
    constexpr int64_t kLargest = 2147483646;
    // Refused arguments return null without an event. A count of at least 1 also means the loss
    // can always be computed.
    if (!address || count > kLargest || timeout > kLargest || count < 1) return nullptr;
    const double startedAt = WBLogNow();
    std::vector<double> samples;
    for (int64_t i = 0; i < count; ++i) {
        urlloader::PingOptions options;
        options.timeoutSeconds = double(timeout);
        // One packet per call, repeated `count` times, since each call is timed as a whole to get
        // one sample.
        options.packetCount = 1;
        options.trafficClass = trafficClass;
        options.serviceType = networkServiceType;
        // A steady clock can't jump when the system time is changed, so the difference is never
        // negative.
        const auto before = std::chrono::steady_clock::now();
        const bool answered = urlloader::PlbNetDiagnosticPingWithOptions(*address, options, nullptr);
        const auto after = std::chrono::steady_clock::now();
        // An unanswered ping leaves no sample. It shows up as loss, because the statistics compare
        // the samples with `count`.
        if (answered) samples.push_back(std::chrono::duration<double, std::milli>(after - before).count());
    }
    const auto stats = WBPingStatisticsOfSamples(samples, count);
    auto result = WBPingResult::make();
    result->setInterfaceName(currentInterfaceName(context));
    result->setAddress(address);
    result->setCount(count);
    result->setMin(stats.min);
    result->setAvg(stats.avg);
    result->setMax(stats.max);
    result->setStddev(stats.stddev);
    result->setPacketLoss(stats.packetLoss);
    result->setStartedAt(startedAt);
    result->setEndedAt(WBLogNow());
    post(context, result);
    return result;
}

WBPingResultRef WBPingUsingChatBasics(WBLogCollectionContext& context, const std::optional<std::string>& address,
                                      int64_t timeout) {
    auto answer = PingAnswer::make();
    if (!answer) return nullptr;
    // Held in a local until the wait below is over, so this reference to the test lasts through
    // the completion.
    auto test = chatbasics::CBPingTest::initWithAddressWifi(address.value_or(""), true);
    if (!test) return nullptr;
    const double startedAt = WBLogNow();
    test->startWithTimeoutQueueCompletionHandler(
        double(timeout), context.taskQueue(),
        [&, answer](const std::shared_ptr<chatbasics::CBPingTest>& t, bool success) {
            // An unsuccessful test delivers null, which still wakes the waiter and ends as a FAIL
            // line without an event.
            if (!success || !t) return answer->deliver(nullptr);
            auto r = WBPingResult::make();
            r->setAddress(address);
            r->setInterfaceName(currentInterfaceName(context));
            r->setCount(t->numPingsTransmitted());
            r->setPacketLoss(t->packetLossRate());
            // The times are scaled by 1000 to match the milliseconds the report prints: 0.0123
            // becomes 12.3.
            r->setAvg(t->averageRoundtripTime() * 1000);
            r->setMin(t->minRoundtripTime() * 1000);
            r->setMax(t->maxRoundtripTime() * 1000);
            r->setStddev(t->standardDeviationRoundtripTime() * 1000);
            r->setStartedAt(startedAt);
            r->setEndedAt(WBLogNow());
            answer->deliver(r);
        });
    return answer->wait(context);
}

// Entry 2 writes ping.txt, 42 ping-ChatBasics.txt and 43 ping-UrlLoader.txt.
void WBAddPingLogCollectors(WBLogCollectorTable& table) {
    table[2] = collectToolPing;
    table[42] = collectChatBasicsPing;
    table[43] = collectUrlLoaderPing;
}

} // namespace tessel::brisance
