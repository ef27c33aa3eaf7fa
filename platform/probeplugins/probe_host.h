// The collection host's side: runs an extension program for one operation
// and takes the attachment items it answers. Only a program entitled
// "com.corvex.ProbePlugins.extension" is run to its answer.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/primlib/error.h"
#include "platform/primlib/values.h"
#include "platform/probeplugins/probe_attachment_item.h"

namespace tessel::probe {

inline constexpr const char* kProbeExtensionEntitlement = "com.corvex.ProbePlugins.extension";

struct ProbeHostOptions {
    // How long the extension may take before it is killed.
    std::chrono::milliseconds timeLimit = std::chrono::seconds(60);
    // The most bytes of an answer taken; more is a bad answer.
    size_t maximumAnswer = 16u << 20;
};

prim::Result<std::vector<ProbeAttachmentItem>> hostAttachmentList(const std::filesystem::path& program,
                                                                  const ProbeHostOptions& options = {});
prim::Result<std::vector<ProbeAttachmentItem>> hostAttachmentsForParameters(
    const std::filesystem::path& program, const prim::Ref<prim::Dictionary>& parameters,
    const ProbeHostOptions& options = {});

// The text the extension asks the user's consent with before its logs are
// collected; empty when it sets none.
prim::Result<std::string> hostLoggingConsent(const std::filesystem::path& program, const ProbeHostOptions& options = {});

} // namespace tessel::probe
