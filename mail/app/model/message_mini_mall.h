// MessageMiniMall: the list model of a list of messages. For now the
// smallest one: it lists the messages of its sources from the message
// library, newest first, and follows the library's notifications.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "mail/app/model/mini_mall_source.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class MessageMiniMall : public std::enable_shared_from_this<MessageMiniMall> {
public:
    static std::shared_ptr<MessageMiniMall> create();
    ~MessageMiniMall();

    void addSource(const MiniMallSourceRef& source);
    void removeSource(const MiniMallSourceRef& source);
    void removeAllSources();
    std::vector<MiniMallSourceRef> sources() const;

    // The messages of all sources, newest first (main thread).
    std::vector<mail::MFLibraryMessageRef> messages() const;
    uint64_t messageCount() const;
    // Reads the sources again and tells the observers.
    void reload();

    mail::MFMailMessageLibraryRef currentMessageLibrary() const;
    mail::MFLibraryMessageRef currentMessage() const { return currentMessage_; }
    void setCurrentMessage(mail::MFLibraryMessageRef message) { currentMessage_ = std::move(message); }

    // Told on the main thread after every reload.
    using Observer = std::function<void()>;
    int addObserver(Observer observer);
    void removeObserver(int token);

    void applicationDidResume() { reload(); }

private:
    MessageMiniMall() = default;
    void observeLibrary(const mail::MFMailMessageLibraryRef& library);
    void libraryChanged(const mail::MFLibraryNotification& note);

    std::vector<MiniMallSourceRef> sources_;
    std::vector<mail::MFLibraryMessageRef> messages_;
    mail::MFLibraryMessageRef currentMessage_;
    std::vector<std::pair<int, Observer>> observers_;
    int nextObserver_ = 1;
    // Library -> observer token; the library is held weakly.
    std::vector<std::pair<std::weak_ptr<mail::MFMailMessageLibrary>, int>> libraryTokens_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
using MessageMiniMallRef = std::shared_ptr<MessageMiniMall>;

} // namespace tessel::quillon
