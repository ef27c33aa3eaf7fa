#include "platform/mailengine/mf_message_content.h"
#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/mailengine/mf_message_web_content.h"
#include "platform/mailengine/mf_rfc822_attachment_data_provider.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_progress.h"

namespace tessel::mail {
namespace {

bool isMultipart(const MFMimePart& part) { return part.contentType.rfind("multipart/", 0) == 0; }
bool isAttachedMessage(const MFMimePart& part) { return part.contentType == "message/rfc822"; }
bool isAttachmentPart(const MFMimePart& part) { return isAttachedMessage(part) || part.isAttachment(); }

void collectAttachments(const MFMimePart& part, const std::string& number, std::vector<MFNumberedPart>& out) {
    if (isAttachmentPart(part)) {
        out.push_back({number, &part});
        return;
    }
    if (!isMultipart(part)) return;
    for (size_t i = 0; i < part.subparts.size(); ++i)
        collectAttachments(part.subparts[i], number.empty() ? std::to_string(i + 1) : number + "." + std::to_string(i + 1),
                           out);
}

// A part a reader can be shown: plain, rich or HTML text that is not an
// attachment, or a multipart that holds some (a calendar or a vCard is
// offered, not shown).
bool canBeShown(const MFMimePart& part, int depth = 0) {
    if (depth > kMFMimeMaxDepth) return false;
    if (part.contentType == "text/plain" || part.contentType == "text/html" || part.contentType == "text/enriched")
        return !part.isAttachment();
    if (!isMultipart(part)) return false;
    return std::any_of(part.subparts.begin(), part.subparts.end(),
                       [&](const MFMimePart& sub) { return canBeShown(sub, depth + 1); });
}

const MFMimePart* partWithNumber(const MFMimePart& top, std::string_view number) {
    if (!isMultipart(top)) return number == "1" ? &top : nullptr;
    const MFMimePart* at = &top;
    while (!number.empty()) {
        size_t dot = number.find('.');
        std::string_view piece = number.substr(0, dot);
        size_t index = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), index);
        if (ec != std::errc() || end != piece.data() + piece.size() || index == 0 || index > at->subparts.size())
            return nullptr;
        at = &at->subparts[index - 1];
        if (dot == std::string_view::npos) break;
        if (!isMultipart(*at)) return nullptr;
        number.remove_prefix(dot + 1);
    }
    return at;
}

void appendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
}

void collectDocuments(const MFMimePart& part, std::vector<MFWebMessageDocument>& out, int depth) {
    if (depth > kMFMimeMaxDepth || isAttachmentPart(part)) return;
    if (part.contentType == "multipart/alternative") {
        if (auto* best = MFBestAlternativePart(part); best && best != &part) collectDocuments(*best, out, depth + 1);
        return;
    }
    if (part.contentType == "multipart/related") {
        if (!part.subparts.empty()) collectDocuments(part.subparts.front(), out, depth + 1);
        return;
    }
    if (isMultipart(part)) {
        for (const auto& sub : part.subparts) collectDocuments(sub, out, depth + 1);
        return;
    }
    if (part.contentType == "text/html") {
        out.push_back({part.contentType, "utf-8", part.body});
    } else if (part.isText()) {
        auto html = MFHTMLFromPlainText(std::string_view(reinterpret_cast<const char*>(part.body.data()), part.body.size()));
        out.push_back({part.contentType, "utf-8", std::vector<uint8_t>(html.begin(), html.end())});
    }
}

