// System-tool items and the packet-trace pair.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/fullsweep/fullsweep.h"
#include "platform/netstate/preferences.h"
#include "wifi/diagd/engine/wb_log.h"
#include "wifi/diagd/engine/wb_log_item_request.h"
#include "wifi/diagd/status/engine_status_source.h"
#include "wifi/diagd/status/status_manager.h"
#include "wifi/diagd/status/status_manager_support.h"
#include "wifi/diagd/status/wifi_interface.h"
#include "wifi/diagd/tools/wb_log_collectors.h"
#include "wifi/diagd/tools/wb_log_files.h"
#include "wifi/diagd/tools/wb_systool_log_items.h"

namespace tessel::brisance {

namespace fs = std::filesystem;

namespace {

WBSystemToolLogHooks defaultHooks() {
    WBSystemToolLogHooks hooks;
    hooks.wifiInterfaceName = [](WBLogCollectionContext& context) -> std::optional<std::string> {
        auto manager = ::brisance::status::WBStatusManagerOfSource(context.statusSource());
        auto wifi = manager ? manager->wifi() : nullptr;
        if (!wifi || wifi->interfaceName().empty()) return std::nullopt;
        return wifi->interfaceName();
    };
    hooks.referenceWebHost = [] { return ::brisance::status::WBReferenceWebHostName(); };
    return hooks;
}

WBSystemToolLogHooks& hooks() {
    static WBSystemToolLogHooks h = defaultHooks();
    return h;
}

std::atomic<double> gSettleSeconds{1.5};

std::optional<std::string> interfaceName(WBLogCollectionContext& context) {
    return hooks().wifiInterfaceName ? hooks().wifiInterfaceName(context) : std::nullopt;
}

long codeOf(const WBError& error) { return error ? long(error->code()) : 0; }

std::string systemPathOf(const fs::path& path) { return WBLogSystemPath(path).string(); }

// A wrapper of the runner with the usual error and completion blocks.
using ToolRun = std::function<void(WBToolErrorBlock, WBToolCompleteBlock)>;

// Runs one tool and waits for it; its output on success, else none, with
// the failure logged as "FAILED to collect <name>, returned error <code>".
// `error`, when given, receives the error.
std::optional<std::string> runAndWait(const char* name, const ToolRun& run, WBError* error = nullptr) {
    auto done = dispatch::Semaphore::create(0);
    std::optional<std::string> output;
    WBError failure;
    bool failed = false;
    run(
        [&](const WBError& e) {
            failed = true;
            failure = e;
            WB_LOG("FAILED to collect %s, returned error %ld", name, codeOf(e));
            done->signal();
        },
        [&](const std::string& out, const std::string&) {
            output = out;
            done->signal();
        });
    done->wait();
    if (error) *error = failed ? failure : nullptr;
    return failed ? std::nullopt : output;
}

// The frame of the single-run tools: one run, its output as `file`.
WBLogItemReceiptRef collectToolOutput(const WBLogItemRequestRef& item, const char* name, const std::string& file,
                                      const ToolRun& run) {
    auto receipt = WBBeginLogReceipt(item);
    if (auto output = runAndWait(name, run)) WBWriteLogFile(item, receipt, file, *output);
    WBEndLogReceipt(receipt);
    return receipt;
}

// A wrapper of a tool with fixed arguments, and a run of it.
using PlainTool = void (*)(double, const Q&, WBToolErrorBlock, WBToolCompleteBlock);
ToolRun runOf(PlainTool tool, double timeout, const Q& queue) {
    return [tool, timeout, queue](WBToolErrorBlock e, WBToolCompleteBlock c) {
        tool(timeout, queue, std::move(e), std::move(c));
    };
}

WBLogCollector toolItem(PlainTool tool, const char* name, const char* file) {
    return [tool, name, file](WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
        return collectToolOutput(item, name, file, runOf(tool, 10, context.taskQueue()));
    };
}

// Runs a tool whose output is not kept; true when it did not fail (an
// error of code 0 counts as none).
bool toolSucceeded(const char* name, PlainTool tool, double timeout, const Q& queue) {
    WBError error;
    runAndWait(name, runOf(tool, timeout, queue), &error);
    return codeOf(error) == 0;
}

WBLogItemReceiptRef collectIpconfig(WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
    const auto interface = interfaceName(context).value_or("");
    const auto queue = context.taskQueue();
    return collectToolOutput(item, "ipconfig", "ipconfig.txt", [&](WBToolErrorBlock e, WBToolCompleteBlock c) {
        ipconfigWithInterfaceNameTimeoutQueueErrorBlockCompleteBlock(interface, 10, queue, std::move(e), std::move(c));
    });
}

WBLogItemReceiptRef collectTraceroute(WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
    const auto interface = interfaceName(context).value_or("");
    const auto host = hooks().referenceWebHost ? hooks().referenceWebHost() : std::string();
    const auto queue = context.taskQueue();
    return collectToolOutput(item, "traceroute", "traceroute.txt", [&](WBToolErrorBlock e, WBToolCompleteBlock c) {
        tracerouteWithAddressMaxTTLWaittimeQueriesInterfaceNameTimeoutQueueErrorBlockCompleteBlock(
            host, 6, 2, 1, interface, 0, queue, std::move(e), std::move(c));
    });
}

// The registry dump goes to its file as it comes; a file left by an earlier
// run into the same directory is appended to.
WBLogItemReceiptRef collectIoreg(WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
    auto receipt = WBBeginLogReceipt(item);
    const fs::path directory = WBLogOutputDirectory(item);
    std::FILE* file =
        directory.empty() ? nullptr : std::fopen((WBLogHostPath(directory) / "ioreg.txt").c_str(), "ab");
    if (!file) {
        WBEndLogReceipt(receipt);
        return receipt;
    }
    auto done = dispatch::Semaphore::create(0);
    ioregWithTimeoutQueueErrorBlockUpdateBlockCompleteBlock(
        10, context.taskQueue(),
        [&](const WBError& e) {
            WB_LOG("FAILED to collect ioreg, returned error %ld", codeOf(e));
            done->signal();
        },
        [file](const std::optional<std::string>& out, const std::optional<std::string>&) {
            if (out) std::fwrite(out->data(), 1, out->size(), file);
        },
        [&](const std::string&, const std::string&) {
            WBAddLogReceiptFile(receipt, "ioreg.txt");
            done->signal();
        });
    done->wait();
    std::fclose(file);
    WBEndLogReceipt(receipt);
    return receipt;
}

// The decorated items: each call appends one framed section; the file is
// written only when one came.
using Section = void (WBLogFiles::*)(std::string&, const Args&) const;
WBLogItemReceiptRef collectSections(WBLogCollectionContext& context, const WBLogItemRequestRef& item,
                                    Section section, const std::vector<Args>& calls, const std::string& file) {
    auto receipt = WBBeginLogReceipt(item);
    std::string output;
    for (const auto& args : calls) (context.files().*section)(output, args);
    if (!output.empty()) WBWriteLogFile(item, receipt, file, output);
    WBEndLogReceipt(receipt);
    return receipt;
}

WBLogItemReceiptRef collectNetstat(WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
    std::vector<Args> calls;
    if (auto interface = interfaceName(context))
        calls = {{"-n", "-s", "-I", *interface}, {"-n", "-I", *interface}, {"-qq", "-I", *interface}};
    calls.push_back({"-n", "-s"});
    calls.push_back({"-n"});
    return collectSections(context, item, &WBLogFiles::netstatWithOutput, calls,
                           WBLogFileName(item, "netstat.txt"));
}

WBLogItemReceiptRef collectNdp(WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
    std::vector<Args> calls = {{"-n", "-a"}, {"-n", "-p"}, {"-n", "-r"}};
    if (auto interface = interfaceName(context)) calls.push_back({"-i", *interface});
    return collectSections(context, item, &WBLogFiles::ndpWithOutput, calls, "ndp.txt");
}

// Copies `source` (a system path) as `name` of the output directory.
WBLogItemReceiptRef collectCopy(WBLogCollectionContext& context, const WBLogItemRequestRef& item,
                                const std::string& source, const std::string& name) {
    auto receipt = WBBeginLogReceipt(item);
    const fs::path directory = WBLogOutputDirectory(item);
    if (!directory.empty() && context.files().dittoSource(source, systemPathOf(directory / name), 0))
        WBAddLogReceiptFile(receipt, name);
    WBEndLogReceipt(receipt);
    return receipt;
}

// Copies `path` (a system path) into the output directory under its own
// name; true when it was copied and listed.
bool copyIntoOutput(WBLogCollectionContext& context, const WBLogItemRequestRef& item,
                    const WBLogItemReceiptRef& receipt, const std::string& path) {
    const fs::path directory = WBLogOutputDirectory(item);
    if (directory.empty()) return false;
    // A folder is copied as itself: onto an existing folder the copy would
    // take only its contents.
    const std::string name = fs::path(path).filename().string();
    std::error_code ec;
    const bool folder = fs::is_directory(WBLogHostPath(path), ec);
    if (!context.files().dittoSource(path, systemPathOf(folder ? directory / name : directory), 0)) return false;
    WBAddLogReceiptFile(receipt, name);
    return true;
}

WBLogItemReceiptRef collectConfigd(WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
    auto receipt = WBBeginLogReceipt(item);
    // The snapshot's receipt lists its copies even when there are none.
    receipt->setRelativeURLs(prim::Array::make());
    if (toolSucceeded("configd", scutilWithTimeoutQueueErrorBlockCompleteBlock, 10, context.taskQueue())) {
        for (const char* file : {"/var/tmp/configd-store.plist", "/var/tmp/configd-reachability"})
            copyIntoOutput(context, item, receipt, file);
    }
    WBEndLogReceipt(receipt);
    return receipt;
}

WBLogItemReceiptRef collectSpindump(WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
    auto receipt = WBBeginLogReceipt(item);
    if (toolSucceeded("spindump", spindumpWithTimeoutQueueErrorBlockCompleteBlock, 60, context.taskQueue())) {
        const auto reports =
            context.files().mostRecentInDirectories({"/tmp"}, std::string("spindump"), std::nullopt, std::nullopt,
                                                    std::nullopt, 300);
        if (!reports.empty()) {
            copyIntoOutput(context, item, receipt, reports.front());
            std::error_code ec;
            fs::remove(WBLogHostPath(reports.front()), ec);
        }
    }
    WBEndLogReceipt(receipt);
    return receipt;
}

// Runs on the calling queue: the library blocks until its capture is done.
WBLogItemReceiptRef collectFullsweep(WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
    auto receipt = WBBeginLogReceipt(item);
    long error = 0;
    const auto path = fullsweep::Libfullsweep::fullsweepWithMetadataWithError(
        {{"disableUIFeedback", true}, {"shouldDisplayLegalDisclaimer", false}, {"shouldDisplayTarBall", false}},
        &error);
    if (path) {
        copyIntoOutput(context, item, receipt, *path);
        std::error_code ec;
        fs::remove_all(WBLogHostPath(*path), ec);
    } else {
        WB_LOG("FAILED to collect fullsweep, returned error %ld", error);
    }
    WBEndLogReceipt(receipt);
    return receipt;
}

std::string uuidText(const WBLogItemRequestRef& item) {
    auto uuid = item ? item->uuid() : nullptr;
    return uuid ? uuid->string() : std::string();
}

// Starts the packet trace and returns once it runs; the trace outlives the
// item, registered in the task map under the item's UUID until it ends.
WBLogItemReceiptRef collectTCPDumpPre(WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
    auto receipt = WBBeginLogReceipt(item);
    const std::string name = interfaceName(context).value_or("(null)") + "_tcpdump.pcap";
    const fs::path directory = WBLogOutputDirectory(item);
    const std::string path = directory.empty() ? std::string() : systemPathOf(directory / name);
    const std::string key = uuidText(item);
    auto started = dispatch::Semaphore::create(0);
    WBLogCollectionContext* owner = &context;
    const auto lifetime = context.lifetime();
    const std::weak_ptr<const void> alive = lifetime;
    tcpdumpWithInterfaceNameOutputPathTimeoutQueueStartBlockEndBlock(
        interfaceName(context).value_or(""), path, 60, context.taskQueue(),
        [&, key](const WBError& error, const WBTaskPtr& task) {
            // A trace that failed to launch comes with its task but never
            // ends: only a running one is registered.
            if (task && !error)
                owner->setTask(key, task);
            else
                owner->removeTask(key);
            WBAddLogReceiptFile(receipt, name);
            started->signal();
        },
        [owner, key, alive, bounded = bool(lifetime)](const WBError&, const WBTaskPtr& task, const std::string&,
                                                      const std::string&) {
            // The trace may end after the log manager has gone (its
            // teardown kills the tools it still holds).
            const auto keep = alive.lock();
            if (bounded && !keep) return;
            // Only this run's entry: the key is this item's alone.
            if (task && owner->task(key) == task) owner->removeTask(key);
        });
    started->wait();
    std::this_thread::sleep_for(std::chrono::duration<double>(gSettleSeconds.load()));
    WBEndLogReceipt(receipt);
    return receipt;
}

WBLogItemReceiptRef collectTCPDumpPost(WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
    auto receipt = WBBeginLogReceipt(item);
    if (auto key = WBLogConfigText(item, kWBLogUUIDKey)) {
        // The UUID may come in either case; the map holds the upper-case form.
        auto uuid = prim::UUID::parse(*key);
        if (auto task = context.task(uuid ? uuid->string() : *key)) task->sendSignal(SIGKILL);
    }
    WBEndLogReceipt(receipt);
    return receipt;
}

} // namespace

WBSystemToolLogHooks& WBSystemToolLogHooksForTesting() { return hooks(); }
void WBResetSystemToolLogHooks() { hooks() = defaultHooks(); }
void WBSetPacketTraceSettleTimeForTesting(double seconds) { gSettleSeconds = seconds; }

void WBAddSystemToolLogCollectors(WBLogCollectorTable& table) {
    table[1] = collectSpindump;
    table[3] = collectNetstat;
    table[4] = [](WBLogCollectionContext& c, const WBLogItemRequestRef& i) {
        return collectSections(c, i, &WBLogFiles::arpWithOutput, {{"-n", "-a"}}, "arp.txt");
    };
    table[6] = collectNdp;
    table[7] = [](WBLogCollectionContext& c, const WBLogItemRequestRef& i) {
        return collectSections(c, i, &WBLogFiles::ifconfigWithOutput, {{"-a", "-L", "-b", "-m", "-r", "-v"}},
                               "ifconfig.txt");
    };
    table[8] = collectIpconfig;
    table[9] = collectTraceroute;
    table[10] = collectIoreg;
    table[11] = toolItem(kextstatWithTimeoutQueueErrorBlockCompleteBlock, "kextstat", "kextstat.txt");
    table[12] = toolItem(strataupListWithTimeoutQueueErrorBlockCompleteBlock, "strataup", "strataup_list.txt");
    table[13] = [](WBLogCollectionContext& c, const WBLogItemRequestRef& i) {
        return collectCopy(c, i, "/etc/hosts", "hosts");
    };
    table[14] = collectFullsweep;
    table[15] = toolItem(pmsetEverythingWithTimeoutQueueErrorBlockCompleteBlock, "pmset", "pmset_everything.txt");
    table[16] = collectConfigd;
    table[17] = toolItem(topWithTimeoutQueueErrorBlockCompleteBlock, "top", "top.txt");
    table[18] = toolItem(swversWithTimeoutQueueErrorBlockCompleteBlock, "sw_vers", "sw_vers.txt");
    table[24] = collectTCPDumpPre;
    table[25] = collectTCPDumpPost;
    // The network configuration store's preferences folder is where the
    // store's preferences keep their files on this system.
    table[27] = [](WBLogCollectionContext& c, const WBLogItemRequestRef& i) {
        return collectCopy(c, i, systemPathOf(netstate::preferencesDirectory()), "NetStateStore");
    };
}

} // namespace tessel::brisance
