/*
 * Runs command-line tools and hands back their output through blocks, reading stdout and stderr
 * each through its own pseudo-terminal. The wrappers in the second half build a command line and
 * pass it by runTool or runCapture to the runner, which queues runNow on the caller's queue;
 * runNow launches the tool and holds that thread until it ends. One shared Run ties together the
 * read handlers, the kill timer and the waiting thread. Blocks of a launched tool come on a
 * private queue, in the order start, updates, end; a run that cannot start gives only the start
 * block, with an error.
 */
#include "wifi/diagd/tools/wb_task_util.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/log/log.h"
#include "wifi/diagd/engine/wb_log.h"
#include "wifi/diagd/engine/wb_peer_files.h"
#include "wifi/diagd/engine/wb_peer_message_handler.h"

namespace tessel::brisance {

namespace {

const log::Logger& taskLog() {
    static const log::Logger logger("com.corvex.wifibrisance", "task");
    return logger;
}

// Size of one read, not a limit on the output: drain loops until the terminal is empty, so 10000
// bytes take at least three reads, each its own update.
constexpr size_t kReadChunk = 4096;

// Last part of the path, "tcpdump" for "/usr/sbin/tcpdump"; used in the queue's label, the log
// lines and the exit-status errors.
std::string toolName(const std::string& launchPath) { return std::filesystem::path(launchPath).filename().string(); }

std::string describe(const WBError& error) { return error ? error->description() : "(null)"; }

// One pseudo-terminal pair; the descriptors close with it.
struct Terminal {
    // -1 means not open; the destructor and closeTerminal close only what is not -1.
    int controller = -1;
    int terminal = -1;
    ~Terminal() {
        closeTerminal();
        if (controller >= 0) ::close(controller);
    }
    // Called by runNow after the launch and again by the destructor. The reset to -1 matters: by
    // then the number may belong to another file, which a second close would shut.
    void closeTerminal() {
        if (terminal >= 0) ::close(terminal);
        terminal = -1;
    }
    // Errno on failure. The terminal side is raw, so that the tool's
    // output arrives as written ("\n", not "\r\n").
    int open() {
        // The fcntl calls below serve the reader. Close-on-exec keeps stray copies of either side
        // out of child processes, where a copied terminal side would hold the stream open;
        // O_NONBLOCK lets drain read until EAGAIN instead of sleeping in read with its lock held.
        if (::openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) return errno;
        termios tio{};
        if (::tcgetattr(terminal, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(terminal, TCSANOW, &tio);
        }
        ::fcntl(controller, F_SETFD, FD_CLOEXEC);
        ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
        ::fcntl(controller, F_SETFL, ::fcntl(controller, F_GETFL) | O_NONBLOCK);
        return 0;
    }
};

// The state of one run, shared by its read handlers, its timer and the
// thread that waits for the tool.
struct Run {
    std::mutex lock; // the buffers, the flags and the kill timer's check
    // Both buffers collect the whole output for the end block, whether or not there is an update
    // block.
    std::string out;
    std::string err;
    bool exited = false;   // set on the private queue: no updates after it
    bool finished = false; // the tool has ended: the timer does nothing
    // Set by the timer only when its SIGKILL was reported as sent; runNow then picks the time-out
    // error over the exit status.
    bool timedOut = false;
    // Carries the start block, the updates, the change of exited and the end block. Their order,
    // and the use of exited without the lock, rest on this queue running one block after another.
    dispatch::QueuePtr privateQueue;
    WBTaskUpdateBlock updateBlock;
    WBTaskPtr task;
    // Shared with the read sources, which may use the descriptors until
    // their cancel handlers have run.
    std::shared_ptr<Terminal> outTerminal = std::make_shared<Terminal>();
    std::shared_ptr<Terminal> errTerminal = std::make_shared<Terminal>();
    std::mutex readLock[2]; // one reader per stream, so chunks keep their order
    dispatch::SourcePtr outSource;
    dispatch::SourcePtr errSource;

    // Reads what the controlling side holds; false at its end.
    bool drain(int fd, bool isErr) {
        // The source's handler and, after the exit, runNow may drain the same stream at once. The
        // lock spans the whole loop, deliver included, so chunks are queued in the order they were
        // read. Run::lock is taken inside this one, never the other way round.
        std::lock_guard reading(readLock[isErr ? 1 : 0]);
        char buf[kReadChunk];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                std::string chunk(buf, size_t(n));
                {
                    std::lock_guard guard(lock);
                    (isErr ? err : out).append(chunk);
                }
                deliver(std::move(chunk), isErr);
                continue;
            }
            // An interrupted read has taken nothing, so it is simply repeated. Below, an empty
            // terminal gives true, as more may come; EIO or a read of zero bytes gives false, on
            // which the handler cancels its source.
            if (n < 0 && errno == EINTR) continue;
            // EIO: every terminal side is closed and all was read.
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    void deliver(std::string chunk, bool isErr) {
        if (!updateBlock) return;
        // The block uses this, so keep holds the Run alive until it has run, even if runNow has
        // returned meanwhile.
        privateQueue->async([this, keep = self.lock(), chunk = std::move(chunk), isErr] {
            // Drops a chunk that a late handler read after the final drains, so no update follows
            // the end block.
            if (exited) return;
            if (isErr)
                updateBlock(task, std::nullopt, chunk);
            else
                updateBlock(task, chunk, std::nullopt);
        });
    }