struct TypeEntry {
    const char* mimeType;
    const char* identifier;
};
// The types mail meets most; anything else is plain data.
constexpr TypeEntry kTypes[] = {
    {"image/png", "public.png"},          {"image/jpeg", "public.jpeg"},         {"image/jpg", "public.jpeg"},
    {"image/gif", "com.compuserve.gif"},  {"image/heic", "public.heic"},         {"image/tiff", "public.tiff"},
    {"application/pdf", "com.adobe.pdf"}, {"text/plain", "public.plain-text"},   {"text/html", "public.html"},
    {"text/calendar", "public.calendar-event"}, {"text/vcard", "public.vcard"}, {"application/zip", "public.zip-archive"},
    {"audio/mpeg", "public.mp3"},         {"video/mp4", "public.mpeg-4"},        {"message/rfc822", "com.corvex.mail.email"},
    {"text/x-vcard", "public.vcard"},     {"text/directory", "public.vcard"},    {"video/quicktime", "com.corvex.quicktime-movie"},
    {"application/x-corvex-config", "com.corvex.mobileconfig"}, {"application/vnd.corvex.pkpass", "com.corvex.pkpass"},
};
// File name extensions of attachments sent as plain data.
constexpr TypeEntry kExtensions[] = {
    {"png", "public.png"},     {"jpg", "public.jpeg"},          {"jpeg", "public.jpeg"},       {"gif", "com.compuserve.gif"},
    {"heic", "public.heic"},   {"pdf", "com.adobe.pdf"},        {"txt", "public.plain-text"},  {"html", "public.html"},
    {"ics", "public.calendar-event"}, {"vcf", "public.vcard"}, {"zip", "public.zip-archive"}, {"mp4", "public.mpeg-4"},
    {"mov", "com.corvex.quicktime-movie"}, {"eml", "com.corvex.mail.email"}, {"mobileconfig", "com.corvex.mobileconfig"},
    {"pkpass", "com.corvex.pkpass"}, {"watchface", "com.corvex.watchface"},
};
// Each identifier's parent; the chain ends at "public.item".
const std::map<std::string_view, std::string_view>& typeParents() {
    static const std::map<std::string_view, std::string_view> parents = {
        {"public.png", "public.image"},        {"public.jpeg", "public.image"},     {"com.compuserve.gif", "public.image"},
        {"public.heic", "public.image"},       {"public.tiff", "public.image"},     {"public.image", "public.data"},
        {"com.adobe.pdf", "public.data"},      {"public.plain-text", "public.text"}, {"public.html", "public.text"},
        {"public.calendar-event", "public.text"}, {"public.vcard", "public.text"}, {"public.text", "public.data"},
        {"public.zip-archive", "public.data"}, {"public.mp3", "public.audio"},      {"public.audio", "public.data"},
        {"public.mpeg-4", "public.movie"},     {"public.movie", "public.data"},     {"com.corvex.mail.email", "public.data"},
        {"com.corvex.quicktime-movie", "public.movie"}, {"com.corvex.mobileconfig", "public.data"},
        {"com.corvex.pkpass", "public.data"}, {"com.corvex.watchface", "public.data"},
        {"public.data", "public.item"},
    };
    return parents;
}

