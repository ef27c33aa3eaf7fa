// Messages of the watch content tests, also the content fuzz target's seeds.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tessel::quillon::watchtest {

// 400 x 20 and 8 x 8 pixel PNGs.
inline const char* kWidePNG =
    "iVBORw0KGgoAAAANSUhEUgAAAZAAAAAUCAIAAAAsi/zhAAAAUElEQVR42u3UQQkAAAwDsSqpfymTNReDQSAK7nGZFuCFSAAYFoBhAYYFYFgAhgUYFoBhARgWYFgAhgVgWIBhARgWgGEBhgVgWACGBRgWwL0FJT++0sZXq24AAAAASUVORK5CYII=";
inline const char* kSmallPNG =
    "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEUlEQVR42mOQizqBFTEMLQkAGBlQAUe2mrMAAAAASUVORK5CYII=";

// The subject is also the left side of the Message-ID, so use a different one-word subject for
// each message that must be told apart. The block ends after the Content-Type line; the caller
// adds the empty line that closes the headers.
inline std::string headerBlock(const std::string& subject, const std::string& contentType) {
    return "From: Pia <pia@example.net>\r\nTo: me@example.net\r\nSubject: " + subject +
           "\r\nDate: 02 Mar 2026 09:00:00 +0000\r\nMessage-ID: <" + subject +
           "@example.net>\r\nMIME-Version: 1.0\r\nContent-Type: " + contentType + "\r\n";
}

// The text goes in as it is, with no transfer encoding, so it has to be valid UTF-8 to match the
// charset named in the header.
inline std::string plainMessage(const std::string& subject, const std::string& text) {
    return headerBlock(subject, "text/plain; charset=utf-8") + "\r\n" + text + "\r\n";
}

inline std::string htmlMessage(const std::string& subject, const std::string& html) {
    return headerBlock(subject, "text/html; charset=utf-8") + "\r\n" + html + "\r\n";
}

// `plain` is bare text, but `htmlPart` must bring its own headers and empty line. That lets
// callers choose a charset or encoding that does not fit the bytes. The HTML goes last, the place
// of the preferred version in multipart/alternative.
inline std::string alternativeMessage(const std::string& subject, const std::string& plain, const std::string& htmlPart) {
    return headerBlock(subject, "multipart/alternative; boundary=\"alt\"") +
           "\r\n--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + plain + "\r\n--alt\r\n" + htmlPart +
           "\r\n--alt--\r\n";
}

// `png` is already base64 text. The Content-ID has angle brackets here, while a "cid:" link names
// it without them. No boundary line is included, so the caller writes one in front; the closing
// line break lets the next boundary start on its own line.
inline std::string imagePart(const std::string& contentId, const std::string& name, const char* png) {
    return "Content-Type: image/png; name=\"" + name + "\"\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <" +
           contentId + ">\r\nContent-Disposition: inline; filename=\"" + name + "\"\r\n\r\n" + png + "\r\n";
}

// An HTML body showing `ids` inline ("cid:" images), each a related part.
inline std::string relatedMessage(const std::string& subject, const std::vector<std::string>& ids,
                                  const char* png = kWidePNG) {
    std::string html = "<html><body><p>Look at these.</p>";
    // The tag states 400 x 20 even when the smaller picture is passed in.
    for (const auto& id : ids) html += "<img src=\"cid:" + id + "\" width=\"400\" height=\"20\">";
    html += "</body></html>";
    std::string m = headerBlock(subject, "multipart/related; boundary=\"rel\"; type=\"text/html\"") +
                    "\r\n--rel\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n";
    // The HTML is part 1, so the first id becomes part 2 under the name pic1.png, the second part
    // 3 under pic2.png, and so on. With no ids only the HTML part remains.
    for (size_t i = 0; i < ids.size(); ++i)
        m += "--rel\r\n" + imagePart(ids[i], "pic" + std::to_string(i + 1) + ".png", png);
    return m + "--rel--\r\n";
}

// Text with a PDF attached.
inline std::string mixedMessage(const std::string& subject) {
    // The PDF part has a Content-ID, and the parser tests rely on it: an attachment with one is
    // listed once, although the parser reaches it twice.
    return headerBlock(subject, "multipart/mixed; boundary=\"mix\"") +
           "\r\n--mix\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe report is attached.\r\n"
           "--mix\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\nContent-Disposition: attachment; "
           "filename=\"report.pdf\"\r\nContent-ID: <report@example.net>\r\n\r\n%PDF-1.\r\n--mix--\r\n";
}

// HTML whose bytes are not valid in the character set it names, beside
// a plain alternative.
inline std::string badCharsetMessage(const std::string& subject) {
    // In UTF-8, E9 would need continuation bytes after it, and FF and FE never occur. That makes
    // three bad bytes, which the parser test expects as three replacement characters. The 8bit
    // encoding passes them through as they are.
    return alternativeMessage(subject, "The plain side reads fine.",
                              "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                              "<p>caf\xE9 \xFF\xFE broken</p>");
}

// HTML with nothing to convert (a comment only) beside a plain alternative.
inline std::string unconvertibleMessage(const std::string& subject) {
    // A comment is well-formed HTML that yields no text, which makes the parser fall back to the
    // plain side.
    return alternativeMessage(subject, "The plain side reads fine.",
                              "Content-Type: text/html; charset=utf-8\r\n\r\n<!-- nothing to show -->");
}

// Every message above, by name (the fuzz seeds).
inline std::vector<std::pair<std::string, std::string>> contentSeedMessages() {
    // Each name becomes a file name when the seeds are written, so names must be unique and usable
    // as such.
    return {{"plain", plainMessage("plain", "Hello watch.")},
            {"html", htmlMessage("html", "<html><body><p>Hello <b>bold</b> watch.</p></body></html>")},
            {"alternative",
             alternativeMessage("alternative", "Plain side.",
                                "Content-Type: text/html; charset=utf-8\r\n\r\n<p>HTML side.</p>")},
            {"related", relatedMessage("related", {"one@x", "two@x"})},
            {"mixed", mixedMessage("mixed")},
            {"bad_charset", badCharsetMessage("badcharset")},
            {"unconvertible", unconvertibleMessage("unconvertible")}};
}

} // namespace tessel::quillon::watchtest