    // Set by runNow right after creation. Weak, because a Run holding itself strongly would never
    // be freed, nor its descriptors closed.
    std::weak_ptr<Run> self;
};

dispatch::SourcePtr watch(const std::shared_ptr<Run>& run, int fd, bool isErr) {
    // Reading happens on a global queue, not the private one, so a slow update block does not stop
    // it and leave the tool stuck on a full terminal.
    auto source = dispatch::Source::createRead(fd, dispatch::Queue::global());
    if (!source) return nullptr;
    // The Run holds the source and the source holds its handler; strong pointers in the handler
    // would close the cycle and neither would be freed.
    std::weak_ptr<Run> weak = run;
    std::weak_ptr<dispatch::Source> weakSource = source;
    source->setEventHandler([weak, weakSource, fd, isErr] {
        auto r = weak.lock();
        if (!r) return;
        // At the end of the stream the descriptor keeps showing as readable, so without the cancel
        // the handler would be called over and over.
        if (!r->drain(fd, isErr))
            if (auto s = weakSource.lock()) s->cancel(); // nothing more will come
    });
    // The descriptors stay open until the source is done with them.
    source->setCancelHandler([terminals = std::pair{run->outTerminal, run->errTerminal}] {});
    // Activated once the start block is queued, so no update comes first.
    return source;
}

void finishEarly(const WBTaskStartBlock& startBlock, const dispatch::QueuePtr& privateQueue, const WBTaskPtr& task,
                 const WBError& error) {
    // The start block is the only channel for these errors; without one the run ends silently.
    if (!startBlock) return;
    auto target = privateQueue ? privateQueue : dispatch::Queue::global();
    target->async([startBlock, task, error] { startBlock(task, error); });
}

// Body of a run, on the caller's queue, which it occupies until the tool has ended. A caller must
// not block a serial queue while waiting for a run placed on that same queue, as the run would
// never get its turn. After a launch both the start and the end block are called; on an early
// return only the start block is, through finishEarly.
void runNow(const std::string& launchPath, const std::optional<std::vector<std::string>>& arguments, double timeout,
            const WBTaskStartBlock& startBlock, const WBTaskUpdateBlock& updateBlock, const WBTaskEndBlock& endBlock) {
    auto run = std::make_shared<Run>();
    run->self = run;
    run->updateBlock = updateBlock;
    run->privateQueue = dispatch::Queue::create("com.corvex.wifibrisance.task." + toolName(launchPath));
    if (!run->privateQueue) {
        finishEarly(startBlock, nullptr, nullptr, WBTaskError(kWBTaskErrorNoQueue, "cannot make the task queue"));
        return;
    }
    // The check also refuses directories and files without execute permission; these get the same
    // "does not exist" error.
    if (!checkLaunchPath(launchPath)) {
        taskLog().error("'%{public}s' does not exist, will not run task", launchPath.c_str());
        finishEarly(startBlock, run->privateQueue, nullptr,
                    WBTaskError(kWBTaskErrorNoTool, "'" + launchPath + "' does not exist"));
        return;
    }
    auto task = gnd::GndTask::create();
    task->setLaunchPath(launchPath);
    if (arguments) task->setArguments(*arguments);
    run->task = task;

    // One pair per stream is what lets stdout and stderr be told apart. If the second fails to
    // open, the first is closed by its destructor when the Run goes.
    for (auto [terminal, name] : {std::pair{run->outTerminal.get(), "stdout"}, std::pair{run->errTerminal.get(), "stderr"}}) {
        if (const int e = terminal->open(); e != 0) {
            WB_LOG("Failed to open pseduo-terminal for %s, returned error %d", name, e);
            finishEarly(startBlock, run->privateQueue, task,
                        WBTaskError(kWBTaskErrorNoQueue, std::string("cannot open a pseudo-terminal: ") +
                                                             std::strerror(e)));
            return;
        }
    }
    // Only descriptor numbers are passed, so the terminal sides must stay open until launch has
    // used them.
    task->setStandardOutput(run->outTerminal->terminal);
    task->setStandardError(run->errTerminal->terminal);

    // Made before the launch, so that a failure here leaves no tool running.
    run->outSource = watch(run, run->outTerminal->controller, false);
    run->errSource = watch(run, run->errTerminal->controller, true);
    if (!run->outSource || !run->errSource) {
        if (run->outSource) run->outSource->cancel();
        if (run->errSource) run->errSource->cancel();
        finishEarly(startBlock, run->privateQueue, task, WBTaskError(kWBTaskErrorNoQueue, "cannot watch output"));
        return;
    }

    bool launchFailed = false;
    WBError error;
    // A failed launch comes as an exception; it is turned into an error so that the terminal sides
    // are closed either way and the start block learns the reason.
    try {
        task->launch();
    } catch (const std::exception& e) {
        launchFailed = true;
        WB_LOG("GndTask exception for %s, exception=%s", toolName(launchPath).c_str(), e.what());
        error = WBTaskError(kWBTaskErrorLaunch, e.what());
    }
    // Only the tool keeps the terminal sides open, so its exit ends the
    // output streams.
    run->outTerminal->closeTerminal();
    run->errTerminal->closeTerminal();

    if (!launchFailed) {
        if (startBlock) run->privateQueue->async([startBlock, task] { startBlock(task, nullptr); });
        run->outSource->activate();
        run->errSource->activate();
        // Zero or less means no limit: captures and the full profiler pass 0 because they bound
        // themselves. With 10, the timer fires ten seconds after the launch.
        if (timeout > 0) {
            // Weak, so that the Run goes once the tool is done; a 60-second timer would otherwise
            // keep its buffers and descriptors for the rest of the minute.
            std::weak_ptr<Run> weak = run;
            dispatch::Queue::global()->asyncAfter(
                std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(timeout)), [weak] {
                    auto r = weak.lock();
                    if (!r) return;
                    // Check and kill are one step under the lock, and runNow sets finished under
                    // the same lock. Once finished is set, no signal goes out from here and
                    // timedOut can no longer change.
                    std::lock_guard guard(r->lock);
                    if (r->finished) return;
                    if (r->task->sendSignal(SIGKILL)) r->timedOut = true;
                });
        }
        try {
            task->waitUntilExit();
        } catch (const std::exception& e) {
            // The wait failed, so the tool may still be running. It is killed here because
            // finished, set next, stops the timer from doing it.
            task->sendSignal(SIGKILL);
            WB_LOG("GndTask exception for %s, exception=%s", toolName(launchPath).c_str(), e.what());
        }
        {
            std::lock_guard guard(run->lock);
            run->finished = true;
        }
        // What the tool wrote just before it ended is still in the
        // terminals: take it, with its updates, before the exit.
        run->drain(run->outTerminal->controller, false);
        // The drains do not wait for the end of the stream. If a child of the tool still holds a
        // terminal side, drain meets EAGAIN and returns, and the run ends without that child.
        run->drain(run->errTerminal->controller, true);
        // Queued behind the updates of both drains, so those are still delivered.
        run->privateQueue->async([run] { run->exited = true; });

        std::string out, err;
        {
            std::lock_guard guard(run->lock);
            // After a time-out the end block gets empty strings; partial output is seen only
            // through updates.
            if (run->timedOut) {
                error = WBTaskError(kWBTaskErrorTimedOut, "'" + launchPath + "' ran out of time");
            } else {
                out = run->out;
                err = run->err;
                // A non-zero status still hands over the output beside the error. The code is the
                // exit status itself: a tool that exits with 2 gives code 2, which is not to be
                // read as an errno value.
                if (const int status = task->terminationStatus(); status != 0)
                    error = prim::Error::make(kWBPosixErrorDomain, status,
                                              toolName(launchPath) + " exited with status " + std::to_string(status));
            }
        }
        run->errSource->cancel();
        run->outSource->cancel();
        if (endBlock)
            run->privateQueue->async([endBlock, task, error, out = std::move(out), err = std::move(err)] {
                endBlock(task, error, out, err);
            });
        return;
    }
    run->errSource->cancel();
    run->outSource->cancel();
    // The task was made but did not start: the start block gets it with
    // the error, so the caller can tell which tool failed.
    finishEarly(startBlock, run->privateQueue, task, error);
}

// Runs the error, update and complete form of a wrapper.
void runTool(const std::string& launchPath, std::vector<std::string> arguments, double timeout, const Q& queue,
             WBToolErrorBlock errorBlock, std::function<void(const std::string&, const std::string&)> completeBlock,
             WBToolUpdateBlock updateBlock = nullptr) {
    // Stays empty when there is no update block, which deliver tests for. Wrapping a null block
    // instead would make every chunk call an empty function, and that throws.
    WBTaskUpdateBlock update;
    if (updateBlock)
        update = [updateBlock](const WBTaskPtr&, const std::optional<std::string>& out,
                               const std::optional<std::string>& err) { updateBlock(out, err); };
    runTaskWithLaunchPathArgumentsTimeoutQueueErrorBlockUpdateBlockCompleteBlock(
        launchPath, std::move(arguments), timeout, queue,
        [errorBlock](const WBTaskPtr&, const WBError& error) {
            if (errorBlock) errorBlock(error);
        },
        update,
        [completeBlock](const WBTaskPtr&, const std::string& out, const std::string& err) {
            if (completeBlock) completeBlock(out, err);
        });
}

// Reports a missing argument without starting anything, on the caller's queue or, when that is
// null, a global one. The code is the same as for a missing tool; the message tells them apart.
void missingArgument(const Q& queue, const WBToolErrorBlock& errorBlock, const char* what) {
    auto error = WBTaskError(kWBTaskErrorNoTool, std::string("missing ") + what);
    if (!errorBlock) return;
    (queue ? queue : dispatch::Queue::global())->async([errorBlock, error] { errorBlock(error); });
}

std::string format(const char* fmt, double value) {
    // Room for 63 characters; snprintf cuts longer text. "%.2f" turns 10 into "10.00", "%.0f"
    // turns 29.6 into "30".
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

// Joins without quoting, so the text is for reading, not for running: "-c" and "3" give
// "/sbin/ping -c 3", but one argument with a space looks like two.
std::string commandLine(const std::string& launchPath, const std::vector<std::string>& arguments) {
    std::string line = launchPath + " ";
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i) line += ' ';
        line += arguments[i];
    }
    return line;
}

void runPing(std::vector<std::string> arguments, double timeout, const Q& queue, WBToolErrorBlock errorBlock,
             WBPingCompleteBlock completeBlock) {
    static const std::string kPing = "/sbin/ping";
    // Built before the next statement, which moves the arguments away.
    auto line = commandLine(kPing, arguments);
    runTool(kPing, std::move(arguments), timeout, queue, std::move(errorBlock),
            [completeBlock, line](const std::string& out, const std::string& err) {
                if (completeBlock) completeBlock(out, err, line);
            });
}

// Both capture wrappers: tcpdump bounded by its own rotation, so the
// runner gets no limit.
void runCapture(const std::string& interfaceName, const std::string& outputPath, std::vector<std::string> arguments,
                const Q& queue, WBCaptureStartBlock startBlock, WBCaptureEndBlock endBlock) {
    // The start block gets the error with a null task, and the end block is not called. The
    // packet-trace item depends on this when it finds no Wi-Fi interface: it passes an empty name
    // and waits for the start block.
    if (interfaceName.empty() || outputPath.empty()) {
        auto error = WBTaskError(kWBTaskErrorNoTool, "missing interface or output path");
        if (startBlock)
            (queue ? queue : dispatch::Queue::global())->async([startBlock, error] { startBlock(error, nullptr); });
        return;
    }
    // The 0 means no kill timer: with "-W 1", tcpdump exits by itself once the first "-G" period
    // is over. As runNow waits for the tool, the capture occupies the caller's queue all that
    // time.
    runTaskWithLaunchPathArgumentsTimeoutQueueStartBlockUpdateBlockEndBlock(
        "/usr/sbin/tcpdump", std::move(arguments), 0, queue,
        [startBlock](const WBTaskPtr& task, const WBError& error) {
            if (startBlock) startBlock(error, task);
        },
        nullptr,
        [endBlock](const WBTaskPtr& task, const WBError& error, const std::string& out, const std::string& err) {
            if (endBlock) endBlock(error, task, out, err);
        });
}

// The capture's rotation period: the time-out rounded up to whole seconds.
std::string captureSeconds(double timeout) { return std::to_string(static_cast<long>(std::ceil(timeout))); }

} // namespace