prim::Ref<prim::Error> attachmentError(std::string message) {
    return prim::makeError(kMFMessageLibraryErrorDomain, kMFLibraryErrorNotFound, std::move(message));
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

const MFMimePart* MFMimePartWithNumber(const MFMimePart& top, std::string_view number) {
    return partWithNumber(top, number);
}

std::vector<MFNumberedPart> MFAttachmentPartsOfBody(const MFMimePart& top) {
    std::vector<MFNumberedPart> out;
    if (isMultipart(top)) collectAttachments(top, "", out);
    else if (isAttachmentPart(top)) out.push_back({"1", &top});
    return out;
}

const MFMimePart* MFBestAlternativePart(const MFMimePart& part) {
    if (part.contentType != "multipart/alternative" || part.subparts.empty()) return &part;
    for (auto it = part.subparts.rbegin(); it != part.subparts.rend(); ++it)
        if (canBeShown(*it)) return &*it;
    return &part.subparts.front();
}

const MFMimePart* MFDefaultAlternativePart(const MFMimePart& part) {
    if (part.contentType != "multipart/alternative" || part.subparts.empty()) return &part;
    return &part.subparts.back();
}

std::string MFTypeIdentifierForMIMEType(std::string_view mimeType) {
    std::string type = lower(mimeType);
    for (const auto& entry : kTypes)
        if (type == entry.mimeType) return entry.identifier;
    if (type.rfind("text/", 0) == 0) return "public.text";
    if (type.rfind("image/", 0) == 0) return "public.image";
    if (type.rfind("audio/", 0) == 0) return "public.audio";
    if (type.rfind("video/", 0) == 0) return "public.movie";
    return "public.data";
}

bool MFTypeIdentifierConformsTo(std::string_view type, std::string_view otherType) {
    const auto& parents = typeParents();
    std::string current = lower(type);
    const std::string target = lower(otherType);
    // The table's chains are short; the bound only guards against a loop.
    for (int steps = 0; steps < 16; ++steps) {
        if (current == target) return true;
        auto it = parents.find(current);
        if (it == parents.end()) return current != "public.item" && target == "public.item";
        current = std::string(it->second);
    }
    return false;
}

std::string MFAttachmentURLForPart(uint32_t libraryID, std::string_view partNumber) {
    return std::string(MFAttachmentURLScheme) + "://" + std::to_string(libraryID) + "/" + std::string(partNumber);
}

std::optional<std::pair<uint32_t, std::string>> MFParseAttachmentURL(std::string_view url) {
    const std::string prefix = std::string(MFAttachmentURLScheme) + "://";
    if (url.size() > 256 || url.substr(0, prefix.size()) != prefix) return std::nullopt;
    url.remove_prefix(prefix.size());
    size_t slash = url.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    uint32_t id = 0;
    auto idText = url.substr(0, slash);
    auto [end, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
    // One spelling per id: no sign, no leading zero.
    if (ec != std::errc() || end != idText.data() + idText.size() || id == 0 || idText.front() == '0')
        return std::nullopt;
    std::string_view number = url.substr(slash + 1);
    if (!MFIsValidPartNumber(number)) return std::nullopt;
    return std::make_pair(id, std::string(number));
}

bool MFIsValidPartNumber(std::string_view number) {
    // Positive decimal pieces without leading zeros, joined by dots.
    if (number.empty() || number.size() > 128 || number.back() == '.') return false;
    bool pieceStart = true;
    for (char c : number) {
        if (c == '.') {
            if (pieceStart) return false;
            pieceStart = true;
        } else if (c >= '0' && c <= '9') {
            if (pieceStart && c == '0') return false;
            pieceStart = false;
        } else {
            return false;
        }
    }
    return true;
}

MFAttachment::MFAttachment(std::string url, std::string partNumber, const MFMimePart& part)
    : url_(std::move(url)), partNumber_(std::move(partNumber)), mimeType_(part.contentType), data_(part.body) {
    if (!part.filename.empty()) fileName_ = part.filename;
    else if (auto name = part.parameters.find("name"); name != part.parameters.end() && !name->second.empty())
        fileName_ = name->second;
    if (auto charset = part.parameters.find("charset"); charset != part.parameters.end() && !charset->second.empty())
        textEncodingName_ = charset->second;
    decodedSize_ = encodedSize_ = data_.size();
}

std::shared_ptr<gnd::GndProgress> MFAttachment::downloadProgress() const {
    std::lock_guard lock(progressLock_);
    return progress_;
}

void MFAttachment::fetchDataWithCompletion(FetchCompletion completion) {
    std::shared_ptr<gnd::GndProgress> progress;
    {
        std::lock_guard lock(progressLock_);
        if (!progress_ || progress_->isCancelled())
            progress_ = gnd::GndProgress::progressWithTotalUnitCount(static_cast<int64_t>(std::max<uint64_t>(decodedSize_, 1)));
        progress = progress_;
    }
    auto data = data_;
    dispatch::Queue::global(dispatch::QoS::UserInitiated)->async([progress, data = std::move(data), completion = std::move(completion)] {
        if (progress->isCancelled()) {
            if (completion) completion(std::nullopt, prim::makeError(kMFMessageLibraryErrorDomain, 1028, "The download was cancelled."));
            return;
        }
        if (data.empty()) {
            progress->cancel();
            if (completion)
                completion(std::nullopt, prim::makeError(kMFMessageLibraryErrorDomain, kMFLibraryErrorNotFound,
                                                         "The attachment's data is not in the stored message."));
            return;
        }
        progress->setCompletedUnitCount(progress->totalUnitCount());
        if (completion) completion(data, nullptr);
    });
}

std::string MFAttachment::typeIdentifier() const {
    std::string type = MFTypeIdentifierForMIMEType(mimeType_);
    if (type != "public.data" || !fileName_) return type;
    const auto dot = fileName_->rfind('.');
    if (dot == std::string::npos) return type;
    const std::string extension = lower(std::string_view(*fileName_).substr(dot + 1));
    for (const auto& entry : kExtensions)
        if (extension == entry.mimeType) return entry.identifier;
    return type;
}

std::filesystem::path MFAttachment::path() const {
    // The directory is named by the URL's digest and the file by a cleaned
    // copy of the name the sender chose, so no name can step out of it. A
    // copy written to be opened is a temporary file: the purge takes it
    // once it has not been written for a while.
    std::string name = fileName_.value_or("Attachment");
    for (auto& c : name)
        if (c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20) c = '_';
    if (name.empty() || name == "." || name == ".." || name.front() == '.') name = "_" + name;
    if (name.size() > 200) name = name.substr(name.size() - 200);
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : url_) h = (h ^ c) * 1099511628211ull;
    char dir[17];
    std::snprintf(dir, sizeof dir, "%016llx", static_cast<unsigned long long>(h));
    return MFTemporaryDirectory() / "Attachments" / dir / name;
}

std::string MFAttachment::fileURL() const { return "file://" + path().string(); }

bool MFAttachment::writeToDiskWithData(const std::vector<uint8_t>& data) const {
    const auto p = path();
    if (!paths::ensureDirectory(p.parent_path(), 0700)) return false;
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

bool MFAttachment::conformsToType(std::string_view typeIdentifier) const {
    return MFTypeIdentifierConformsTo(this->typeIdentifier(), typeIdentifier);
}

std::optional<std::vector<uint8_t>> MFAttachment::fetchLocalData() const {
    if (data_.empty()) return std::nullopt;
    return data_;
}

std::vector<std::string> MFAttachmentURLsOfMessage(const MFLibraryMessage& message) {
    auto data = message.messageData();
    if (data.empty()) return {};
    auto mime = MFParseMimeMessage(data);
    std::vector<std::string> urls;
    for (const auto& numbered : MFAttachmentPartsOfBody(mime.body))
        urls.push_back(MFAttachmentURLForPart(message.libraryID(), numbered.partNumber));
    return urls;
}

namespace {

// Never destroyed: body loaders on other threads may ask for it while the
// process exits.
std::mutex& defaultManagerMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::shared_ptr<MFAttachmentManager>& installedDefaultManager() {
    static auto* manager = new std::shared_ptr<MFAttachmentManager>;
    return *manager;
}

} // namespace

std::shared_ptr<MFAttachmentManager> MFAttachmentManager::defaultManager() {
    static auto* overDefaultLibrary = new std::shared_ptr<MFAttachmentManager>(std::make_shared<MFAttachmentManager>());
    std::lock_guard lock(defaultManagerMutex());
    return installedDefaultManager() ? installedDefaultManager() : *overDefaultLibrary;
}

void MFAttachmentManager::setDefaultManager(std::shared_ptr<MFAttachmentManager> manager) {
    std::lock_guard lock(defaultManagerMutex());
    installedDefaultManager() = std::move(manager);
}

std::shared_ptr<MFAttachmentLibraryManager> MFAttachmentLibraryManager::initWithPrimaryLibrary(
    MFMailMessageLibraryRef library) {
    if (!library) return nullptr;
    return std::make_shared<MFAttachmentLibraryManager>(std::move(library));
}

MFMailMessageLibraryRef MFAttachmentManager::library() {
    return library_ ? library_ : MFMailMessageLibrary::defaultInstance();
}

prim::Result<std::vector<MFAttachmentRef>> MFAttachmentManager::attachmentsForURLs(const std::vector<std::string>& urls) {
    MFMailMessageLibraryRef lib;
    // Each message is read once however many of its parts are asked.
    std::map<uint32_t, MFMimeMessage> messages;
    std::map<const MFRFC822AttachmentDataProvider*, MFMimeMessage> attached;
    std::vector<MFAttachmentRef> out;
    for (const auto& url : urls) {
        // "<base URL>/<part number>": a part of an attached message shown by
        // itself, answered by the provider registered for that base URL.
        if (const size_t slash = url.rfind('/'); slash != std::string::npos && slash > 0 && url.size() <= 1024) {
            if (auto provider = MFAttachmentManagerProviderForBaseURL(*this, url.substr(0, slash))) {
                const std::string_view number = std::string_view(url).substr(slash + 1);
                if (!MFIsValidPartNumber(number)) return attachmentError("not an attachment URL");
                auto it = attached.find(provider.get());
                if (it == attached.end()) it = attached.emplace(provider.get(), MFParseMimeMessage(provider->data())).first;
                const MFMimePart* part = partWithNumber(it->second.body, number);
                if (!part || !isAttachmentPart(*part)) return attachmentError("no attachment " + std::string(number));
                out.push_back(std::make_shared<MFAttachment>(url, std::string(number), *part));
                continue;
            }
        }
        if (!lib && !(lib = library())) return attachmentError("no message library");
        auto parsed = MFParseAttachmentURL(url);
        if (!parsed) return attachmentError("not an attachment URL");
        auto [libraryID, number] = *parsed;
        auto it = messages.find(libraryID);
        if (it == messages.end()) {
            auto data = lib->messageDataForLibraryID(libraryID);
            if (data.empty()) return attachmentError("no stored message " + std::to_string(libraryID));
            it = messages.emplace(libraryID, MFParseMimeMessage(data)).first;
        }
        const MFMimePart* part = partWithNumber(it->second.body, number);
        if (!part || !isAttachmentPart(*part)) return attachmentError("no attachment " + number);
        out.push_back(std::make_shared<MFAttachment>(url, number, *part));
    }
    return out;
}

MFMessageViewingContext::MFMessageViewingContext(MFLibraryMessageRef message, MFAttachmentManagerRef attachmentManager)
    : message_(std::move(message)), attachmentManager_(std::move(attachmentManager)) {}

void MFMessageViewingContext::loadAsHTML(bool downloadIfNecessary) {
    contentParts_.clear();
    if (!message_) return;
    if (!message_->isMessageContentsLocallyAvailable()) {
        auto lib = message_->library();
        if (!downloadIfNecessary || !lib) return;
        if (auto downloaded = lib->downloadBodyForMessage(*message_); !downloaded) {
            MFActivityMonitor::currentMonitor()->setError(downloaded.error());
            return;
        }
    }
    auto data = message_->messageData();
    if (data.empty()) return;
    auto mime = MFParseMimeMessage(data);
    collectDocuments(mime.body, contentParts_, 0);
}

void MFMessageViewingContext::loadFull() {
    loaded_ = false;
    if (!message_) return;
    if (!message_->isMessageContentsLocallyAvailable()) {
        auto lib = message_->library();
        if (!lib) return;
        if (auto downloaded = lib->downloadBodyForMessage(*message_); !downloaded) {
            MFActivityMonitor::currentMonitor()->setError(downloaded.error());
            return;
        }
    }
    loaded_ = message_->isMessageContentsLocallyAvailable();
}

std::string MFStringByEscapingHTMLCodes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

std::string MFHTMLFromPlainText(std::string_view text) {
    std::string out = "<html><body>";
    size_t depth = 0;
    while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t level = 0;
        while (!line.empty() && (line.front() == '>' || (level > 0 && line.front() == ' '))) {
            if (line.front() == '>') ++level;
            line.remove_prefix(1);
        }
        for (; depth < level; ++depth) out += "<blockquote type=\"cite\">";
        for (; depth > level; --depth) out += "</blockquote>";
        appendEscaped(out, line);
        out += "<br>";
    }
    for (; depth > 0; --depth) out += "</blockquote>";
    out += "</body></html>";
    return out;
}

std::pair<std::vector<uint8_t>, std::vector<uint8_t>> MFSplitHeaderAndBody(const std::vector<uint8_t>& rfc822) {
    std::string_view text(reinterpret_cast<const char*>(rfc822.data()), rfc822.size());
    size_t start = 0;
    while (start < text.size()) {
        size_t eol = text.find('\n', start);
        if (eol == std::string_view::npos) break;
        std::string_view line = text.substr(start, eol - start);
        if (line.empty() || line == "\r") {
            auto split = rfc822.begin() + static_cast<ptrdiff_t>(eol + 1);
            return {std::vector<uint8_t>(rfc822.begin(), split), std::vector<uint8_t>(split, rfc822.end())};
        }
        start = eol + 1;
    }
    return {rfc822, {}};
}

} // namespace tessel::mail
