/*
 * Carries one purge operation between a host process and an extension program, with both ends of
 * the exchange here. The host turns the operation into arguments and the request into a binary
 * property list, runs the program under an entitlement check, and validates what comes back. The
 * program's side parses the same arguments, reads its input to the end, lets the principal class
 * register callbacks, calls the matching one and writes its reply. The callbacks pass through a
 * mutex-guarded registry keyed by service name, so registration must happen before the look-up.
 */
#include "platform/purgebroker/purgebroker_extension.h"

#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/base/audit_token.h"
#include "platform/base/program_answer.h"
#include "platform/primlib/plist.h"
#include "platform/purgebroker/purgebroker.h"
#include "platform/security/security.h"

namespace tessel::purgebroker {

namespace {

// These statuses have the values that sysexits.h gives to usage, data, unavailable-service and
// input/output errors.
constexpr int kExitUsage = 64;
constexpr int kExitBadInput = 65;
constexpr int kExitUnavailable = 69;
constexpr int kExitWriteFailed = 74;
// More than any request of the broker; a bigger input is refused.
constexpr size_t kMaximumInput = 1u << 20;
// The host's bound of 1 MiB on what a program may answer; passing it is reported as a bad answer.
constexpr size_t kMaximumReply = 1u << 20;

struct Registry {
    std::mutex mu;
    std::map<std::string, PurgeBrokerExtensionCallbacks, std::less<>> services;
};

Registry& registry() {
    static Registry r;
    return r;
}

std::optional<PurgeBrokerOperation> operationNamed(std::string_view name) {
    // Names are compared with the output of PurgeBrokerOperationName, so the spelling is kept in
    // one place. A new operation has to be added to this list as well as to that switch, or the
    // program will refuse it as a usage error.
    for (auto op : {PurgeBrokerOperation::Purgeable, PurgeBrokerOperation::Purge, PurgeBrokerOperation::Cancel,
                    PurgeBrokerOperation::PeriodicPurge, PurgeBrokerOperation::Notify})
        if (name == PurgeBrokerOperationName(op)) return op;
    return std::nullopt;
}

// Both sides rely on this: the host decides by it whether to append the urgency, and the program
// how many arguments to expect.
bool takesUrgency(PurgeBrokerOperation op) {
    return op == PurgeBrokerOperation::Purgeable || op == PurgeBrokerOperation::Purge ||
           op == PurgeBrokerOperation::PeriodicPurge;
}

std::optional<int32_t> urgencyFromText(std::string_view text) {
    int32_t value = 0;
    // from_chars takes no leading space or plus sign and reports values beyond 32 bits. Comparing
    // end with the end of the text refuses leftovers: "2" and "-1" pass, "2x" and an empty text do
    // not.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A purge service is one the root's policy says the broker may call.
bool isPurgeService(pid_t pid) {
    auto token = auditTokenForPid(pid);
    if (!token) return false;
    auto value = security::copyEntitlementValue(*token, kPurgeBrokerEntitlement);
    // The entitlement may be a single string or an array that contains the value. If it is
    // neither, list is null, the loop does not run and the answer is false.
    if (auto text = prim::cast<prim::String>(value)) return text->value() == kPurgeBrokerServiceEntitlement;
    auto list = prim::cast<prim::Array>(value);
    for (size_t i = 0; list && i < list->size(); ++i)
        if (auto item = prim::cast<prim::String>(list->at(i)); item && item->value() == kPurgeBrokerServiceEntitlement)
            return true;
    return false;
}

prim::Ref<prim::Error> hostError(int64_t code, std::string why) {
    return prim::makeError(kPurgeBrokerErrorDomain, code, std::move(why));
}

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s <service> purgeable|purge|periodicPurge <urgency> | cancel | notify < request\n",
                 program);
    return kExitUsage;
}

} // namespace

PurgeBrokerServiceInfo PurgeBrokerServiceInfo::fromExtensionContext(const PurgeBrokerExtensionContext& context) {
    // The context carries no service name, so it is left empty. The extension must fill it in
    // before registering, since an empty name is refused.
    return {{}, context.program};
}

