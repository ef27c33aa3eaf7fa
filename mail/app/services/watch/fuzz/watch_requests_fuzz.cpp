// The watch's requests as the sync provider reads them off its socket:
// frames (a 4-byte length and a property list) go through the same reader
// and parser, and whatever is well formed reaches a delegate that looks at
// every argument. Nothing may crash, and nothing malformed gets through.
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/banglemail/bangle_sync_provider.h"
#include "platform/banglemail/bangle_watch_wire.h"

namespace {
using namespace tessel::banglemail;

// Adds up sizes and filter types so that each mailbox handed over is really read; a record in a
// bad state would then show under the fuzzer.
size_t touch(const std::vector<BGMKMailbox>& boxes) {
    size_t n = 0;
    for (const auto& m : boxes) n += m.mailboxId.size() + m.url.size() + m.filterType;
    return n;
}

// Receives whatever the provider accepts as a request and reads its arguments. The sum in seen is
// never checked: it only gives the reads a use, and as an unsigned value it may wrap without harm.
class Delegate final : public BGMKSyncProviderDelegate {
public:
    size_t seen = 0;
    void syncProviderDidRequestAccounts(BGMKSyncProvider&) override { ++seen; }
    void syncProviderDidRequestFirstMessagesMailboxes(BGMKSyncProvider&, uint64_t count,
                                                      const std::vector<BGMKMailbox>& m) override {
        // The count comes from the input and can be any 64-bit value. The remainder uses it while
        // adding at most 6: a count of 100 adds 2.
        seen += count % 7 + touch(m);
    }
    void syncProviderDidRequestMessagesWithContext(BGMKSyncProvider&, BGMKMessagesContextRef c) override {
        // The context is dereferenced without a check, so a request delivered with a null context
        // would crash here and be reported. The conversation id is optional and is read only when
        // present.
        seen += c->count % 7 + touch(c->mailboxes) + (c->conversationId ? c->conversationId->size() : 0);
    }
    void syncProviderDidRequestResendMessagesWithIds(BGMKSyncProvider&, const std::vector<std::string>& ids) override {
        seen += ids.size();
    }
    void syncProviderDidRequestMessagesToSendAsFetchResponseForMessageIds(BGMKSyncProvider&,
                                                                          const std::vector<std::string>& ids) override {
        seen += ids.size();
    }
    void syncProviderDidRequestResendAccountWithId(BGMKSyncProvider&, const std::string& id) override { seen += id.size(); }
    void syncProviderDidUpdateMessagesStatus(BGMKSyncProvider&, const std::map<std::string, uint64_t>& s) override {
        seen += s.size();
    }
    void syncProviderDidUpdateMailboxSelection(BGMKSyncProvider&, const BGMKMailboxSelection& s) override {
        // Both calls work over the mailboxes of the parsed selection, so its derived values are
        // exercised along with its stored ones.
        seen += touch(s.allMailboxesSyncEnabled()) + s.aggregatedMailboxesFilterTypes();
    }
    void syncProviderDidRequestContentForMessageWithIdHighPriority(BGMKSyncProvider&, const std::string& id, bool) override {
        seen += id.size();
    }
    void syncProviderDidRequestStopDownloadingMessageElementsForMessageWithId(BGMKSyncProvider&,
                                                                              const std::string& id) override {
        seen += id.size();
    }
    void syncProviderDidRequestStopDownloadingAllMessageElements(BGMKSyncProvider&) override { ++seen; }
    void syncProviderDidRequestFetchForConversationIdMailbox(BGMKSyncProvider&, const std::optional<std::string>& c,
                                                             const std::optional<BGMKMailbox>& m) override {
        // Either argument may be absent, and an absent one adds nothing.
        seen += (c ? c->size() : 0) + (m ? m->mailboxId.size() : 0);
    }
    void syncProviderDidRequestFetchForMailboxes(BGMKSyncProvider&, const std::vector<BGMKMailbox>& m) override {
        seen += touch(m);
    }
    void syncProviderDidRequestSendComposedMessage(BGMKSyncProvider&, const BGMKComposedMessage& m) override {
        seen += m.composedMessageId.size() + m.to.size() + m.body.size();
    }
    void syncProviderDidUpdateWatchAccounts(BGMKSyncProvider&, const std::vector<BGMKWatchAccount>& a) override {
        seen += a.size();
    }
    void syncProviderDidRequestReauthenticationForAccount(BGMKSyncProvider&, const BGMKAccount& a) override {
        seen += a.accountId.size();
    }
    void syncProviderDidFailAuthenticatingAccount(BGMKSyncProvider&, const BGMKAccount& a) override {
        seen += a.mailboxes.size();
    }
    void syncProviderDidRequestVIPSenderListWithRequestContext(BGMKSyncProvider&, const std::string& c) override {
        seen += c.size();
    }
};
} // namespace

// Plays one input through a socket pair: all bytes are written to one end, that end is closed, and
// frames are read from the other until readFrame gives none. The close comes before the reading,
// since otherwise the reader would wait for more bytes at the end of the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Provider and delegate live for the whole run, so state that one input leaves in the provider
    // is still there for the next.
    static auto provider = BGMKSyncProvider::make();
    static auto delegate = std::make_shared<Delegate>();
    provider->setDelegateForTesting(delegate);
    int fds[2];
    // Without a socket pair there is nothing to test, so the input is passed over and not reported
    // as a failure.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    // The input is what the watch wrote; the reader sees it end there.
    size_t off = 0;
    // Nothing reads the other end until this loop is over, so an input has to fit in the socket's
    // buffer. An empty input skips the loop, and the reader meets the end of the stream at once.
    while (off < size) {
        // A write may take fewer bytes than offered, so each round continues from off.
        ssize_t w = ::write(fds[0], data + off, size - off);
        if (w <= 0) break;
        off += static_cast<size_t>(w);
    }
    ::close(fds[0]);
    while (auto payload = wire::readFrame(fds[1])) (void)provider->handleWatchRequestBytes(*payload);
    ::close(fds[1]);
    return 0;
}
