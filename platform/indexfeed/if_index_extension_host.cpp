/*
 * Starts an extension program for one request and turns whatever comes back into a Result. The
 * public functions build the argument list, runExtension runs the program and gives each
 * unsuccessful end an error of the host's domain, and the bytes of a good run go to the decoder
 * for that operation. Errors from the run are passed on unchanged, so callers can tell a failed
 * launch, a timeout, a failed exit and a bad answer apart by code.
 */
#include "platform/indexfeed/if_index_extension_host.h"

#include "platform/base/program_answer.h"

namespace tessel::indexfeed {

namespace {

prim::Ref<prim::Error> hostError(int64_t code, std::string why) {
    return prim::makeError(kIFExtensionHostErrorDomain, code, std::move(why));
}

// The extension's whole standard output, once it has ended with status 0.
// Whatever happens, the program is gone when this returns.
prim::Result<std::vector<uint8_t>> runExtension(const std::filesystem::path& extension,
                                                const std::vector<std::string>& arguments,
                                                const IFExtensionHostOptions& options) {
    const std::string path = extension.string();
    auto answer = process::runProgramForAnswer(extension, arguments, {},
                                               {.timeLimit = options.timeLimit, .maximumAnswer = options.maximumAnswer});
    switch (answer.status) {
    case process::ProgramAnswer::kAnswered:
        return std::move(answer.bytes);
    case process::ProgramAnswer::kTimedOut:
        return hostError(kIFExtensionHostErrorTimedOut, path + " did not answer in time");
    // An answer over the size limit shares its code with one that does not decode; the text tells
    // them apart.
    case process::ProgramAnswer::kTooLarge:
        return hostError(kIFExtensionHostErrorBadAnswer, path + " answered too much or unreadably: " + answer.why);
    case process::ProgramAnswer::kFailed:
        return hostError(kIFExtensionHostErrorFailed, path + " failed: " + answer.why);
    // Both statuses end in the launch error after the switch.
    case process::ProgramAnswer::kNotStarted:
    case process::ProgramAnswer::kRefused:
        break;
    }
    return hostError(kIFExtensionHostErrorLaunch, "cannot start " + path + ": " + answer.why);
}

// An error means that no readable acknowledgement came, while a value of false means that the
// extension ran properly and reported none. Callers must therefore test the Result first and then
// the bool inside it.
prim::Result<bool> acknowledgementOf(prim::Result<std::vector<uint8_t>> answer) {
    if (!answer) return answer.error();
    auto acknowledged = IFDecodeAcknowledgement(*answer);
    if (!acknowledged) return hostError(kIFExtensionHostErrorBadAnswer, "the answer is no acknowledgement");
    return *acknowledged;
}

} // namespace

prim::Result<bool> IFHostReindexAllSearchableItems(const std::filesystem::path& extension,
                                                   const IFExtensionHostOptions& options) {
    return acknowledgementOf(runExtension(extension, {"reindexAll"}, options));
}

prim::Result<bool> IFHostReindexSearchableItemsWithIdentifiers(const std::filesystem::path& extension,
                                                               const std::vector<std::string>& identifiers,
                                                               const IFExtensionHostOptions& options) {
    // The program reads argv[1] as the operation, so it goes first: identifiers a and b become
    // "reindexItems a b". An empty list is passed on, and the program accepts it.
    std::vector<std::string> arguments{"reindexItems"};
    arguments.insert(arguments.end(), identifiers.begin(), identifiers.end());
    return acknowledgementOf(runExtension(extension, arguments, options));
}

prim::Result<std::vector<uint8_t>> IFHostDataForItem(const std::filesystem::path& extension,
                                                     const std::string& itemIdentifier,
                                                     const std::string& typeIdentifier,
                                                     const IFExtensionHostOptions& options) {
    auto answer = runExtension(extension, {"dataForItem", itemIdentifier, typeIdentifier}, options);
    if (!answer) return answer.error();
    // An extension without data still exits with 0, so its own error, with its own domain and
    // code, comes out of this decoding and not out of the run.
    return IFDecodeItemData(*answer);
}

} // namespace tessel::indexfeed
