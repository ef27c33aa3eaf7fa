#include "platform/probeplugins/gnd_extension_main.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/primlib/plist.h"

namespace tessel::probe {

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitBadParameters = 65;
constexpr int kExitWriteFailed = 74;
// More than any parameter dictionary of the host; a bigger input is refused.
constexpr size_t kMaximumParameters = 1u << 20;

// Standard input to its end, or nothing when it is longer than `limit`.
std::optional<std::vector<uint8_t>> readInput(size_t limit) {
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    for (;;) {
        ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return bytes;
        if (bytes.size() + static_cast<size_t>(got) > limit) return std::nullopt;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

bool writeOutput(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s attachmentList | attachmentsForParameters < parameters | loggingConsent\n", program);
    return kExitUsage;
}

} // namespace

int GndExtensionMain(int argc, char** argv, const PrincipalClassMaker& principalClass) {
    const char* program = argc > 0 ? argv[0] : "extension";
    if (argc != 2 || !principalClass) return usage(program);
    const std::string_view operation = argv[1];
    if (operation != "attachmentList" && operation != "attachmentsForParameters" && operation != "loggingConsent")
        return usage(program);
    std::unique_ptr<ProbeExtensionProvider> extension = principalClass();
    if (!extension) return usage(program);
    // The host checks who runs before it ends the input: reading to its
    // end first keeps a quick answer from outrunning that check.
    auto input = readInput(kMaximumParameters);
    if (!input) return kExitBadParameters;
    if (operation == "loggingConsent") {
        auto text = prim::writePlist(*prim::String::make(extension->loggingConsent()), prim::PlistFormat::Binary);
        return text && writeOutput(*text) ? 0 : kExitWriteFailed;
    }
    std::vector<ProbeAttachmentItem> items;
    if (operation == "attachmentList") {
        items = extension->attachmentList();
    } else {
        prim::Ref<prim::Dictionary> parameters = prim::Dictionary::make();
        if (!input->empty()) {
            auto value = prim::readPlist(std::span<const uint8_t>(*input));
            if (!value) return kExitBadParameters;
            parameters = prim::cast<prim::Dictionary>(value.value());
            if (!parameters) return kExitBadParameters;
        }
        items = extension->attachmentsForParameters(parameters);
    }
    return writeOutput(encodeAttachments(items)) ? 0 : kExitWriteFailed;
}

} // namespace tessel::probe
