// Foredeck's process manager: the application processes that the scene
// manager started, with their bundle identifiers, and their end.
//
// Applications are described in <runDir>/foredeck/applications.plist
// ({bundle identifier: {"executable": path, "arguments": [strings]}}), which
// the system run or a test writes with registerApplication. Only processes
// the scene manager starts are known here: a process started any other way
// is not this platform's application and is never seen by the observers.
//
//   auto& pm = foredeck::FDProcessManager::sharedInstance();
//   pm.addObserver(observer);                       // didAdd / didRemove
//   for (auto& p : pm.processesForBundleIdentifier("com.corvex.Diagnostics"))
//       p->killForReason(4, true, "", [] { ... });
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/error.h"

namespace tessel::foredeck {

// ---- Applications ----------------------------------------------------------

struct ApplicationRecord {
    std::string bundleIdentifier;
    std::filesystem::path executable;
    std::vector<std::string> arguments; // after argv[0]
};

// <runDir>/foredeck/applications.plist.
std::filesystem::path applicationsPath();
// Adds or replaces one application (atomically). False when it cannot be
// written or the record has no identifier or no executable.
bool registerApplication(const ApplicationRecord& record);
// The registered application; false when there is none (or the file is
// damaged).
bool copyApplication(const std::string& bundleIdentifier, ApplicationRecord* record);
// Decodes an applications file; entries that are not well formed are left
// out. False when the bytes are not a dictionary.
bool parseApplications(std::string_view bytes, std::map<std::string, ApplicationRecord>* out);

// The environment variable a started application finds its bundle
// identifier in.
inline constexpr const char* kBundleIdentifierVariable = "TESSEL_BUNDLE_IDENTIFIER";

// ---- Termination reasons ---------------------------------------------------

enum FDProcessTerminationReason : int64_t {
    kTerminationReasonNone = 0,
    kTerminationReasonUserInitiated = 1,
    kTerminationReasonWatchdog = 2,
    kTerminationReasonResourceExhaustion = 3,
    kTerminationReasonThermal = 4,
    kTerminationReasonSystemShutdown = 5,
};
// The platform's text of a reason ("thermal", ...; "unknown (<n>)" otherwise).
std::string terminationReasonDescription(int64_t reason);
// Whether the platform lets a process end by itself for this reason.
bool isGracefulTerminationReason(int64_t reason);

// ---- Processes -------------------------------------------------------------

class FDProcess;
using FDProcessPtr = std::shared_ptr<FDProcess>;

class FDApplicationProcessObserver {
public:
    virtual ~FDApplicationProcessObserver() = default;
    // The process ended (on an internal queue of the process manager).
    virtual void applicationProcessDidExit(const FDProcessPtr& process) { (void)process; }
};

// How a process is started.
struct FDProcessExecutionContext {
    int64_t launchIntent = 0;
    std::vector<std::string> extraArguments;
};

struct FDTermination {
    int64_t reason = 0;
    bool reportCrash = false;
    std::string description;
};

class FDProcess : public std::enable_shared_from_this<FDProcess> {
public:
    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    // The executable's file name.
    const std::string& name() const { return name_; }
    pid_t pid() const;
    bool isApplicationProcess() const { return application_; }
    // The system application (the process this library runs in, when it
    // registered itself as the system application).
    bool isSystemApplication() const { return systemApplication_; }
    bool isRunning() const;
    // The wait status once ended.
    std::optional<int> exitStatus() const;
    // The kill asked of it, if any.
    std::optional<FDTermination> termination() const;

    // Observers are held weakly.
    void addObserver(const std::shared_ptr<FDApplicationProcessObserver>& observer);
    void removeObserver(const FDApplicationProcessObserver* observer);

    // Ends the process for `reason`; `completion` runs (on an internal
    // queue) once it has ended, at once when it already had. The system
    // application is never killed: its completion runs at once.
    void killForReason(int64_t reason, bool reportCrash, const std::string& description,
                       std::function<void()> completion);

    std::string description() const;

    FDProcess(std::string bundleIdentifier, std::string name, bool application, bool systemApplication);
    ~FDProcess();

private:
    friend class FDProcessManager;
    void exited_(int status);

    std::string bundleIdentifier_;
    std::string name_;
    bool application_;
    bool systemApplication_;
    mutable std::mutex mu_;
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::optional<FDTermination> termination_;
    std::vector<std::weak_ptr<FDApplicationProcessObserver>> observers_;
    std::vector<std::function<void()>> killCompletions_;
    dispatch::SourcePtr exitSource_;
};

class FDProcessManager;

class FDProcessManagerObserver {
public:
    virtual ~FDProcessManagerObserver() = default;
    virtual void processManagerDidAddProcess(FDProcessManager& manager, const FDProcessPtr& process) {
        (void)manager; (void)process;
    }
    virtual void processManagerDidRemoveProcess(FDProcessManager& manager, const FDProcessPtr& process) {
        (void)manager; (void)process;
    }
};

class FDProcessManager {
public:
    static FDProcessManager& sharedInstance();

    // Observers are held weakly and called on the main queue, in the order
    // the processes were added and removed.
    void addObserver(const std::shared_ptr<FDProcessManagerObserver>& observer);
    void removeObserver(const FDProcessManagerObserver* observer);

    // Running processes (the system application included once registered).
    std::vector<FDProcessPtr> allProcesses() const;
    std::vector<FDProcessPtr> processesForBundleIdentifier(const std::string& bundleIdentifier) const;
    std::vector<FDProcessPtr> allApplicationProcesses() const;
    FDProcessPtr systemApplicationProcess() const;

    // The system-application main names this process the system
    // application; its process object is then listed (not observed).
    void registerSystemApplication(const std::string& bundleIdentifier);

    // The scene manager's start of an application: the registered
    // executable, as a child that ends with this process. `prepare` runs
    // with the process object before it starts (observers added then see
    // its end). Null and `*error` when there is no such application or it
    // cannot be started.
    FDProcessPtr launchApplication(const std::string& bundleIdentifier, const FDProcessExecutionContext& context,
                                   const std::function<void(const FDProcessPtr&)>& prepare,
                                   prim::Ref<prim::Error>* error);

    // Kills every started process and waits until each has been reaped
    // (tests, between cases). Observers and the system application stay.
    void resetForTesting();

    FDProcessManager();

private:
    void notify_(const FDProcessPtr& process, bool added);
    void removed_(const FDProcessPtr& process);

    mutable std::mutex mu_;
    std::vector<FDProcessPtr> processes_;
    FDProcessPtr systemApplication_;
    std::vector<std::weak_ptr<FDProcessManagerObserver>> observers_;
    dispatch::QueuePtr queue_;
};

// Errors of process launches.
inline constexpr const char* kProcessErrorDomain = "com.corvex.foredeck.process";
enum : int64_t { kProcessErrorNoSuchApplication = 1, kProcessErrorLaunchFailed = 2 };

} // namespace tessel::foredeck
