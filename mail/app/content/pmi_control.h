// PMIControl: the load button of the partial-message footer, showing the
// bytes left to download ("BYTES_REMAINING") or being downloaded
// ("BYTES_DOWNLOADING").
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mail/app/content/message_load_button.h"

namespace tessel::quillon {

// A byte count as the interface writes sizes ("512 bytes", "1.2 MB").
std::string mf_stringRepresentationForBytes(uint64_t bytes);

class PMIControl : public MessageLoadButton {
public:
    static std::shared_ptr<PMIControl> initWithBytesLeft(uint64_t bytes);
    std::string className() const override { return "PMIControl"; }
    uint64_t bytes() const { return bytes_; }
    // Ends downloading and shows the new count.
    void setBytesLeft(uint64_t bytes);
    void setDownloading(bool downloading) override;
    std::string text() const;

private:
    void updateText_();
    uint64_t bytes_ = 0;
};

} // namespace tessel::quillon
