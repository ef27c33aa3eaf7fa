// Library compression: once per installation the message files of every
// mailbox are stored compressed, in the background, while the device is
// not saving battery. Each finished mailbox directory carries an extended
// attribute, so that an interrupted run resumes where it stopped; a user
// default records that the whole library is done.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

inline constexpr const char* kMFLibraryCompressorDefaultsUpgradeStateKey = "MFLibraryCompressorDefaultsUpgradeStateKey";
inline constexpr const char* kMFMailboxDirectoryCompressedAttribute = "com_corvex_mail_mailboxDirectoryCompressed";
inline constexpr const char* kMFLibraryCompressionActivity = "com.corvex.message.libraryCompression";

class MFLibraryCompressor {
public:
    explicit MFLibraryCompressor(std::vector<mail::MFMailboxUidRef> mailboxUIDs,
                                 mail::MFMailMessageLibraryRef library = nullptr);

    static bool libraryCompressionComplete();
    // Either block may be absent. The completion is told whether the run
    // was deferred; a run that may not start calls neither.
    void runLibraryCompressionShouldDeferCompletion(const std::function<bool()>& shouldDefer,
                                                   const std::function<void(bool deferred)>& completion);
    std::vector<mail::MFMailboxUidRef> mailboxesNeedingCompression();

    bool _compressionCanRun() const;
    bool _mailboxNeedsCompression(const mail::MFMailboxUid& mailbox);
    void _markMailboxCompressed(const mail::MFMailboxUid& mailbox);
    void _removeCompressedXAttr(const mail::MFMailboxUid& mailbox);

    const std::vector<mail::MFMailboxUidRef>& mailboxUIDs() const { return mailboxUIDs_; }
    const std::string& libraryCompressionActivity() const { return activity_; }

    // The directory of a mailbox ("" for none): where its mark is kept.
    std::string fullPath(const mail::MFMailboxUid& mailbox) const;

private:
    mail::MFMailMessageLibraryRef library() const;
    std::vector<mail::MFMailboxUidRef> mailboxUIDs_;
    mail::MFMailMessageLibraryRef library_;
    std::string activity_ = "Mail library compression activity";
};

class MFLibraryCompressionActivityManager {
public:
    static void scheduleLibraryCompressionIfNeeded();
    static void _registerLibraryCompression();
    static void _unregisterHopwireActivity();
};

} // namespace tessel::quillon