int PurgeBrokerRegisterExtensionCallbacks(const PurgeBrokerServiceInfo& info, PurgeBrokerExtensionCallbacks callbacks) {
    // Cancel, periodicPurge and notify may be left out; PurgeBrokerExtensionMain tests for them
    // before calling.
    if (info.serviceName.empty() || !callbacks.purgeable || !callbacks.purge) return -1;
    auto& r = registry();
    std::lock_guard lock(r.mu);
    // emplace leaves an existing entry alone, so the first registration of a name keeps it until
    // it is unregistered.
    return r.services.emplace(info.serviceName, std::move(callbacks)).second ? 0 : -1;
}

std::optional<PurgeBrokerExtensionCallbacks> PurgeBrokerExtensionCallbacksForService(std::string_view serviceName) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.services.find(serviceName);
    if (it == r.services.end()) return std::nullopt;
    // The caller gets a copy and runs the callbacks without the lock, so a callback may use the
    // registry itself.
    return it->second;
}

void PurgeBrokerUnregisterExtensionCallbacks(std::string_view serviceName) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    if (auto it = r.services.find(serviceName); it != r.services.end()) r.services.erase(it);
}

const char* PurgeBrokerOperationName(PurgeBrokerOperation operation) {
    switch (operation) {
    case PurgeBrokerOperation::Purgeable: return "purgeable";
    case PurgeBrokerOperation::Purge: return "purge";
    case PurgeBrokerOperation::Cancel: return "cancel";
    case PurgeBrokerOperation::PeriodicPurge: return "periodicPurge";
    case PurgeBrokerOperation::Notify: return "notify";
    }
    // Reached for a value that is none of the enumerators.
    return "";
}

int PurgeBrokerExtensionMain(int argc, char** argv, const PurgeBrokerPrincipalClassMaker& principalClass) {
    const char* program = argc > 0 ? argv[0] : "extension";
    if (argc < 3 || !principalClass) return usage(program);
    const std::string service = argv[1];
    auto operation = operationNamed(argv[2]);
    // The count must match exactly: 4 with an urgency, as in "purge 2", and 3 without, as in
    // "cancel".
    if (!operation || argc != (takesUrgency(*operation) ? 4 : 3)) return usage(program);
    // Operations without an urgency get 0, so an empty optional can mean one thing: a text that is
    // not a number.
    std::optional<int32_t> urgency = takesUrgency(*operation) ? urgencyFromText(argv[3]) : std::optional<int32_t>(0);
    if (!urgency) return usage(program);

    // The host checks who runs before it ends the input: reading to its
    // end first keeps a quick answer from outrunning that check.
    auto input = process::readStandardInput(kMaximumInput);
    if (!input) return kExitBadInput;
    auto read = PurgeBrokerReadRequest(*input);
    if (!read) return kExitBadInput;
    const prim::Ref<prim::Dictionary> request = *read;

    std::unique_ptr<PurgeBrokerExtensionRequestHandler> handler = principalClass();
    if (!handler) return usage(program);
    // The principal class registers its callbacks during this call, which is why the look-up comes
    // after it. A class that registers under a name other than the one on the command line ends in
    // kExitUnavailable.
    handler->beginRequestWithExtensionContext({program});
    auto callbacks = PurgeBrokerExtensionCallbacksForService(service);
    if (!callbacks) return kExitUnavailable;

    // The empty dictionary is the answer for cancel, for notify and for a periodicPurge with no
    // callback.
    prim::Ref<prim::Dictionary> reply = prim::Dictionary::make();
    switch (*operation) {
    case PurgeBrokerOperation::Purgeable: reply = callbacks->purgeable(*urgency, request); break;
    case PurgeBrokerOperation::Purge: reply = callbacks->purge(*urgency, request); break;
    case PurgeBrokerOperation::PeriodicPurge:
        if (callbacks->periodicPurge) reply = callbacks->periodicPurge(*urgency, request);
        break;
    case PurgeBrokerOperation::Cancel:
        if (callbacks->cancel) callbacks->cancel();
        break;
    case PurgeBrokerOperation::Notify:
        if (callbacks->notify) callbacks->notify(request);
        break;
    }
    // The handler's work ends before the answer leaves: its waits are over.
    handler.reset();
    // Freeing the name lets a later call in the same process register it again.
    PurgeBrokerUnregisterExtensionCallbacks(service);
    // A callback may return null; an empty dictionary is then written, because the host does not
    // accept an empty output as a reply.
    auto bytes = prim::writePlist(reply ? *reply : *prim::Dictionary::make(), prim::PlistFormat::Binary);
    return bytes && process::writeStandardOutput(*bytes) ? 0 : kExitWriteFailed;
}

