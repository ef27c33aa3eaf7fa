// Attachments of stored messages: URLs turned back into attachments, the
// parts of an attached message shown by itself, fetching their bytes, the
// files they are opened from, and a stored message loaded as documents.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/foundation/gnd_progress.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/mailengine/tests/library_support.h"
#include "platform/mailengine/mf_message_content.h"
#include "platform/mailengine/mf_mime.h"
#include "platform/mailengine/mf_rfc822_attachment_data_provider.h"

namespace tessel::mail {
namespace {

// Copies exactly the characters of the string and adds no terminator, so byte counts such as 3 for
// "PDF" hold.
std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// The bytes a fetch answers, and its error code (0 for none).
std::pair<std::optional<std::vector<uint8_t>>, int64_t> fetch(MFAttachment& a) {
    // std::promise can only be moved. Holding it through a shared_ptr keeps the callback copyable
    // and the promise alive for as long as any copy of the callback is.
    auto done = std::make_shared<std::promise<std::pair<std::optional<std::vector<uint8_t>>, int64_t>>>();
    auto answer = done->get_future();
    a.fetchDataWithCompletion([done](std::optional<std::vector<uint8_t>> data, prim::Ref<prim::Error> error) {
        // A promise takes one value only, so a completion called twice would throw here. A null
        // error is turned into code 0.
        done->set_value({std::move(data), error ? error->code() : 0});
    });
    // EXPECT is used because gtest's ASSERT macros need a function that returns void, and this one
    // returns the answer.
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "no fetch answer in 30 s";
    return answer.get();
}

// By part number: 1 is the related part with texts 1.1 and 1.2, 2 the picture, 3 the PDF and 4 the
// attached message. The string stops after the blank line that ends part 4's headers, so whatever
// is appended next becomes that message. The picture has neither a name nor a disposition, which
// is why it is missing from the attachment URLs expected below.
const char* const kMixed =
    "From: a@example.com\r\nSubject: s\r\nMessage-ID: <m@x>\r\n"
    "Content-Type: multipart/mixed; boundary=a\r\n\r\n"
    "--a\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
    "--r\r\nContent-Type: text/plain\r\n\r\nhello\r\n> quoted\r\n"
    "--r\r\nContent-Type: text/html\r\n\r\n<p>second</p>\r\n--r--\r\n"
    "--a\r\nContent-Type: image/png\r\n\r\nINLINE\r\n"
    "--a\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=r.pdf\r\n\r\nPDF\r\n"
    "--a\r\nContent-Type: message/rfc822\r\n\r\n";
// Uses its own boundary "i", so its closing line ends only the inner message. Its parts are
// numbered afresh: 1 is the text, 2 the zip.
const char* const kInner =
    "Subject: inner\r\nContent-Type: multipart/mixed; boundary=i\r\n\r\n"
    "--i\r\nContent-Type: text/plain\r\n\r\ninner text\r\n"
    "--i\r\nContent-Type: application/zip\r\nContent-Disposition: attachment; filename=z.zip\r\n\r\nZIP\r\n--i--\r\n";

// Each test gets a fresh library holding one message. Its library ID is kept as text in id because
// attachment URLs are built from it.
class StoreAttachments : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so tests may use lib, message and id
    // unchecked.
    void SetUp() override {
        lib = testing::openFreshLibrary();
        ASSERT_TRUE(lib);
        auto inbox = lib->mailboxUidForAccountPath("acct", "INBOX", kMFMailboxTypeInbox);
        ASSERT_TRUE(inbox);
        MFMessageImport i;
        // The "--a" line after kInner ends part 4 and opens part 5, a text file sent as an
        // attachment.
        i.rfc822 = bytesOf(std::string(kMixed) + kInner +
                           "--a\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=n.txt\r\n\r\n"
                           "notes\r\n--a--\r\n");
        i.dateReceived = 100;
        auto added = lib->addMessages({i}, *inbox);
        ASSERT_TRUE(added && added->size() == 1u);
        message = added->front();
        id = std::to_string(message->libraryID());
    }
    // Lets go of the message and the library before the mail directory is deleted. It also runs
    // after a failed SetUp, where resetting an empty reference does no harm.
    void TearDown() override {
        message.reset();
        lib.reset();
        std::filesystem::remove_all(MFMailDirectory());
    }
    MFMailMessageLibraryRef lib;
    MFLibraryMessageRef message;
    std::string id;
};

TEST_F(StoreAttachments, URLsNameTheStoredAttachmentsAndNothingElse) {
    EXPECT_EQ(MFAttachmentURLsOfMessage(*message),
              (std::vector<std::string>{"x-attach://" + id + "/3", "x-attach://" + id + "/4", "x-attach://" + id + "/5"}));
    MFAttachmentManager manager(lib);
    // Asked in the order 4, 3 to show that the answers follow the request and not the order in the
    // message.
    auto found = manager.attachmentsForURLs({"x-attach://" + id + "/4", "x-attach://" + id + "/3"});
    ASSERT_TRUE(found) << found.error()->message();
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0]->mimeType(), "message/rfc822");
    EXPECT_EQ((*found)[1]->fileName(), "r.pdf");
    EXPECT_EQ((*found)[1]->url(), "x-attach://" + id + "/3");
    // Parts 1 and 1.1 exist but are body, not attachments. Part 9 and message 999 do not exist,
    // the https URL has a foreign scheme, and "03" is a second spelling of 3.
    for (const std::string& url : std::vector<std::string>{"x-attach://" + id + "/1", "x-attach://" + id + "/1.1", "x-attach://" + id + "/9",
                                   "x-attach://999/3", std::string("https://example.com/3"), "x-attach://" + id + "/03"}) {
        // A good URL goes along with each bad one: a single refusal fails the whole request, and
        // no partial list comes back.
        auto refused = manager.attachmentsForURLs({"x-attach://" + id + "/3", url});
        ASSERT_FALSE(refused) << url;
        EXPECT_EQ(refused.error()->domain(), kMFMessageLibraryErrorDomain) << url;
    }
}