// The runner's own errors and missing arguments carry this domain, exit statuses the POSIX one, so
// a code must be read together with its domain.
WBError WBTaskError(int64_t code, const std::string& message) {
    return prim::Error::make(kWBErrorDomain, code, message);
}

bool checkLaunchPath(const std::string& launchPath) {
    if (launchPath.empty()) return false;
    const auto path = gnd::GndTask::systemPath(launchPath);
    struct stat st {};
    // stat follows links, so a link to an executable passes. The regular-file test is needed
    // because X_OK also holds for a directory that may be searched.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void runTaskWithLaunchPathArgumentsTimeoutQueueStartBlockUpdateBlockEndBlock(
    const std::string& launchPath, const std::optional<std::vector<std::string>>& arguments, double timeout,
    const dispatch::QueuePtr& queue, WBTaskStartBlock startBlock, WBTaskUpdateBlock updateBlock,
    WBTaskEndBlock endBlock) {
    // Copies the parameters, since what the references name may be gone when the queue runs the
    // body.
    auto body = [=] { runNow(launchPath, arguments, timeout, startBlock, updateBlock, endBlock); };
    if (!queue) {
        finishEarly(startBlock, nullptr, nullptr, WBTaskError(kWBTaskErrorNoQueue, "no queue"));
        return;
    }
    queue->async(std::move(body));
}

