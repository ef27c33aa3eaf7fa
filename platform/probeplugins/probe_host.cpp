/*
 * Asks an extension program to carry out one operation and turns the bytes it answers into items
 * or a consent text. The public calls reach the program through answerOf, which runs it with an
 * entitlement check and maps each outcome to an error in the probe domain. Decoding starts only
 * after a successful run, so callers get either a complete result or one error with a code.
 */
#include "platform/probeplugins/probe_host.h"

#include <string>
#include <utility>

#include "platform/base/audit_token.h"
#include "platform/base/program_answer.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"

namespace tessel::probe {

namespace {

prim::Ref<prim::Error> hostError(int64_t code, std::string why) {
    return prim::makeError(kProbeErrorDomain, code, std::move(why));
}

// The extension's answer to `operation`, as it wrote it.
prim::Result<std::vector<uint8_t>> answerOf(const std::filesystem::path& program, const char* operation,
                                            const std::vector<uint8_t>& input, const ProbeHostOptions& options) {
    const std::string path = program.string();
    // The kernel's word on what runs, not the path we were given: the
    // program must be entitled as an extension.
    auto entitled = [](pid_t pid) {
        // A process for which no token is obtained counts as not entitled.
        auto token = auditTokenForPid(pid);
        return token && security::hasEntitlement(*token, kProbeExtensionEntitlement);
    };
    auto answer = process::runProgramForAnswer(program, {operation}, input, {options.timeLimit, options.maximumAnswer},
                                               entitled);
    // There is no default label, so a compiler can warn when a new status is added without a case;
    // the return after the switch covers a value outside the listed ones.
    switch (answer.status) {
    case process::ProgramAnswer::kAnswered: return std::move(answer.bytes);
    case process::ProgramAnswer::kRefused: return hostError(kProbeErrorNotEntitled, path + " is not a diagnostic extension");
    case process::ProgramAnswer::kNotStarted: return hostError(kProbeErrorLaunch, answer.why);
    case process::ProgramAnswer::kTimedOut: return hostError(kProbeErrorTimedOut, answer.why);
    case process::ProgramAnswer::kTooLarge: return hostError(kProbeErrorBadAnswer, answer.why);
    case process::ProgramAnswer::kFailed: return hostError(kProbeErrorFailed, answer.why);
    }
    return hostError(kProbeErrorFailed, answer.why);
}

prim::Result<std::vector<ProbeAttachmentItem>> run(const std::filesystem::path& program, const char* operation,
                                                   const std::vector<uint8_t>& input, const ProbeHostOptions& options) {
    auto answer = answerOf(program, operation, input, options);
    if (!answer) return answer.error();
    return decodeAttachments(*answer);
}

} // namespace

prim::Result<std::vector<ProbeAttachmentItem>> hostAttachmentList(const std::filesystem::path& program,
                                                                  const ProbeHostOptions& options) {
    return run(program, "attachmentList", {}, options);
}

prim::Result<std::vector<ProbeAttachmentItem>> hostAttachmentsForParameters(
    const std::filesystem::path& program, const prim::Ref<prim::Dictionary>& parameters,
    const ProbeHostOptions& options) {
    // Null parameters send empty input, which the extension's main turns into an empty dictionary.
    // The provider therefore sees the same thing as when an empty dictionary is passed here.
    std::vector<uint8_t> input;
    if (parameters) {
        auto bytes = prim::writePlist(*parameters, prim::PlistFormat::Binary);
        // Returned before any program runs, under the same code as a program that could not be
        // started.
        if (!bytes) return hostError(kProbeErrorLaunch, "parameters cannot be written");
        input = std::move(bytes).value();
    }
    return run(program, "attachmentsForParameters", input, options);
}

prim::Result<std::string> hostLoggingConsent(const std::filesystem::path& program, const ProbeHostOptions& options) {
    auto answer = answerOf(program, "loggingConsent", {}, options);
    if (!answer) return answer.error();
    auto value = prim::readPlist(std::span<const uint8_t>(*answer));
    // Bytes that do not parse and a value that is not a string both become null here, and so end
    // in the same bad-answer error. An empty string passes, since it means the extension sets no
    // text.
    auto text = value ? prim::cast<prim::String>(value.value()) : nullptr;
    if (!text) return hostError(kProbeErrorBadAnswer, program.string() + " answered no consent text");
    return text->value();
}

} // namespace tessel::probe
