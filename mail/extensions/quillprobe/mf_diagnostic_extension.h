// Quillprobe, the mail application's diagnostic extension: it offers the
// mail log files and crash reports to the diagnostic collection, and adds
// two files made on the spot from the application's debug gatherer: the
// raw source of the message it shows, and its diagnostic dump.
#pragma once

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "mail/extensions/common/pd_hopwire_service.h"
#include "platform/primlib/future.h"
#include "platform/primlib/values.h"
#include "platform/probeplugins/probe_extension_provider.h"

namespace tessel::quillon {

inline constexpr const char* kMFDiagnosticLoggingConsent =
    "Mail logging includes diagnostic information about the state of Mail on the device, including the source of the "
    "currently selected message. You should remove the current message if it contains sensitive information.";

class MFDiagnosticExtension final : public probe::ProbeExtensionProvider {
public:
    MFDiagnosticExtension();
    ~MFDiagnosticExtension() override;

    std::vector<probe::ProbeAttachmentItem> attachmentList() override;
    std::vector<probe::ProbeAttachmentItem> attachmentsForParameters(const prim::Ref<prim::Dictionary>& parameters) override;

    // Library/Logs/Quillon and Library/Logs/CrashReporter/Message.
    static std::filesystem::path quillonLogURL();
    static std::filesystem::path messageLogURL();

    // The gatherer's reply for `flags`: keyed by the flags' decimal texts;
    // empty when the application cannot be reached.
    prim::Future<prim::Ref<prim::Dictionary>> requestDiagnostics(uint64_t flags);

    // Writes `data` with its directories made first; false (logged) when
    // either fails.
    static bool _writeData(const std::vector<uint8_t>& data, const std::filesystem::path& url);

private:
    std::optional<probe::ProbeAttachmentItem> emailAttachmentFromReply(const prim::Ref<prim::Dictionary>& reply);
    std::optional<probe::ProbeAttachmentItem> diagsAttachmentFromReply(const prim::Ref<prim::Dictionary>& reply);
    static probe::ProbeAttachmentItem _attachmentForURL(const std::filesystem::path& url);
    static const std::regex& _logFilesMatchPattern();
    static const std::regex& _latestFilesMatchPattern();

    struct Waiting;
    std::shared_ptr<Waiting> waiting_;
    postdesk::PDRemoteProxyRef _debugGatherer;
};

// `directory`/<component>_<local time, yyyy_MM_dd_HH_mm_ssZZZ>.<extension>.
std::filesystem::path mf_URLByAppendingTimestampedPathComponent(const std::filesystem::path& directory,
                                                                const std::string& component,
                                                                const std::string& extension);
// The current local time as "yyyy_MM_dd_HH_mm_ss" and the zone's offset
// ("+0100").
std::string _mf_nowTimestamp();

} // namespace tessel::quillon