// Folds start and end into one outcome: a run calls either the error block or the complete block,
// and once, because no end block follows a start error. A caller that waits on a semaphore
// signalled by both blocks counts on this.
void runTaskWithLaunchPathArgumentsTimeoutQueueErrorBlockUpdateBlockCompleteBlock(
    const std::string& launchPath, const std::optional<std::vector<std::string>>& arguments, double timeout,
    const dispatch::QueuePtr& queue, WBTaskErrorBlock errorBlock, WBTaskUpdateBlock updateBlock,
    WBTaskCompleteBlock completeBlock) {
    const std::string name = toolName(launchPath);
    runTaskWithLaunchPathArgumentsTimeoutQueueStartBlockUpdateBlockEndBlock(
        launchPath, arguments, timeout, queue,
        [name, errorBlock](const WBTaskPtr& task, const WBError& error) {
            WB_LOG("<%s> start error = %s", name.c_str(), describe(error).c_str());
            if (error && errorBlock) errorBlock(task, error);
        },
        std::move(updateBlock),
        [name, errorBlock, completeBlock](const WBTaskPtr& task, const WBError& error, const std::string& out,
                                          const std::string& err) {
            WB_LOG("<%s> end error = %s", name.c_str(), describe(error).c_str());
            if (error) {
                // Time-outs and non-zero statuses end here. The output that came with the error is
                // dropped, so a caller that needs it has to take it from the updates.
                if (errorBlock) errorBlock(task, error);
            } else if (completeBlock) {
                completeBlock(task, out, err);
            }
        });
}

