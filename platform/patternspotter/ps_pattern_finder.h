// The pattern finder behind the data detectors and the suggestions of
// mail: dates (with or without a time), phone numbers, postal addresses
// and parcel tracking numbers in plain text, found by hand-written
// scanning in one pass with a bounded look-ahead at each word, so any
// input costs time in proportion to its length. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::patternspotter {

// Kinds of a found pattern; the numbers are the detectors' result categories.
inline constexpr int64_t PSPatternDate = 4;
inline constexpr int64_t PSPatternPhoneNumber = 2;
inline constexpr int64_t PSPatternAddress = 3;
inline constexpr int64_t PSPatternTrackingNumber = 5;

struct PSFoundPattern {
    int64_t category = 0;
    // Byte range in the text scanned.
    size_t location = 0;
    size_t length = 0;
    // The value found: a date as "2027-01-05" or "2027-01-05T15:00"; a phone
    // number as "+" and its digits (North-American numbers get their "1");
    // an address as written, on one line; a tracking number as written.
    std::string value;
    // A date's wall-clock time as seconds since 1970 read in UTC (the text
    // names no zone); none for other kinds.
    std::optional<int64_t> date;
    bool hasTime = false;
};

// Every pattern of the text, in order, none overlapping another; at one
// place the longest reading wins. Lone numbers, numbers inside longer runs
// of digits or letters and impossible dates ("February 30") are not found.
std::vector<PSFoundPattern> PSFindPatterns(std::string_view text);

// The text a reader sees of an HTML document: tags, comments, scripts and
// style sheets dropped, block ends as line breaks, character references
// decoded (UTF-8). Malformed markup is read as far as it goes.
std::string PSTextFromHTML(std::string_view html);
// The same, of what the message itself writes: quoted earlier messages
// (blockquotes, quote containers) leave only a line break.
std::string PSOwnTextFromHTML(std::string_view html);

} // namespace tessel::patternspotter