// While an attached message is shown by itself, its own attachments are
// asked of it under its base URL.
TEST_F(StoreAttachments, AnAttachedMessagesPartsComeFromItsProvider) {
    MFAttachmentManager manager(lib);
    auto provider = std::make_shared<MFRFC822AttachmentDataProvider>(bytesOf(kInner), "4");
    // The base URL names part 4 of the stored message, and what follows it is numbered within the
    // attached message. So base + "/2" is the zip, not part 2 of the outer message.
    const std::string base = std::string(kMFRFC822AttachmentBaseURL) + "://" + id + "/4";
    MFAttachmentManagerAddProviderForBaseURL(manager, provider, base);
    auto inner = manager.attachmentsForURLs({base + "/2"});
    ASSERT_TRUE(inner) << inner.error()->message();
    EXPECT_EQ((*inner)[0]->fileName(), "z.zip");
    EXPECT_EQ((*inner)[0]->partNumber(), "2");
    // In turn: the inner body text, a leading zero, a part past the last, and no part number at
    // all.
    for (const std::string& url : std::vector<std::string>{base + "/1", base + "/02", base + "/3", base + "/"})
        EXPECT_FALSE(manager.attachmentsForURLs({url})) << url;
    // The provider is removed by its address. The URL that worked above must then fail, which
    // shows that the provider answered it and not the library.
    MFAttachmentManagerRemoveProvider(manager, provider.get());
    EXPECT_FALSE(manager.attachmentsForURLs({base + "/2"}));
}

// An attached message's bytes are the part of the stored message that
// holds it, so it can be fetched and shown as a message of its own.
TEST_F(StoreAttachments, AnAttachedMessageFetchesAsTheMessageItHolds) {
    // The manager is a temporary, gone at the end of this statement, so the attachment must be
    // able to fetch its bytes without it.
    auto found = MFAttachmentManager(lib).attachmentsForURLs({"x-attach://" + id + "/4"});
    ASSERT_TRUE(found) << found.error()->message();
    auto attached = (*found)[0];
    ASSERT_EQ(attached->mimeType(), "message/rfc822");
    auto local = attached->fetchLocalData();
    ASSERT_TRUE(local) << "an attached message kept in the library has bytes of its own";
    EXPECT_TRUE(attached->isDataAvailableLocally());
    const std::string text(local->begin(), local->end());
    EXPECT_NE(text.find("Subject: inner"), std::string::npos) << text;
    EXPECT_NE(text.find("inner text"), std::string::npos) << text;
    // The comparison takes in the CRLF that ends kInner, whereas the PDF part is expected without
    // the line break before its boundary.
    EXPECT_EQ(text, kInner) << "as it stands in the stored message, up to its boundary";

    // The asynchronous fetch must give the same bytes as the local one above.
    auto [fetched, code] = fetch(*attached);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(fetched, local);

    // What the attachment view makes of those bytes: the message, with its own attachment.
    MFRFC822AttachmentDataProvider provider(*local, attached->partNumber());
    // This local message hides the fixture's member of the same name; the checks below are about
    // the inner message.
    auto message = provider.messageForAttachment();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->subject(), "inner");
}