void dittoWithSourceDestinationTimeoutQueueErrorBlockCompleteBlock(const std::string& source,
                                                                   const std::string& destination, double timeout,
                                                                   const Q& queue, WBToolErrorBlock errorBlock,
                                                                   WBToolCompleteBlock completeBlock) {
    if (source.empty() || destination.empty()) return missingArgument(queue, errorBlock, "source or destination");
    // For a folder, ditto copies the contents into the destination; a caller that wants the folder
    // itself must put its name in the destination, as copyIntoOutput does.
    runTool("/usr/bin/ditto", {source, destination}, timeout, queue, std::move(errorBlock), std::move(completeBlock));
}

void tarWithSourceDestinationTimeoutQueueErrorBlockCompleteBlock(const std::string& source,
                                                                 const std::string& destination, double timeout,
                                                                 const Q& queue, WBToolErrorBlock errorBlock,
                                                                 WBToolCompleteBlock completeBlock) {
    if (source.empty() || destination.empty()) return missingArgument(queue, errorBlock, "source or destination");
    // The source is a path of the system, so it is looked for where the
    // system's files are.
    std::error_code ec;
    const auto where = gnd::GndTask::systemPath(source);
    const auto status = std::filesystem::status(where, ec);
    // Any failure to read the status, a denied path included, is reported as ENOENT. Without this
    // check a missing source would show only as tar's exit status.
    if (ec || !std::filesystem::exists(status)) {
        auto error = prim::Error::make(kWBPosixErrorDomain, ENOENT, source + ": " + std::strerror(ENOENT));
        if (errorBlock) (queue ? queue : dispatch::Queue::global())->async([errorBlock, error] { errorBlock(error); });
        return;
    }
    std::vector<std::string> arguments;
    // A folder is packed from inside: "/var/log/wifi" becomes "-C /var/log/wifi .", so the entries
    // are relative to it.
    if (std::filesystem::is_directory(status)) {
        arguments = {"-czf", destination, "-C", source, "."};
    } else {
        const std::filesystem::path p(source);
        // A file is packed from its parent: "/etc/hosts" becomes "-C /etc hosts", and the archive
        // holds just "hosts".
        arguments = {"-czf", destination, "-C", p.parent_path().string(), p.filename().string()};
    }
    runTool("/usr/bin/tar", std::move(arguments), timeout, queue, std::move(errorBlock), std::move(completeBlock));
}

