#include "platform/btcontroller/framing.h"

#include "platform/btcontroller/hci.h"
#include "platform/log/log.h"

namespace tessel::btc {

namespace {
const log::Logger kLog("com.corvex.btcontroller", "H4");
constexpr uint8_t kControl = 0x07;
} // namespace

std::optional<LineFraming> parseLineFraming(std::string_view name) {
    if (name == "h4" || name == "H4") return LineFraming::H4;
    if (name == "h4bc" || name == "H4BC") return LineFraming::H4BC;
    if (name == "h5" || name == "H5") return LineFraming::H5;
    if (name == "h4ds" || name == "H4DS") return LineFraming::H4DS;
    return std::nullopt;
}

std::unique_ptr<Framer> makeH5Framer();
std::unique_ptr<Framer> makeH4DSFramer();

std::unique_ptr<Framer> makeFramer(LineFraming framing) {
    switch (framing) {
    case LineFraming::H4: return std::make_unique<H4Framer>(false);
    case LineFraming::H4BC: return std::make_unique<H4Framer>(true);
    case LineFraming::H5: return makeH5Framer();
    case LineFraming::H4DS: return makeH4DSFramer();
    }
    return nullptr;
}

void H4Framer::lineReset() {
    type_ = 0;
    buf_.clear();
}

void H4Framer::received(std::span<const uint8_t> bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        if (type_ == 0) {
            uint8_t b = bytes[i++];
            switch (b) {
            case hci::kCommand: headerSize_ = 3; break;
            case hci::kAcl: headerSize_ = 4; break;
            case hci::kSco: headerSize_ = 3; break;
            case kControl: headerSize_ = controlWithoutLength_ ? 2 : 3; break;
            default:
                if (skipped_++ % 64 == 0) kLog.error("H4: bad packet indicator 0x%02x skipped", b);
                continue;
            }
            type_ = b;
            wanted_ = headerSize_;
            buf_.clear();
            continue;
        }
        size_t take = std::min(wanted_ - buf_.size(), bytes.size() - i);
        buf_.insert(buf_.end(), bytes.begin() + i, bytes.begin() + i + take);
        i += take;
        if (buf_.size() < wanted_) continue;
        if (buf_.size() == headerSize_) {
            size_t payload = 0;
            if (type_ == hci::kAcl) payload = buf_[2] | (buf_[3] << 8);
            else if (type_ != kControl || !controlWithoutLength_) payload = buf_[2];
            wanted_ = headerSize_ + payload;
            if (payload > 0) continue;
        }
        uint8_t type = type_;
        type_ = 0;
        if (type == kControl) continue; // vendor control packet: nothing for the core
        if (toCore_) toCore_(type, buf_);
    }
}

void H4Framer::send(uint8_t type, std::span<const uint8_t> packet) {
    Bytes out;
    out.reserve(packet.size() + 1);
    out.push_back(type);
    out.insert(out.end(), packet.begin(), packet.end());
    if (toLine_) toLine_(out);
}

} // namespace tessel::btc
