// The fixture thread of the attachment and sender-card tests
// (platform/mailengine/tests/fixtures/Conversation), and its fifth message,
// signed by a certificate that an authority made for the run issues.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/mailengine/mf_library.h"
#include "platform/trustsheet/testing/ts_test_authority.h"
#include "platform/trustsheet/ts_smime.h"

namespace tessel::quillon::testing_support {

inline std::filesystem::path conversationFixtureDir() {
    // The build has to define QUILLON_FIXTURES_DIR as a path string.
    return std::filesystem::path(QUILLON_FIXTURES_DIR) / "Conversation";
}

inline std::vector<uint8_t> fixtureBytes(const std::string& fileName) {
    // Binary mode keeps CRLF line ends untouched. A file that cannot be opened gives an empty
    // vector and no error, so a mistyped name shows up only later, in the parsed message.
    std::ifstream in(conversationFixtureDir() / fileName, std::fstream::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline mail::MFMailMessageRef fixtureMessage(const std::string& fileName) {
    return mail::MFMailMessage::messageWithRFC822Data(fixtureBytes(fileName));
}

// Kim's signed confirmation, the thread's fifth message.
inline std::string signedFixtureMessage(const trustsheet::testing::TSTestIdentity& kim,
                                        const std::vector<std::string>& chainPEM) {
    // The signed part carries its own Content-Type header and CRLF line ends. The signature is
    // made over this text, so it must not be altered after signing.
    const std::string content = "Content-Type: text/plain; charset=utf-8\r\n\r\nConfirmed for the 10th, signed so you "
                                "know it is me.\r\n\r\nKim\r\n";
    const std::string body = trustsheet::TSSMIMESignDetached(content, kim.keyPEM, kim.certificatePEM, chainPEM);
    // These outer headers are added after signing and are not covered by the signature. No blank
    // line follows References: `body` continues the header block, so it has to begin with its own
    // MIME headers.
    return "From: Kim Lee <kim@example.com>\r\nTo: Dana Fischer <dana@example.com>\r\n"
           "Subject: Re: Team offsite in March\r\nDate: Thu, 05 Mar 2026 10:00:00 +0000\r\n"
           "Message-ID: <offsite-signed@example.com>\r\nIn-Reply-To: <offsite-agenda@example.com>\r\n"
           "References: <offsite-plan@example.com> <offsite-agenda@example.com>\r\n" +
           body;
}

// Copies the characters byte for byte, so the text must already have its CRLF line ends, as the
// result of signedFixtureMessage() does in its headers.
inline mail::MFMailMessageRef messageFromText(const std::string& text) {
    return mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(text.begin(), text.end()));
}

} // namespace tessel::quillon::testing_support