void untarWithSourceDestinationTimeoutQueueErrorBlockCompleteBlock(const std::string& source,
                                                                   const std::string& destination, double timeout,
                                                                   const Q& queue, WBToolErrorBlock errorBlock,
                                                                   WBToolCompleteBlock completeBlock) {
    if (source.empty() || destination.empty()) return missingArgument(queue, errorBlock, "source or destination");
    // The final "." selects the root entry that the folder form of the tar wrapper writes. tar
    // changes into the destination first, so it must already exist.
    runTool("/usr/bin/tar", {"-xzf", source, "-C", destination, "."}, timeout, queue, std::move(errorBlock),
            std::move(completeBlock));
}

void spindumpWithTimeoutQueueErrorBlockCompleteBlock(double timeout, const Q& queue, WBToolErrorBlock errorBlock,
                                                     WBToolCompleteBlock completeBlock) {
    // The tool is told no output path; the spindump item looks for the report in /tmp afterwards.
    runTool("/usr/sbin/spindump", {}, timeout, queue, std::move(errorBlock), std::move(completeBlock));
}

void fullSystemProfilerWithTimeoutQueueErrorBlockCompleteBlock(double timeout, const Q& queue,
                                                               WBToolErrorBlock errorBlock,
                                                               WBToolCompleteBlock completeBlock) {
    // The profiler bounds itself with its own -timeout.
    runTool("/usr/sbin/system_profiler", {"-detailLevel", "full", "-timeout", format("%.0f", timeout), "-xml"}, 0,
            queue, std::move(errorBlock), std::move(completeBlock));
}

void miniSystemProfilerWithTimeoutQueueErrorBlockCompleteBlock(double timeout, const Q& queue,
                                                               WBToolErrorBlock errorBlock,
                                                               WBToolCompleteBlock completeBlock) {
    // No -timeout is passed in this form, so the runner's kill timer is what bounds it.
    runTool("/usr/sbin/system_profiler", {"-detailLevel", "mini", "-xml"}, timeout, queue, std::move(errorBlock),
            std::move(completeBlock));
}

void pingWithTimeoutArgumentsQueueErrorBlockCompleteBlock(double timeout, const Args& arguments, const Q& queue,
                                                          WBToolErrorBlock errorBlock,
                                                          WBPingCompleteBlock completeBlock) {
    runPing(arguments, timeout, queue, std::move(errorBlock), std::move(completeBlock));
}

void pingWithAddressCountTrafficClassDataLengthInterfaceNameTimeoutWaitIntervalQueueErrorBlockCompleteBlock(
    const std::string& address, long count, const std::optional<std::string>& trafficClass, long dataLength,
    const std::string& interfaceName, double timeout, double wait, double interval, const Q& queue,
    WBToolErrorBlock errorBlock, WBPingCompleteBlock completeBlock) {
    if (address.empty() || interfaceName.empty()) return missingArgument(queue, errorBlock, "address or interface");
    std::vector<std::string> arguments = {"-c", std::to_string(count), "-b", interfaceName};
    // An absent and an empty class are treated alike: no -k is passed.
    if (trafficClass && !trafficClass->empty()) {
        arguments.push_back("-k");
        arguments.push_back(*trafficClass);
    }
    // A time-out of 10 becomes "10.00" and an interval of 0.5 stays "0.5"; the wait is cut, not
    // rounded, so 2.9 becomes "2". The data length is added to 56: 100 gives "-s 156".
    arguments.insert(arguments.end(), {"-i", format("%.1f", interval), "-t", format("%.2f", timeout), "-W",
                                       std::to_string(static_cast<long long>(wait)), "-s",
                                       std::to_string(56 + dataLength), address});
    // Ping bounds itself with -t.
    runPing(std::move(arguments), 0, queue, std::move(errorBlock), std::move(completeBlock));
}

void curlWithAddressInterfaceNameTimeoutQueueErrorBlockCompleteBlock(const std::string& address,
                                                                     const std::string& interfaceName, double timeout,
                                                                     const Q& queue, WBToolErrorBlock errorBlock,
                                                                     WBToolCompleteBlock completeBlock) {
    if (address.empty() || interfaceName.empty()) return missingArgument(queue, errorBlock, "address or interface");
    runTool("/usr/local/bin/curl", {"--interface", interfaceName, address}, timeout, queue, std::move(errorBlock),
            std::move(completeBlock));
}

