/*
 * Runs an extension program for one request and writes the outcome as one binary property-list
 * dictionary to standard output; it also holds the functions that read such an answer back.
 * IFIndexExtensionMain checks the arguments, makes the handler, calls the hook for the operation
 * and writes the encoded answer. The encoders and decoders meet only in the dictionary's keys and
 * value types, so a change to one side must be made to the other. Nothing goes to standard output
 * before the hook's outcome is known, and a usage message goes to standard error.
 */
#include "platform/indexfeed/if_index_extension.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "platform/base/unix_socket.h"
#include "platform/primlib/future.h"
#include "platform/primlib/plist.h"

namespace tessel::indexfeed {

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitWriteFailed = 74;

// A dictionary that cannot be written gives an empty vector, which IFIndexExtensionMain treats
// like a failed write.
std::vector<uint8_t> encode(const prim::Ref<prim::Dictionary>& answer) {
    auto bytes = prim::writePlist(*answer, prim::PlistFormat::Binary);
    return bytes ? std::move(*bytes) : std::vector<uint8_t>{};
}

// Null covers three cases alike: no bytes, bytes that are not a property list, and a list whose
// top value is not a dictionary.
prim::Ref<prim::Dictionary> decode(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return nullptr;
    auto value = prim::readPlist(bytes);
    if (!value) return nullptr;
    return prim::cast<prim::Dictionary>(*value);
}

prim::Ref<prim::Error> badAnswer(std::string why) {
    return prim::makeError(kIFExtensionHostErrorDomain, kIFExtensionHostErrorBadAnswer, std::move(why));
}

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s reindexAll | reindexItems <identifier>... | dataForItem <item> <type>\n", program);
    return kExitUsage;
}

// Runs one re-index hook and waits for its acknowledgement, for at most the
// limit, or until the extension drops the handler.
bool reindex(const std::function<void(std::function<void()>)>& hook, const IFIndexExtensionOptions& options) {
    prim::Future<void> acknowledged;
    {
        // The inner scope drops this promise once the hook has returned, which leaves the
        // extension's copies of the handler as the only holders. If it were still alive during the
        // wait, a handler dropped without a call would go unnoticed until the limit.
        prim::Promise<void> promise;
        acknowledged = promise.future();
        // The promise is captured by value because the extension may keep the handler after this
        // function has returned.
        hook([promise] { promise.succeed(); });
    }
    if (!acknowledged.wait(options.acknowledgementLimit)) return false;
    // The wait also ends when the handler is dropped, so the result decides whether there was an
    // acknowledgement.
    return static_cast<bool>(acknowledged.result());
}

} // namespace

std::optional<std::vector<uint8_t>> IFIndexExtensionRequestHandler::dataForSearchableIndexItemIdentifierTypeIdentifierError(
    const IFSearchableIndexRef&, const std::string&, const std::string&, prim::Ref<prim::Error>* error) {
    if (error) *error = prim::makeError(IFIndexErrorDomain, IFIndexErrorCodeItemDataUnavailable, "no data");
    return std::nullopt;
}

std::vector<uint8_t> IFEncodeAcknowledgement(bool acknowledged) {
    return encode(prim::dict({{"acknowledged", acknowledged}}));
}

// False is a proper answer and differs from an empty optional, so callers must test the optional
// before they use its value.
std::optional<bool> IFDecodeAcknowledgement(std::span<const uint8_t> bytes) {
    auto answer = decode(bytes);
    auto value = answer ? prim::cast<prim::Boolean>(answer->get("acknowledged")) : nullptr;
    if (!value) return std::nullopt;
    return value->value();
}

// The optional decides, not the size: empty data still travels as data, and an error given along
// with data is not sent. With neither, the answer is IFIndexErrorDomain with code -1.
std::vector<uint8_t> IFEncodeItemData(const std::optional<std::vector<uint8_t>>& data, const prim::Ref<prim::Error>& error) {
    auto answer = prim::Dictionary::make();
    if (data) {
        answer->set("data", prim::Data::make(*data));
    } else {
        answer->set("errorDomain", prim::String::make(error ? error->domain() : IFIndexErrorDomain));
        answer->set("errorCode", prim::Number::fromInt(error ? error->code() : IFIndexErrorCodeUnknown));
    }
    return encode(answer);
}

// The extension's own error and an unreadable answer are both errors here; the domain tells them
// apart. Only the domain and code travel, so the message is a fixed text.
prim::Result<std::vector<uint8_t>> IFDecodeItemData(std::span<const uint8_t> bytes) {
    auto answer = decode(bytes);
    if (!answer) return badAnswer("the answer is not a dictionary");
    if (auto data = prim::cast<prim::Data>(answer->get("data"))) {
        auto span = data->bytes();
        return std::vector<uint8_t>(span.begin(), span.end());
    }
    auto domain = prim::cast<prim::String>(answer->get("errorDomain"));
    auto code = prim::cast<prim::Number>(answer->get("errorCode"));
    if (!domain || !code) return badAnswer("the answer holds neither data nor an error");
    return prim::makeError(domain->value(), code->int64Value(), "the extension gave no data");
}

int IFIndexExtensionMain(int argc, char** argv, const IFIndexExtensionPrincipalClass& principalClass,
                         const IFIndexExtensionOptions& options) {
    const char* program = argc > 0 ? argv[0] : "extension";
    // This must come before argv[1] is read and the argument vector is built: with argc 1, the
    // range from argv + 2 to argv + 1 would run backwards.
    if (argc < 2 || !principalClass) return usage(program);
    const std::string_view operation = argv[1];
    std::vector<std::string> arguments(argv + 2, argv + argc);
    // reindexAll takes no arguments, dataForItem exactly two, and reindexItems any number,
    // including none. "dataForItem a" therefore ends with 64 before a handler is made.
    if (!(operation == "reindexAll" && arguments.empty()) && operation != "reindexItems" &&
        !(operation == "dataForItem" && arguments.size() == 2))
        return usage(program);
    auto handler = principalClass();
    if (!handler) return usage(program);
    // The index the extension serves, though no request of ours needs to
    // open it.
    auto index = IFSearchableIndex::defaultSearchableIndex();

    std::vector<uint8_t> answer;
    if (operation == "reindexAll") {
        // A missing acknowledgement is not a failure of the program: it writes an answer of false
        // and still exits with 0.
        answer = IFEncodeAcknowledgement(reindex(
            [&](std::function<void()> ack) {
                handler->searchableIndexReindexAllSearchableItemsWithAcknowledgementHandler(index, std::move(ack));
            },
            options));
    } else if (operation == "reindexItems") {
        answer = IFEncodeAcknowledgement(reindex(
            [&](std::function<void()> ack) {
                handler->searchableIndexReindexSearchableItemsWithIdentifiersAcknowledgementHandler(index, arguments,
                                                                                                   std::move(ack));
            },
            options));
    } else {
        prim::Ref<prim::Error> error;
        auto data = handler->dataForSearchableIndexItemIdentifierTypeIdentifierError(index, arguments[0], arguments[1],
                                                                                     &error);
        answer = IFEncodeItemData(data, error);
    }
    // Status 0 needs both a non-empty answer and a complete write; an answer that could not be
    // encoded exits with 74 too.
    return !answer.empty() && net::writeAll(STDOUT_FILENO, answer.data(), answer.size()) ? 0 : kExitWriteFailed;
}

} // namespace tessel::indexfeed
