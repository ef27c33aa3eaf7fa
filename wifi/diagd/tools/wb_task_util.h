// The system tool runner: starts a tool by path with arguments, hands its
// standard output and standard error back as they arrive (through
// pseudo-terminals, so that tools line-buffer as on a console), enforces a
// run-time limit and reports the exit; and the wrappers that run each
// system tool the daemon reads with its fixed arguments.
//
// Errors in kWBErrorDomain: 1 missing or non-executable tool (or a wrapper
// called without a required argument), 2 no private queue or read source,
// 3 killed at the run-time limit, 7 the launch failed. A tool that exits
// with a status other than 0 gives an error in kWBPosixErrorDomain with the
// status as its code.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_task.h"
#include "platform/primlib/error.h"

namespace tessel::brisance {

inline constexpr const char* kWBPosixErrorDomain = "com.corvex.posix";

enum WBTaskErrorCode : int64_t {
    kWBTaskErrorNoTool = 1,
    kWBTaskErrorNoQueue = 2,
    kWBTaskErrorTimedOut = 3,
    kWBTaskErrorLaunch = 7,
};

using WBTaskPtr = std::shared_ptr<gnd::GndTask>;
using WBError = prim::Ref<prim::Error>;
// Output chunks and collected output are bytes held in strings.
using WBTaskStartBlock = std::function<void(const WBTaskPtr&, const WBError&)>;
using WBTaskUpdateBlock =
    std::function<void(const WBTaskPtr&, const std::optional<std::string>& out, const std::optional<std::string>& err)>;
using WBTaskEndBlock =
    std::function<void(const WBTaskPtr&, const WBError&, const std::string& out, const std::string& err)>;
using WBTaskErrorBlock = std::function<void(const WBTaskPtr&, const WBError&)>;
using WBTaskCompleteBlock = std::function<void(const WBTaskPtr&, const std::string& out, const std::string& err)>;

// Wrapper block shapes.
using WBToolErrorBlock = std::function<void(const WBError&)>;
using WBToolCompleteBlock = std::function<void(const std::string& out, const std::string& err)>;
using WBPingCompleteBlock =
    std::function<void(const std::string& out, const std::string& err, const std::string& commandLine)>;
using WBToolUpdateBlock =
    std::function<void(const std::optional<std::string>& out, const std::optional<std::string>& err)>;
using WBCaptureStartBlock = std::function<void(const WBError&, const WBTaskPtr&)>;
using WBCaptureEndBlock =
    std::function<void(const WBError&, const WBTaskPtr&, const std::string& out, const std::string& err)>;

WBError WBTaskError(int64_t code, const std::string& message);

// True when `launchPath` names an executable file (below the system root).
bool checkLaunchPath(const std::string& launchPath);

// Runs the tool on `queue`, which the run holds until the tool exits (pass
// a concurrent queue). `timeout` is in seconds, 0 for none. A run that
// launches calls the start block once, update blocks in arrival order and
// the end block once, all on a private serial queue; a run that fails
// before or during the launch calls only the start block, with the error.
void runTaskWithLaunchPathArgumentsTimeoutQueueStartBlockUpdateBlockEndBlock(
    const std::string& launchPath, const std::optional<std::vector<std::string>>& arguments, double timeout,
    const dispatch::QueuePtr& queue, WBTaskStartBlock startBlock, WBTaskUpdateBlock updateBlock,
    WBTaskEndBlock endBlock);

// The same run with one error block in place of start and end; the
// complete block gets the output of a run that exited with status 0.
void runTaskWithLaunchPathArgumentsTimeoutQueueErrorBlockUpdateBlockCompleteBlock(
    const std::string& launchPath, const std::optional<std::vector<std::string>>& arguments, double timeout,
    const dispatch::QueuePtr& queue, WBTaskErrorBlock errorBlock, WBTaskUpdateBlock updateBlock,
    WBTaskCompleteBlock completeBlock);

// Where the Wi-Fi command-line test tool lives.
inline constexpr const char* kWBWiFiTestToolPath = "/usr/local/bin/wifitesttool";

using Q = dispatch::QueuePtr;
using Args = std::vector<std::string>;

void dittoWithSourceDestinationTimeoutQueueErrorBlockCompleteBlock(const std::string& source,
                                                                   const std::string& destination, double timeout,
                                                                   const Q& queue, WBToolErrorBlock errorBlock,
                                                                   WBToolCompleteBlock completeBlock);
void tarWithSourceDestinationTimeoutQueueErrorBlockCompleteBlock(const std::string& source,
                                                                 const std::string& destination, double timeout,
                                                                 const Q& queue, WBToolErrorBlock errorBlock,
                                                                 WBToolCompleteBlock completeBlock);
void untarWithSourceDestinationTimeoutQueueErrorBlockCompleteBlock(const std::string& source,
                                                                   const std::string& destination, double timeout,
                                                                   const Q& queue, WBToolErrorBlock errorBlock,
                                                                   WBToolCompleteBlock completeBlock);
void spindumpWithTimeoutQueueErrorBlockCompleteBlock(double timeout, const Q& queue, WBToolErrorBlock errorBlock,
                                                     WBToolCompleteBlock completeBlock);
void fullSystemProfilerWithTimeoutQueueErrorBlockCompleteBlock(double timeout, const Q& queue,
                                                               WBToolErrorBlock errorBlock,
                                                               WBToolCompleteBlock completeBlock);
void miniSystemProfilerWithTimeoutQueueErrorBlockCompleteBlock(double timeout, const Q& queue,
                                                               WBToolErrorBlock errorBlock,
                                                               WBToolCompleteBlock completeBlock);
void pingWithTimeoutArgumentsQueueErrorBlockCompleteBlock(double timeout, const Args& arguments, const Q& queue,
                                                          WBToolErrorBlock errorBlock,
                                                          WBPingCompleteBlock completeBlock);
// `wait` is in milliseconds, already converted by the caller; it is passed
// cut to a whole number.
void pingWithAddressCountTrafficClassDataLengthInterfaceNameTimeoutWaitIntervalQueueErrorBlockCompleteBlock(
    const std::string& address, long count, const std::optional<std::string>& trafficClass, long dataLength,
    const std::string& interfaceName, double timeout, double wait, double interval, const Q& queue,
    WBToolErrorBlock errorBlock, WBPingCompleteBlock completeBlock);
void curlWithAddressInterfaceNameTimeoutQueueErrorBlockCompleteBlock(const std::string& address,
                                                                     const std::string& interfaceName, double timeout,
                                                                     const Q& queue, WBToolErrorBlock errorBlock,
                                                                     WBToolCompleteBlock completeBlock);
void tracerouteWithAddressMaxTTLWaittimeQueriesInterfaceNameTimeoutQueueErrorBlockCompleteBlock(
    const std::string& address, long maxTTL, long waittime, long queries, const std::string& interfaceName,
    double timeout, const Q& queue, WBToolErrorBlock errorBlock, WBToolCompleteBlock completeBlock);
void swversWithTimeoutQueueErrorBlockCompleteBlock(double timeout, const Q& queue, WBToolErrorBlock errorBlock,
                                                   WBToolCompleteBlock completeBlock);
void sysctlHWModelWithTimeoutQueueErrorBlockCompleteBlock(double timeout, const Q& queue,
                                                          WBToolErrorBlock errorBlock,
                                                          WBToolCompleteBlock completeBlock);
void netstatWithTimeoutArgumentsQueueErrorBlockCompleteBlock(double timeout, const Args& arguments, const Q& queue,
                                                             WBToolErrorBlock errorBlock,
                                                             WBToolCompleteBlock completeBlock);
void ndpWithTimeoutArgumentsQueueErrorBlockCompleteBlock(double timeout, const Args& arguments, const Q& queue,
                                                         WBToolErrorBlock errorBlock,
                                                         WBToolCompleteBlock completeBlock);
void arpWithTimeoutArgumentsQueueErrorBlockCompleteBlock(double timeout, const Args& arguments, const Q& queue,
                                                         WBToolErrorBlock errorBlock,
                                                         WBToolCompleteBlock completeBlock);
void kextstatWithTimeoutQueueErrorBlockCompleteBlock(double timeout, const Q& queue, WBToolErrorBlock errorBlock,
                                                     WBToolCompleteBlock completeBlock);
void ifconfigWithTimeoutArgumentsQueueErrorBlockCompleteBlock(double timeout, const Args& arguments,
                                                              const Q& queue, WBToolErrorBlock errorBlock,
                                                              WBToolCompleteBlock completeBlock);
void ipconfigWithInterfaceNameTimeoutQueueErrorBlockCompleteBlock(const std::string& interfaceName, double timeout,
                                                                  const Q& queue, WBToolErrorBlock errorBlock,
                                                                  WBToolCompleteBlock completeBlock);
void scutilWithTimeoutQueueErrorBlockCompleteBlock(double timeout, const Q& queue, WBToolErrorBlock errorBlock,
                                                   WBToolCompleteBlock completeBlock);
void topWithTimeoutQueueErrorBlockCompleteBlock(double timeout, const Q& queue, WBToolErrorBlock errorBlock,
                                                WBToolCompleteBlock completeBlock);
void ioregWithTimeoutQueueErrorBlockUpdateBlockCompleteBlock(double timeout, const Q& queue,
                                                             WBToolErrorBlock errorBlock, WBToolUpdateBlock updateBlock,
                                                             WBToolCompleteBlock completeBlock);
void fullsweepWithTimeoutOutputPathQueueErrorBlockCompleteBlock(double timeout, const std::string& outputPath,
                                                                const Q& queue, WBToolErrorBlock errorBlock,
                                                                WBToolCompleteBlock completeBlock);
void strataupListWithTimeoutQueueErrorBlockCompleteBlock(double timeout, const Q& queue,
                                                         WBToolErrorBlock errorBlock,
                                                         WBToolCompleteBlock completeBlock);
void killallWithProcessNameTimeoutQueueErrorBlockCompleteBlock(const std::string& processName, double timeout,
                                                               const Q& queue, WBToolErrorBlock errorBlock,
                                                               WBToolCompleteBlock completeBlock);
void dttoolWithTimeoutQueueErrorBlockCompleteBlock(double timeout, const Q& queue, WBToolErrorBlock errorBlock,
                                                   WBToolCompleteBlock completeBlock);
void monitorModeWithInterfaceNameOutputPathTimeoutQueueStartBlockEndBlock(const std::string& interfaceName,
                                                                         const std::string& outputPath, double timeout,
                                                                         const Q& queue, WBCaptureStartBlock startBlock,
                                                                         WBCaptureEndBlock endBlock);
void tcpdumpWithInterfaceNameOutputPathTimeoutQueueStartBlockEndBlock(const std::string& interfaceName,
                                                                     const std::string& outputPath, double timeout,
                                                                     const Q& queue, WBCaptureStartBlock startBlock,
                                                                     WBCaptureEndBlock endBlock);
// `outputURL` is a file path (or a "file://" URL).
void syslogWithTimeoutOutputURLQueueErrorBlockCompleteBlock(double timeout, const std::string& outputURL,
                                                            const Q& queue, WBToolErrorBlock errorBlock,
                                                            WBToolCompleteBlock completeBlock);
void nvramBootArgsWithTimeoutQueueErrorBlockCompleteBlock(double timeout, const Q& queue,
                                                          WBToolErrorBlock errorBlock,
                                                          WBToolCompleteBlock completeBlock);
void wlCurpowerWithTimeoutQueueErrorBlockCompleteBlock(double timeout, const Q& queue, WBToolErrorBlock errorBlock,
                                                       WBToolCompleteBlock completeBlock);
void bluetoothReporterWithTimeoutQueueErrorBlockCompleteBlock(double timeout, const Q& queue,
                                                              WBToolErrorBlock errorBlock,
                                                              WBToolCompleteBlock completeBlock);
void corvexbtDumpPacketLogWithFileNameTimeoutQueueErrorBlockCompleteBlock(const std::string& fileName,
                                                                          double timeout, const Q& queue,
                                                                          WBToolErrorBlock errorBlock,
                                                                          WBToolCompleteBlock completeBlock);
void pmsetEverythingWithTimeoutQueueErrorBlockCompleteBlock(double timeout, const Q& queue,
                                                            WBToolErrorBlock errorBlock,
                                                            WBToolCompleteBlock completeBlock);
void securityWithTimeoutArgumentsQueueErrorBlockCompleteBlock(double timeout, const Args& arguments,
                                                              const Q& queue, WBToolErrorBlock errorBlock,
                                                              WBToolCompleteBlock completeBlock);
void wifiTestToolWithTimeoutArgumentsQueueErrorBlockCompleteBlock(double timeout, const Args& arguments,
                                                                  const Q& queue, WBToolErrorBlock errorBlock,
                                                                  WBToolCompleteBlock completeBlock);

} // namespace tessel::brisance
