// Replies of an SMTP server: the reply reader, and a whole delivery against
// a server that answers with the fuzzer's bytes, over a socket pair.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/mailengine/mf_outgoing_message_delivery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessel::mail;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto reply = MFParseSMTPReply(bytes)) {
        // A parsed reply must carry a code from 200 to 599, and its status must be 0, 2 or 7, the
        // same set the whole delivery is held to below.
        if (reply->code < 200 || reply->code > 599) std::abort();
        int64_t status = MFDeliveryStatusForSMTPReplyCode(reply->code);
        if (status != 0 && status != 2 && status != 7) std::abort();
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    // The script is written without waiting for commands. Shutting down the write side gives the
    // delivery an end of file when the replies run out, so it does not wait for more.
    std::thread server([fd = fds[1], script = std::string(bytes)] {
        (void)!::write(fd, script.data(), script.size());
        ::shutdown(fd, SHUT_WR);
        char buf[4096];
        // Draining keeps the client's writes from filling the socket buffer. The loop ends when
        // the client's side closes, and the join below waits for that.
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        ::close(fd);
    });
    static const std::string kMessage = "From: a@example.org\r\nTo: b@example.com\r\nSubject: s\r\n\r\nbody\r\n";
    auto delivery = MFOutgoingMessageDelivery::newWithMessage(
        MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(kMessage.begin(), kMessage.end())));
    auto result = delivery->deliverOverConnectedSocket(fds[0]);
    server.join();
    if (result.status != 0 && result.status != 2 && result.status != 7) std::abort();
    return 0;
}
