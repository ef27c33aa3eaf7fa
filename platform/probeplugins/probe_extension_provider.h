// The diagnostic-extension provider base class: a collection host asks an
// extension for the attachments it contributes, without parameters
// (attachmentList) or for the host's parameter dictionary
// (attachmentsForParameters). Subclasses override both; the base class
// lends them a directory listing.
#pragma once

#include <filesystem>
#include <regex>
#include <vector>

#include "platform/primlib/values.h"
#include "platform/probeplugins/probe_attachment_item.h"

namespace tessel::probe {

class ProbeExtensionProvider {
public:
    virtual ~ProbeExtensionProvider() = default;

    // Attachments that need no parameters; none unless overridden.
    virtual std::vector<ProbeAttachmentItem> attachmentList();
    // Attachments for the host's parameters; none unless overridden.
    virtual std::vector<ProbeAttachmentItem> attachmentsForParameters(const prim::Ref<prim::Dictionary>& parameters);

    // The regular files directly in `directory` (no recursion; hidden
    // names, folders and symbolic links left out) whose names `pattern`
    // finds a match in and `excluding`, when given, does not; by name.
    // Each item carries the file's name, date and size. A directory that
    // cannot be read gives none.
    std::vector<ProbeAttachmentItem> filesInDirMatchingPatternExcludingPattern(const std::filesystem::path& directory,
                                                                             const std::regex& pattern,
                                                                             const std::regex* excluding) const;

    // The text the host shows when it asks the user's consent to collect
    // this extension's logs; empty for none.
    void setLoggingConsent(std::string text) { loggingConsent_ = std::move(text); }
    const std::string& loggingConsent() const { return loggingConsent_; }

private:
    std::string loggingConsent_;
};

} // namespace tessel::probe
