// What a message's body holds, as the mail screens and services see it:
// its parts by part number, its attachments and the manager that turns
// attachment URLs back into attachments, the alternative shown of a
// multipart/alternative, and the viewing context that loads a message as
// HTML documents.
//
// Everything is read from the message's stored bytes: the library keeps
// whole messages, so nothing is ever left to download.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_mime.h"
#include "platform/primlib/error.h"

namespace tessel::gnd {
class GndProgress;
}

namespace tessel::mail {

// ---------------------------------------------------------------------------
// Part numbers, as IMAP numbers them: "1" for the body of a message that is
// not multipart, "1", "2", ... for the parts of a multipart, "2.1" within
// the second. An attached message's parts are not numbered (it is one part).
struct MFNumberedPart {
    std::string partNumber;
    const MFMimePart* part;
};
// Every attachment of the body, in order.
std::vector<MFNumberedPart> MFAttachmentPartsOfBody(const MFMimePart& top);
// The part of the body `top` that `number` names ("1" is a body that is not
// multipart); none when it names none.
const MFMimePart* MFMimePartWithNumber(const MFMimePart& top, std::string_view number);

// The part shown of `part`: for a multipart/alternative the last alternative
// that can be shown (text, or a multipart holding text), else its first; any
// other part itself.
const MFMimePart* MFBestAlternativePart(const MFMimePart& part);
// The alternative the sender ranks first: the last part of a
// multipart/alternative; any other part itself.
const MFMimePart* MFDefaultAlternativePart(const MFMimePart& part);

// ---------------------------------------------------------------------------
// Uniform type identifiers of MIME types, and whether one conforms to
// another ("public.png" to "public.image" to "public.data" to "public.item").
std::string MFTypeIdentifierForMIMEType(std::string_view mimeType);
bool MFTypeIdentifierConformsTo(std::string_view type, std::string_view otherType);

// ---------------------------------------------------------------------------
// "x-attach://<library id>/<part number>".
inline constexpr const char* MFAttachmentURLScheme = "x-attach";
std::string MFAttachmentURLForPart(uint32_t libraryID, std::string_view partNumber);
// The library id and part number an attachment URL names; none for any
// other text.
std::optional<std::pair<uint32_t, std::string>> MFParseAttachmentURL(std::string_view url);
// A MIME part number: positive decimal pieces without leading zeros,
// joined by dots ("1", "2.1").
bool MFIsValidPartNumber(std::string_view number);

class MFAttachment {
public:
    MFAttachment(std::string url, std::string partNumber, const MFMimePart& part);

    const std::string& url() const { return url_; }
    const std::string& partNumber() const { return partNumber_; }
    const std::string& mimeType() const { return mimeType_; }
    // None when the part names no file.
    const std::optional<std::string>& fileName() const { return fileName_; }
    // Whether the attachment is of the type or one below it.
    bool conformsToType(std::string_view typeIdentifier) const;
    // The decoded bytes at hand; none when there are none.
    std::optional<std::vector<uint8_t>> fetchLocalData() const;
    bool isDataAvailableLocally() const { return !data_.empty(); }
    // Sizes in bytes: the decoded bytes, and as the message carries them
    // (this engine stores decoded parts, so the two are equal unless set).
    uint64_t decodedFileSize() const { return decodedSize_; }
    void setDecodedFileSize(uint64_t size) { decodedSize_ = size; }
    uint64_t encodedFileSize() const { return encodedSize_; }
    void setEncodedFileSize(uint64_t size) { encodedSize_ = size; }

    // Fetching its bytes: the completion runs on a global queue with the
    // data, or with an error (kMFMessageLibraryErrorDomain,
    // kMFLibraryErrorNotFound) when the part has none: the library keeps
    // whole messages, so there is nothing left to download. The fetch's
    // progress (total = the decoded size) exists from the first fetch on;
    // a cancelled one ends its fetch with the error code 1028.
    using FetchCompletion = std::function<void(std::optional<std::vector<uint8_t>> data, prim::Ref<prim::Error> error)>;
    void fetchDataWithCompletion(FetchCompletion completion);
    std::shared_ptr<gnd::GndProgress> downloadProgress() const;

    // The type identifier of its MIME type; for plain data, the one its
    // file name's extension names when there is one.
    std::string typeIdentifier() const;
    // The character set its part names; none when it names none.
    const std::optional<std::string>& textEncodingName() const { return textEncodingName_; }
    // The calendar event it stands for, when the engine knows one.
    const std::optional<std::string>& eventID() const { return eventID_; }
    void setEventID(std::optional<std::string> id) { eventID_ = std::move(id); }
    // Where its bytes are written to be opened as a file: in the temporary
    // directory (MFTemporaryDirectory), Attachments, in a directory of its own.
    std::filesystem::path path() const;
    std::string fileURL() const;
    bool writeToDiskWithData(const std::vector<uint8_t>& data) const;

