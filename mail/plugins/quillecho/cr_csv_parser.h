// The streaming CSV reader of the recents export: records come to the
// handler one at a time while the file is read in chunks, so an export of
// any size is never held whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessel::quillecho {

inline constexpr const char* kCRCSVParserErrorDomain = "CRCSVParserErrorDomain";

// Codes of kCRCSVParserErrorDomain.
enum CRCSVParserErrorCode : int {
    CRCSVErrorStreamRead = 0,      // reading the file failed
    CRCSVErrorNotEnoughData = 1,   // a step needs more bytes than are left
    CRCSVErrorMissingField = 2,    // a separator is not followed by a field
    CRCSVErrorInvalidUTF8 = 3,     // a text is not valid UTF-8
    CRCSVErrorUnterminatedQuote = 4,
};

struct CRCSVError {
    std::string domain = kCRCSVParserErrorDomain;
    int code = 0;
};

class CRCSVParser {
public:
    using ParsedLineBlock = std::function<void(CRCSVParser&, const std::vector<std::string>&)>;

    // Opens the file; a file that cannot be opened fails parse() with code 0.
    explicit CRCSVParser(const std::filesystem::path& path);
    ~CRCSVParser();
    CRCSVParser(const CRCSVParser&) = delete;
    CRCSVParser& operator=(const CRCSVParser&) = delete;

    void setSeparator(const std::string& separator);
    const std::string& separator() const { return _separator; }
    void setParsedLineBlock(ParsedLineBlock block) { _parsedLineBlock = std::move(block); }

    // Reads the whole file, handing every non-empty record to the handler;
    // true when no error occurred. Runs once per parser.
    bool parse();
    void abortParsing() { _shouldAbort = true; }
    const std::optional<CRCSVError>& parserError() const { return _parserError; }
    bool shouldProceedParsing() const { return !_shouldAbort && !_parserError; }
    bool parseableDataAvailable();

private:
    void didFindError(int code);
    void didFinishParsing();
    size_t available() const { return _data.size() - _head; }
    void fillBuffer(size_t size);
    bool ensureBufferSize(size_t size);
    bool separatorAt(size_t offset) const;

    std::optional<std::vector<std::string>> parseRecord();
    std::optional<std::string> parseField();
    std::optional<std::string> parsePlainText(bool insideQuotes);
    std::optional<std::string> parseQuotedField();
    bool takeSeparator();
    void takeLineBreak();
    bool takeText(size_t length, std::string& into);

    int _stream = -1;
    bool _streamAtEnd = false;
    std::string _data;
    uint64_t _head = 0;
    std::string _separator;
    std::string _separatorData;
    bool _consumedNullText = false;
    ParsedLineBlock _parsedLineBlock;
    std::optional<CRCSVError> _parserError;
    bool _shouldAbort = false;
    bool _parsed = false;
};

} // namespace tessel::quillecho