void tracerouteWithAddressMaxTTLWaittimeQueriesInterfaceNameTimeoutQueueErrorBlockCompleteBlock(
    const std::string& address, long maxTTL, long waittime, long queries, const std::string& interfaceName,
    double timeout, const Q& queue, WBToolErrorBlock errorBlock, WBToolCompleteBlock completeBlock) {
    if (address.empty() || interfaceName.empty()) return missingArgument(queue, errorBlock, "address or interface");
    // The traceroute item passes a time-out of 0, so there the options are the bound: 6 hops, 1
    // query each and 2 seconds per reply make at most about 12 seconds of waiting.
    runTool("/usr/sbin/traceroute",
            {"-n", "-m", std::to_string(maxTTL), "-i", interfaceName, "-w", std::to_string(waittime), "-q",
             std::to_string(queries), address},
            timeout, queue, std::move(errorBlock), std::move(completeBlock));
}

// Defines a wrapper with fixed arguments, possibly none. The signature has to stay that of
// PlainTool, since the log items store these functions as pointers of that type.
#define WB_PLAIN_TOOL(fn, path, ...)                                                                              \
    void fn(double timeout, const Q& queue, WBToolErrorBlock errorBlock, WBToolCompleteBlock completeBlock) {    \
        runTool(path, {__VA_ARGS__}, timeout, queue, std::move(errorBlock), std::move(completeBlock));          \
    }
// Defines a wrapper whose arguments come from the caller and are passed on unchecked, an empty
// list included.
#define WB_ARGS_TOOL(fn, path)                                                                                    \
    void fn(double timeout, const Args& arguments, const Q& queue, WBToolErrorBlock errorBlock,                 \
            WBToolCompleteBlock completeBlock) {                                                                \
        runTool(path, arguments, timeout, queue, std::move(errorBlock), std::move(completeBlock));              \
    }

// The wl wrapper launches /bin/sh with the script as argument, so the launch check sees only the
// shell; a missing script shows up as the shell's exit status.
WB_PLAIN_TOOL(swversWithTimeoutQueueErrorBlockCompleteBlock, "/usr/bin/sw_vers")
WB_PLAIN_TOOL(sysctlHWModelWithTimeoutQueueErrorBlockCompleteBlock, "/usr/sbin/sysctl", "hw.model")
WB_ARGS_TOOL(netstatWithTimeoutArgumentsQueueErrorBlockCompleteBlock, "/usr/sbin/netstat")
WB_ARGS_TOOL(ndpWithTimeoutArgumentsQueueErrorBlockCompleteBlock, "/usr/sbin/ndp")
WB_ARGS_TOOL(arpWithTimeoutArgumentsQueueErrorBlockCompleteBlock, "/usr/sbin/arp")
WB_PLAIN_TOOL(kextstatWithTimeoutQueueErrorBlockCompleteBlock, "/usr/sbin/kextstat")
WB_ARGS_TOOL(ifconfigWithTimeoutArgumentsQueueErrorBlockCompleteBlock, "/sbin/ifconfig")
WB_PLAIN_TOOL(scutilWithTimeoutQueueErrorBlockCompleteBlock, "/usr/sbin/scutil", "-p", "--snapshot")
WB_PLAIN_TOOL(topWithTimeoutQueueErrorBlockCompleteBlock, "/usr/bin/top", "-l", "1", "-o", "+cpu")
WB_PLAIN_TOOL(strataupListWithTimeoutQueueErrorBlockCompleteBlock, "/usr/local/bin/strataup", "-p", "/", "list")
WB_PLAIN_TOOL(dttoolWithTimeoutQueueErrorBlockCompleteBlock, "/usr/local/bin/dttool", "-c", "wifibrisance", "-o", "*",
              "-p", "*")
WB_PLAIN_TOOL(nvramBootArgsWithTimeoutQueueErrorBlockCompleteBlock, "/usr/sbin/nvram", "boot-args")
WB_PLAIN_TOOL(wlCurpowerWithTimeoutQueueErrorBlockCompleteBlock, "/bin/sh", "/usr/local/bin/wl", "curpower")
WB_PLAIN_TOOL(bluetoothReporterWithTimeoutQueueErrorBlockCompleteBlock,
              "/System/Library/Frameworks/KelpPorts.framework/Resources/BluetoothReporter")
WB_PLAIN_TOOL(pmsetEverythingWithTimeoutQueueErrorBlockCompleteBlock, "/usr/bin/pmset", "-g", "everything")
WB_ARGS_TOOL(securityWithTimeoutArgumentsQueueErrorBlockCompleteBlock, "/usr/local/bin/security")
WB_ARGS_TOOL(wifiTestToolWithTimeoutArgumentsQueueErrorBlockCompleteBlock, kWBWiFiTestToolPath)

#undef WB_PLAIN_TOOL
#undef WB_ARGS_TOOL