std::optional<prim::Ref<prim::Dictionary>> PurgeBrokerReadRequest(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return prim::Dictionary::make();
    auto value = prim::readPlist(bytes);
    auto request = value ? prim::cast<prim::Dictionary>(value.value()) : nullptr;
    if (!request) return std::nullopt;
    return request;
}

std::optional<prim::Ref<prim::Dictionary>> PurgeBrokerReadReply(std::span<const uint8_t> bytes) {
    // Unlike a request, a reply of no bytes is an error, as the program writes a dictionary even
    // when it has nothing to say.
    if (bytes.empty()) return std::nullopt;
    auto value = prim::readPlist(bytes);
    auto reply = value ? prim::cast<prim::Dictionary>(value.value()) : nullptr;
    if (!reply) return std::nullopt;
    if (auto amount = reply->get(kPurgeBrokerAmount)) {
        auto n = prim::cast<prim::Number>(amount);
        // An amount of 0 passes; a negative number, a fraction or a text makes the whole reply
        // invalid. Keys other than the amount and the volume are passed on unchecked.
        if (!n || !n->exactUInt64()) return std::nullopt;
    }
    if (auto volume = reply->get(kPurgeBrokerVolume); volume && !prim::cast<prim::String>(volume)) return std::nullopt;
    return reply;
}

prim::Result<prim::Ref<prim::Dictionary>> PurgeBrokerHostRequest(const std::filesystem::path& program,
                                                                  std::string_view serviceName,
                                                                  PurgeBrokerOperation operation, int32_t urgency,
                                                                  const prim::Ref<prim::Dictionary>& request,
                                                                  const PurgeBrokerHostOptions& options) {
    std::vector<uint8_t> input;
    // With no request the input stays empty, which PurgeBrokerReadRequest takes as an empty
    // dictionary.
    if (request) {
        auto bytes = prim::writePlist(*request, prim::PlistFormat::Binary);
        if (!bytes) return hostError(kPurgeBrokerErrorLaunch, "the request cannot be written");
        input = std::move(bytes).value();
    }
    std::vector<std::string> arguments{std::string(serviceName), PurgeBrokerOperationName(operation)};
    if (takesUrgency(operation)) arguments.push_back(std::to_string(urgency));
    // isPurgeService is handed over as the check on the started process, by its pid. A refusal
    // comes back as kRefused and becomes the not-entitled error.
    auto ran = process::runProgramForAnswer(program, arguments, input, {options.timeLimit, kMaximumReply},
                                            isPurgeService);
    switch (ran.status) {
    case process::ProgramAnswer::kAnswered: break;
    case process::ProgramAnswer::kRefused:
        return hostError(kPurgeBrokerErrorNotEntitled, program.string() + " is not a purge service");
    case process::ProgramAnswer::kNotStarted: return hostError(kPurgeBrokerErrorLaunch, ran.why);
    case process::ProgramAnswer::kTimedOut: return hostError(kPurgeBrokerErrorTimedOut, ran.why);
    case process::ProgramAnswer::kTooLarge: return hostError(kPurgeBrokerErrorBadAnswer, ran.why);
    case process::ProgramAnswer::kFailed: return hostError(kPurgeBrokerErrorFailed, ran.why);
    }
    // A program that ran to its end can still have written something unusable, so its bytes are
    // validated before the caller sees them.
    auto reply = PurgeBrokerReadReply(ran.bytes);
    if (!reply) return hostError(kPurgeBrokerErrorBadAnswer, program.string() + " answered no reply dictionary");
    return *reply;
}

} // namespace tessel::purgebroker