TEST_F(StoreAttachments, FetchingGivesTheBytesOrNotFound) {
    auto found = MFAttachmentManager(lib).attachmentsForURLs({"x-attach://" + id + "/3"});
    ASSERT_TRUE(found);
    auto pdf = (*found)[0];
    // There is no progress until a fetch has been started.
    EXPECT_FALSE(pdf->downloadProgress());
    auto [data, code] = fetch(*pdf);
    EXPECT_EQ(data, bytesOf("PDF"));
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(pdf->downloadProgress());
    // The progress counts bytes: "PDF" is 3 of 3 once the fetch is done.
    EXPECT_EQ(pdf->downloadProgress()->totalUnitCount(), 3);
    EXPECT_EQ(pdf->downloadProgress()->completedUnitCount(), 3);
    EXPECT_EQ(pdf->fetchLocalData(), bytesOf("PDF"));

    // A part without bytes: not found, and its progress ends cancelled; the
    // next fetch starts a progress of its own.
    auto empty = MFParseMimeMessage(bytesOf("Content-Type: application/pdf\r\nContent-Disposition: attachment\r\n\r\n"));
    // Built straight from a parsed part, without a library. Its headers are followed by nothing,
    // so there are no bytes to give.
    MFAttachment none("x-attach://1/1", "1", empty.body);
    EXPECT_FALSE(none.fetchLocalData());
    EXPECT_FALSE(none.isDataAvailableLocally());
    auto [nothing, notFound] = fetch(none);
    EXPECT_FALSE(nothing);
    EXPECT_EQ(notFound, kMFLibraryErrorNotFound);
    auto first = none.downloadProgress();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isCancelled());
    // With no bytes to count the total is 1, not 0.
    EXPECT_EQ(first->totalUnitCount(), 1);
    auto [again, code2] = fetch(none);
    EXPECT_EQ(code2, kMFLibraryErrorNotFound);
    // Compares the objects, not their state: first is still held here, so the second fetch must
    // have made another one.
    EXPECT_NE(none.downloadProgress(), first);
}

// The file an attachment opens from stays in a directory of its own below
// the attachments directory, whatever name the sender gave.
TEST_F(StoreAttachments, FilesAreWrittenUnderCleanedNames) {
    // Slashes, backslashes and tabs become "_", and a name that starts with a dot gets "_" in
    // front, so ".." cannot climb out of the directory. The long name has 150 + 100 + 4 = 254
    // characters and is cut to its last 200 (96 + 100 + 4), so it loses its start and keeps its
    // extension.
    const struct {
        std::string name, file;
    } names[] = {
        {"a/b\\c.pdf", "a_b_c.pdf"},
        {"..", "_.."},
        {".profile", "_.profile"},
        {"tab\there", "tab_here"},
        {std::string(150, 'x') + std::string(100, 'y') + ".pdf", std::string(96, 'x') + std::string(100, 'y') + ".pdf"},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        MFMimePart part;
        part.contentType = "application/pdf";
        part.disposition = "attachment";
        part.filename = n.name;
        MFAttachment a("x-attach://1/" + std::to_string(n.file.size()), "1", part);
        const auto path = a.path();
        EXPECT_EQ(path.filename().string(), n.file);
        // Two levels up from the file is the attachments directory, so the level between belongs
        // to the attachment.
        EXPECT_EQ(path.parent_path().parent_path(), mail::MFTemporaryDirectory() / "Attachments");
        ASSERT_TRUE(a.writeToDiskWithData(bytesOf("bytes")));
        std::ifstream in(path, std::ifstream::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "bytes");
        struct stat st {};
        ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
        // The mask drops the file type bits; what remains must give access to the owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(a.fileURL(), "file://" + path.string());
    }
}

// Loaded as HTML: the root of a related part and each text of a mixed one,
// quotes as cited blocks; pictures and attachments are no documents.
TEST_F(StoreAttachments, AStoredMessageLoadsAsItsTextDocuments) {
    MFMessageViewingContext context(message, nullptr);
    context.loadAsHTML(false);
    // Part 1 is related, so only its root 1.1 becomes a document. The HTML in 1.2 is left out, and
    // so is part 5, which is plain text but an attachment.
    ASSERT_EQ(context.contentParts().size(), 1u);
    const auto& doc = context.contentParts()[0];
    // The type stays that of the source part, although htmlData holds the HTML made from it.
    EXPECT_EQ(doc.mimeType, "text/plain");
    EXPECT_EQ(std::string(doc.htmlData.begin(), doc.htmlData.end()),
              "<html><body>hello<br><blockquote type=\"cite\">quoted<br></blockquote></body></html>");
    context.loadFull();
    EXPECT_TRUE(context.hasLoaded());
}

TEST(MessageContent, PlainTextAsHTML) {
    // Each line ends in <br>, the last one too, even without a line break in the source. The
    // change in quote depth opens or closes blockquotes: in the second case the depth goes 2, 1,
    // 0, so one closes after "two" and one after "one". A space after a quote mark is dropped, but
    // a space before the first mark makes the line ordinary text. Empty input gives an empty body
    // without a <br>.
    const struct {
        const char* text;
        const char* html;
    } cases[] = {
        {"a & \"b\" <c>\r\nnext", "a &amp; &quot;b&quot; &lt;c&gt;<br>next<br>"},
        {"> > two\r\n>one\nnone", "<blockquote type=\"cite\"><blockquote type=\"cite\">two<br></blockquote>one<br>"
                                 "</blockquote>none<br>"},
        {">>deep", "<blockquote type=\"cite\"><blockquote type=\"cite\">deep<br></blockquote></blockquote>"},
        {" > not a quote", " &gt; not a quote<br>"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MFHTMLFromPlainText(c.text), std::string("<html><body>") + c.html + "</body></html>") << c.text;
}

} // namespace
} // namespace tessel::mail