void ipconfigWithInterfaceNameTimeoutQueueErrorBlockCompleteBlock(const std::string& interfaceName, double timeout,
                                                                  const Q& queue, WBToolErrorBlock errorBlock,
                                                                  WBToolCompleteBlock completeBlock) {
    // The ipconfig item passes an empty name when there is no Wi-Fi interface, and so gets this
    // error.
    if (interfaceName.empty()) return missingArgument(queue, errorBlock, "interface");
    runTool("/usr/sbin/ipconfig", {"getpacket", interfaceName}, timeout, queue, std::move(errorBlock),
            std::move(completeBlock));
}

// The update block gets the dump piece by piece, and the complete block gets it whole. No update
// follows the error or complete block, so a caller may close the file it writes to once either has
// come.
void ioregWithTimeoutQueueErrorBlockUpdateBlockCompleteBlock(double timeout, const Q& queue,
                                                             WBToolErrorBlock errorBlock, WBToolUpdateBlock updateBlock,
                                                             WBToolCompleteBlock completeBlock) {
    // runTool takes the complete block before the update block, the reverse of this function's
    // order.
    runTool("/usr/sbin/ioreg", {"-w", "0", "-l", "-x"}, timeout, queue, std::move(errorBlock),
            std::move(completeBlock), std::move(updateBlock));
}

void fullsweepWithTimeoutOutputPathQueueErrorBlockCompleteBlock(double timeout, const std::string& outputPath,
                                                                const Q& queue, WBToolErrorBlock errorBlock,
                                                                WBToolCompleteBlock completeBlock) {
    if (outputPath.empty()) return missingArgument(queue, errorBlock, "output path");
    runTool("/usr/bin/fullsweep", {"-l", "-b", "-A", "fullsweep", "-f", outputPath}, timeout, queue,
            std::move(errorBlock), std::move(completeBlock));
}

void killallWithProcessNameTimeoutQueueErrorBlockCompleteBlock(const std::string& processName, double timeout,
                                                               const Q& queue, WBToolErrorBlock errorBlock,
                                                               WBToolCompleteBlock completeBlock) {
    if (processName.empty()) return missingArgument(queue, errorBlock, "process name");
    // "-9" sends SIGKILL, so the process gets no chance to clean up. When no process matches,
    // killall exits with a non-zero status and the error block is called.
    runTool("/usr/bin/killall", {"-9", processName}, timeout, queue, std::move(errorBlock), std::move(completeBlock));
}

void monitorModeWithInterfaceNameOutputPathTimeoutQueueStartBlockEndBlock(const std::string& interfaceName,
                                                                         const std::string& outputPath, double timeout,
                                                                         const Q& queue, WBCaptureStartBlock startBlock,
                                                                         WBCaptureEndBlock endBlock) {
    // "-I" asks for monitor mode. The time-out becomes the "-G" period, rounded up: 2.5 seconds
    // give "3".
    runCapture(interfaceName, outputPath, {"-i", interfaceName, "-I", "-G", captureSeconds(timeout), "-W", "1", "-w", outputPath}, queue,
               std::move(startBlock), std::move(endBlock));
}

void tcpdumpWithInterfaceNameOutputPathTimeoutQueueStartBlockEndBlock(const std::string& interfaceName,
                                                                     const std::string& outputPath, double timeout,
                                                                     const Q& queue, WBCaptureStartBlock startBlock,
                                                                     WBCaptureEndBlock endBlock) {
    // Same bound as the monitor-mode capture: the packet-trace item's 60 gives "-G 60 -W 1", one
    // file and then the exit.
    runCapture(interfaceName, outputPath, {"-q", "-n", "-i", interfaceName, "-G", captureSeconds(timeout), "-W", "1", "-w", outputPath}, queue,
               std::move(startBlock), std::move(endBlock));
}

void syslogWithTimeoutOutputURLQueueErrorBlockCompleteBlock(double timeout, const std::string& outputURL,
                                                            const Q& queue, WBToolErrorBlock errorBlock,
                                                            WBToolCompleteBlock completeBlock) {
    std::string path = outputURL;
    if (path.rfind("file://", 0) == 0) path = path.substr(7);
    if (path.empty()) return missingArgument(queue, errorBlock, "output URL");
    runTool("/usr/bin/syslog", {"-B", "-x", path}, timeout, queue, std::move(errorBlock), std::move(completeBlock));
}

void corvexbtDumpPacketLogWithFileNameTimeoutQueueErrorBlockCompleteBlock(const std::string& fileName,
                                                                          double timeout, const Q& queue,
                                                                          WBToolErrorBlock errorBlock,
                                                                          WBToolCompleteBlock completeBlock) {
    if (fileName.empty()) return missingArgument(queue, errorBlock, "file name");
    runTool("/usr/local/bin/corvexbt", {"--dumpPacketLog", fileName}, timeout, queue, std::move(errorBlock),
            std::move(completeBlock));
}

} // namespace tessel::brisance
