/*
 * Turns one command-line operation into one answer on standard output. The argument is checked and
 * the provider made before standard input is read, and the input is read to its end before the
 * provider is asked for anything. The reply is then either a property-list string or the encoded
 * item list. Failures end with one of three exit statuses, so the caller can tell a wrong call
 * from bad input or a failed write.
 */
#include "platform/probeplugins/gnd_extension_main.h"

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/base/program_answer.h"
#include "platform/primlib/plist.h"

namespace tessel::probe {

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitBadParameters = 65;
constexpr int kExitWriteFailed = 74;
// More than any parameter dictionary of the host; a bigger input is refused.
constexpr size_t kMaximumParameters = 1u << 20;

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s attachmentList | attachmentsForParameters < parameters | loggingConsent\n", program);
    return kExitUsage;
}

} // namespace

int GndExtensionMain(int argc, char** argv, const PrincipalClassMaker& principalClass) {
    const char* program = argc > 0 ? argv[0] : "extension";
    // argc counts the program name, so 2 means exactly one operation. An empty maker is refused
    // here because calling an empty std::function throws.
    if (argc != 2 || !principalClass) return usage(program);
    const std::string_view operation = argv[1];
    if (operation != "attachmentList" && operation != "attachmentsForParameters" && operation != "loggingConsent")
        return usage(program);
    std::unique_ptr<ProbeExtensionProvider> extension = principalClass();
    if (!extension) return usage(program);
    // The host checks who runs before it ends the input: reading to its
    // end first keeps a quick answer from outrunning that check.
    auto input = process::readStandardInput(kMaximumParameters);
    if (!input) return kExitBadParameters;
    if (operation == "loggingConsent") {
        auto text = prim::writePlist(*prim::String::make(extension->loggingConsent()), prim::PlistFormat::Binary);
        return text && process::writeStandardOutput(*text) ? 0 : kExitWriteFailed;
    }
    std::vector<ProbeAttachmentItem> items;
    if (operation == "attachmentList") {
        items = extension->attachmentList();
    } else {
        prim::Ref<prim::Dictionary> parameters = prim::Dictionary::make();
        // Zero bytes stand for no parameters and leave the empty dictionary in place, so the
        // provider gets a non-null reference either way.
        if (!input->empty()) {
            auto value = prim::readPlist(std::span<const uint8_t>(*input));
            if (!value) return kExitBadParameters;
            parameters = prim::cast<prim::Dictionary>(value.value());
            if (!parameters) return kExitBadParameters;
        }
        items = extension->attachmentsForParameters(parameters);
    }
    return process::writeStandardOutput(encodeAttachments(items)) ? 0 : kExitWriteFailed;
}

} // namespace tessel::probe
