#include "mail/app/services/watch/mf_bangle_message_content_parser.h"

#include "platform/mailengine/mf_message_content.h"

namespace tessel::quillon {

const mail::MFMimePart* MFBangleMessageBody::partWithNumber(std::string_view) const { return nullptr; }
std::string MFBangleMessageBody::attachmentURLForPartNumber(std::string_view partNumber) const {
    return mail::MFAttachmentURLForPart(libraryID_, partNumber);
}

MFBangleServerMessageContentParser::MFBangleServerMessageContentParser()
    : maxTextLength_(banglemail::BGMKHTMLParserMaxContentTextLength()),
      maxImages_(banglemail::BGMKHTMLParserMaxImageAttachmentsToSync()) {}
MFBangleServerMessageContentParser::~MFBangleServerMessageContentParser() = default;

std::shared_ptr<MFBangleServerMessageContentParser> MFBangleServerMessageContentParser::init() {
    return std::shared_ptr<MFBangleServerMessageContentParser>(new MFBangleServerMessageContentParser());
}

// Not ready yet: every parse answers that the message could not be loaded.
void MFBangleServerMessageContentParser::parseMessageMaxImageWidthCompletionBlock(const mail::MFLibraryMessageRef&,
                                                                                   double,
                                                                                   MFBangleContentParseCompletion completion) {
    if (completion) completion(std::nullopt, nullptr, {}, {});
}

banglemail::BGMKMessageContent MFBangleServerMessageContentParser::
    parseMessageWithLoadingContextEventMaxImageWidthMessageBodyImageAttachmentsURLsToLoadImageAttachmentsLoaded(
        const compose::MFMessageLoadingContextEvent&, double, MFBangleMessageBodyRef*, std::optional<std::set<std::string>>*,
        std::optional<BangleImageDataByContentId>*) {
    return {};
}

bool MFBangleServerMessageContentParser::parseMimeParts(const std::vector<mail::MFMessageContentPart>&,
                                                        const MFBangleMessageBodyRef&, uint64_t, double, uint64_t, bool,
                                                        const std::optional<std::set<std::string>>&, PartsResult&) {
    return false;
}

} // namespace tessel::quillon