    // Shown in a message page (mf_message_web_content.cpp): the content ID
    // its "cid:" URL names, whether it shows as a picture, and its markup.
    const std::string& contentID() const { return contentID_; }
    void setContentID(std::string id) { contentID_ = std::move(id); }
    bool isDisplayableImage() const;
    bool isParcelink() const { return false; } // this engine makes no large-attachment links
    // A picture as <img> of its content ID; anything else as an
    // <attachment> element when allowed, else a plain placeholder.
    std::string markupStringForDisplayWithData(const std::optional<std::vector<uint8_t>>& data, int displayStyle,
                                               double printableWidth, bool allowAttachmentElement) const;

private:
    std::string url_, partNumber_, mimeType_, contentID_;
    std::optional<std::string> fileName_;
    std::optional<std::string> textEncodingName_;
    std::optional<std::string> eventID_;
    std::vector<uint8_t> data_;
    uint64_t decodedSize_ = 0, encodedSize_ = 0;
    mutable std::mutex progressLock_;
    std::shared_ptr<gnd::GndProgress> progress_;
};
using MFAttachmentRef = std::shared_ptr<MFAttachment>;

// The attachment URLs of a stored message's top-level part, from what is
// stored; none when nothing is.
std::vector<std::string> MFAttachmentURLsOfMessage(const MFLibraryMessage& message);

struct MFMessageTextAttachment;

// Turns attachment URLs into attachments of the messages of one library.
class MFAttachmentManager {
public:
    // Over `library`; null: the default library.
    explicit MFAttachmentManager(MFMailMessageLibraryRef library = nullptr) : library_(std::move(library)) {}
    virtual ~MFAttachmentManager() = default;
    // The process's manager: the one set with setDefaultManager, else one
    // over the default library.
    static std::shared_ptr<MFAttachmentManager> defaultManager();
    // Null goes back to the one over the default library.
    static void setDefaultManager(std::shared_ptr<MFAttachmentManager> manager);

    // One attachment per URL, in order. Fails (domain kMFMessageLibraryErrorDomain)
    // for a URL that is not an attachment URL or names no stored part. A URL
    // "<base URL>/<part number>" whose base URL has a provider registered
    // with this manager (mf_rfc822_attachment_data_provider.h) names a part
    // of that provider's attached message.
    prim::Result<std::vector<MFAttachmentRef>> attachmentsForURLs(const std::vector<std::string>& urls);
    // The attachment a body's text attachment stands for (see
    // mf_message_web_content.h); fails for one without.
    prim::Result<MFAttachmentRef> attachmentForTextAttachment(const MFMessageTextAttachment& textAttachment) const;

protected:
    // The library given, if any.
    MFMailMessageLibraryRef library_;

private:
    MFMailMessageLibraryRef library();
};
using MFAttachmentManagerRef = std::shared_ptr<MFAttachmentManager>;

// The attachment manager of one primary library, which it keeps: the
// application's manager over the default library.
class MFAttachmentLibraryManager : public MFAttachmentManager {
public:
    // Null when there is no library.
    static std::shared_ptr<MFAttachmentLibraryManager> initWithPrimaryLibrary(MFMailMessageLibraryRef library);
    explicit MFAttachmentLibraryManager(MFMailMessageLibraryRef library) : MFAttachmentManager(std::move(library)) {}
    const MFMailMessageLibraryRef& primaryLibrary() const { return library_; }
};

// ---------------------------------------------------------------------------
// One document of a message loaded as HTML: an HTML part as it is, or a
// plain-text part written as HTML (quoted lines in blockquotes).
struct MFWebMessageDocument {
    std::string mimeType;              // of the part it came from
    std::string preferredCharacterSet; // of htmlData: "utf-8"
    std::vector<uint8_t> htmlData;
    // The MIME part it came from ("1", "2.1"; "" when it came from no part).
    std::string partNumber = {};
};

class MFMessageViewingContext {
public:
    MFMessageViewingContext(MFLibraryMessageRef message, MFAttachmentManagerRef attachmentManager);

    // Loads the body as HTML documents: the alternative shown of each
    // multipart/alternative, every part of a mixed multipart, the root of a
    // related one; attachments are not documents. A message stored without
    // its body is downloaded first with `downloadIfNecessary`, and has no
    // content without it (or when the download fails).
    void loadAsHTML(bool downloadIfNecessary);
    // Makes the whole message available on the device, downloading its
    // body when it was stored without one; hasLoaded says whether it is.
    void loadFull();
    bool hasLoaded() const { return loaded_; }
    bool hasContent() const { return !contentParts_.empty(); }
    bool hasNoContent() const { return contentParts_.empty(); }
    const std::vector<MFWebMessageDocument>& contentParts() const { return contentParts_; }
    const MFAttachmentManagerRef& attachmentManager() const { return attachmentManager_; }

private:
    MFLibraryMessageRef message_;
    MFAttachmentManagerRef attachmentManager_;
    std::vector<MFWebMessageDocument> contentParts_;
    bool loaded_ = false;
};

// Plain text as an HTML document: escaped, lines kept, lines quoted with
// ">" inside blockquotes as deep as their markers.
std::string MFHTMLFromPlainText(std::string_view text);

// The header block of RFC 822 bytes (through the blank line) and the body
// after it; a message without a blank line is all header.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> MFSplitHeaderAndBody(const std::vector<uint8_t>& rfc822);

} // namespace tessel::mail
