#include "mail/plugins/quillecho/cr_csv_parser.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/log/log.h"
#include "platform/primlib/plist_check.h"

namespace tessel::quillecho {

namespace {

const log::Logger& csvLog() {
    static const log::Logger logger("com.corvex.quillon", "Quillecho");
    return logger;
}

constexpr size_t kMinimumRead = 4096;
constexpr size_t kInitialWindow = 128;

bool isTextEnd(char c) { return c == '\r' || c == '\n' || c == '"'; }

} // namespace

CRCSVParser::CRCSVParser(const std::filesystem::path& path) {
    setSeparator(",");
    _stream = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

CRCSVParser::~CRCSVParser() { didFinishParsing(); }

void CRCSVParser::setSeparator(const std::string& separator) {
    _separator = separator;
    _separatorData = separator;
}

void CRCSVParser::didFindError(int code) {
    csvLog().error("error during csv parsing: %{public}s", std::string(kCRCSVParserErrorDomain) + " error " + std::to_string(code));
    if (!_parserError) _parserError = CRCSVError{kCRCSVParserErrorDomain, code};
}

void CRCSVParser::didFinishParsing() {
    if (_stream >= 0) ::close(_stream);
    _stream = -1;
}

bool CRCSVParser::parseableDataAvailable() {
    if (available() > 0) return true;
    fillBuffer(1);
    return available() > 0;
}

void CRCSVParser::fillBuffer(size_t size) {
    if (!shouldProceedParsing() || available() >= size || _streamAtEnd || _stream < 0) return;
    const size_t want = std::max(size, kMinimumRead);
    char stackBuffer[kMinimumRead];
    std::unique_ptr<char[]> heapBuffer;
    char* buffer = stackBuffer;
    if (want > kMinimumRead) {
        heapBuffer.reset(new char[want]);
        buffer = heapBuffer.get();
    }
    ssize_t got;
    do {
        got = ::read(_stream, buffer, want);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        didFindError(CRCSVErrorStreamRead);
        return;
    }
    if (got == 0) _streamAtEnd = true;
    // Only the unconsumed bytes are kept.
    _data.erase(0, _head);
    _head = 0;
    _data.append(buffer, static_cast<size_t>(got));
}

bool CRCSVParser::ensureBufferSize(size_t size) {
    fillBuffer(size);
    if (!shouldProceedParsing()) return false;
    if (available() < size) {
        didFindError(CRCSVErrorNotEnoughData);
        return false;
    }
    return true;
}

bool CRCSVParser::separatorAt(size_t offset) const {
    return !_separatorData.empty() && _data.compare(offset, _separatorData.size(), _separatorData) == 0;
}

bool CRCSVParser::takeText(size_t length, std::string& into) {
    std::string text = _data.substr(_head, length);
    if (!prim::detail::isValidUtf8(text)) {
        didFindError(CRCSVErrorInvalidUTF8);
        return false;
    }
    _head += length;
    into += text;
    return true;
}

// Plain text up to CR, LF, a double quote or a separator. Every record
// ends in a line break, so text that runs into the end of the file is cut
// short; inside quotes it means the closing quote is missing.
std::optional<std::string> CRCSVParser::parsePlainText(bool insideQuotes) {
    if (!shouldProceedParsing()) return std::nullopt;
    size_t window = kInitialWindow;
    fillBuffer(window);
    for (;;) {
        if (!shouldProceedParsing()) return std::nullopt;
        const size_t limit = std::min(window, available());
        const bool atEnd = available() < window && _streamAtEnd;
        size_t length = 0;
        bool found = false;
        for (; length < limit; ++length) {
            const char c = _data[_head + length];
            if (isTextEnd(c)) {
                found = true;
                break;
            }
            if (!_separatorData.empty() && c == _separatorData[0]) {
                // A separator cut by the window's end is not known yet.
                if (_head + length + _separatorData.size() > _head + limit && !atEnd) break;
                if (separatorAt(_head + length)) {
                    found = true;
                    break;
                }
            }
        }
        if (!found && atEnd) {
            didFindError(insideQuotes ? CRCSVErrorUnterminatedQuote : CRCSVErrorNotEnoughData);
            return std::nullopt;
        }
        if (found) {
            if (length == 0) {
                // One empty text per place; a second would never move on.
                if (_consumedNullText) return std::nullopt;
                _consumedNullText = true;
                return std::string();
            }
            std::string text;
            if (!takeText(length, text)) return std::nullopt;
            _consumedNullText = false;
            return text;
        }
        window *= 2;
        fillBuffer(window);
        if (!shouldProceedParsing()) return std::nullopt;
        // The wider window has to bring bytes not scanned yet.
        if (available() <= limit && !_streamAtEnd) {
            didFindError(CRCSVErrorNotEnoughData);
            return std::nullopt;
        }
    }
}

std::optional<std::string> CRCSVParser::parseQuotedField() {
    if (!ensureBufferSize(1)) return std::nullopt;
    ++_head; // the opening quote
    _consumedNullText = false;
    std::string field;
    for (;;) {
        fillBuffer(1);
        if (!shouldProceedParsing()) return std::nullopt;
        if (available() == 0) {
            didFindError(CRCSVErrorUnterminatedQuote);
            return std::nullopt;
        }
        const char c = _data[_head];
        if (c == '"') {
            fillBuffer(2);
            if (!shouldProceedParsing()) return std::nullopt;
            if (available() >= 2 && _data[_head + 1] == '"') {
                field += '"';
                _head += 2;
                continue;
            }
            ++_head; // the closing quote
            return field;
        }
        if (c == '\r' || c == '\n') {
            takeLineBreak();
            field += '\n';
            continue;
        }
        fillBuffer(_separatorData.size());
        if (separatorAt(_head)) {
            field += _separator;
            _head += _separatorData.size();
            continue;
        }
        auto text = parsePlainText(true);
        if (!text) {
            if (shouldProceedParsing()) didFindError(CRCSVErrorUnterminatedQuote);
            return std::nullopt;
        }
        field += *text;
    }
}

std::optional<std::string> CRCSVParser::parseField() {
    fillBuffer(1);
    if (!shouldProceedParsing()) return std::nullopt;
    if (available() > 0 && _data[_head] == '"') return parseQuotedField();
    return parsePlainText(false);
}

bool CRCSVParser::takeSeparator() {
    if (_separatorData.empty()) return false;
    fillBuffer(_separatorData.size());
    if (!shouldProceedParsing() || !separatorAt(_head)) return false;
    _head += _separatorData.size();
    _consumedNullText = false;
    return true;
}

void CRCSVParser::takeLineBreak() {
    fillBuffer(1);
    if (available() > 0 && _data[_head] == '\r') ++_head;
    fillBuffer(1);
    if (available() > 0 && _data[_head] == '\n') ++_head;
    _consumedNullText = false;
}

std::optional<std::vector<std::string>> CRCSVParser::parseRecord() {
    std::vector<std::string> fields;
    auto field = parseField();
    if (!field) return std::nullopt;
    fields.push_back(std::move(*field));
    while (shouldProceedParsing() && takeSeparator()) {
        // A separator at the very end of the file has no field after it.
        if (!parseableDataAvailable()) {
            if (shouldProceedParsing()) didFindError(CRCSVErrorMissingField);
            return std::nullopt;
        }
        field = parseField();
        if (!field) {
            if (shouldProceedParsing()) didFindError(CRCSVErrorMissingField);
            return std::nullopt;
        }
        fields.push_back(std::move(*field));
    }
    if (!shouldProceedParsing()) return std::nullopt;
    return fields;
}

bool CRCSVParser::parse() {
    if (_parsed) return false;
    _parsed = true;
    if (_stream < 0) {
        didFindError(CRCSVErrorStreamRead);
        return false;
    }
    auto deliver = [this](std::optional<std::vector<std::string>> record) {
        if (record && !record->empty() && _parsedLineBlock) _parsedLineBlock(*this, *record);
    };
    if (parseableDataAvailable()) deliver(parseRecord());
    while (shouldProceedParsing() && parseableDataAvailable()) {
        takeLineBreak();
        // The line break that ends the last record leaves nothing to read.
        if (!parseableDataAvailable()) break;
        deliver(parseRecord());
    }
    if (!_parserError && !_shouldAbort) didFinishParsing();
    return !_parserError;
}

} // namespace tessel::quillecho
