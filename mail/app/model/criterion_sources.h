// Criterion sources: a message source that shows the messages of another
// source that match a criterion, and the smart-mailbox kinds of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/model/mini_mall_source.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class CriterionSource : public MiniMallSource {
public:
    // Both are required; a missing one is a programming error (none made).
    static std::shared_ptr<CriterionSource> initWithSourceCriterion(MiniMallSourceRef source,
                                                                     mail::MFMessageCriterionRef criterion);
    ~CriterionSource() override = default;

    virtual std::string className() const { return "CriterionSource"; }
    // The smart-mailbox source type (0: none).
    virtual uint64_t type() const { return 0; }

    const MiniMallSourceRef& source() const { return source_; }
    const mail::MFMessageCriterionRef& criterion() const { return criterion_; }

    // MiniMallSource: what the base source lists.
    std::vector<mail::MFMailboxUidRef> mailboxUids() const override;
    mail::MFMailMessageLibraryRef library() const override;

    // The messages of the base source that match the criterion, newest first.
    std::vector<mail::MFLibraryMessageRef> messages() const;

protected:
    CriterionSource(MiniMallSourceRef source, mail::MFMessageCriterionRef criterion)
        : source_(std::move(source)), criterion_(std::move(criterion)) {}
    static bool checkArguments(const MiniMallSourceRef& source, const mail::MFMessageCriterionRef& criterion);

private:
    MiniMallSourceRef source_;
    mail::MFMessageCriterionRef criterion_;
};

#define QUILLON_CRITERION_SOURCE(Name, SourceType)                                                  \
    class Name : public CriterionSource {                                                           \
    public:                                                                                         \
        static std::shared_ptr<Name> initWithSourceCriterion(MiniMallSourceRef source,              \
                                                             mail::MFMessageCriterionRef criterion) { \
            if (!checkArguments(source, criterion)) return nullptr;                                 \
            return std::shared_ptr<Name>(new Name(std::move(source), std::move(criterion)));        \
        }                                                                                           \
        std::string className() const override { return #Name; }                                    \
        uint64_t type() const override { return SourceType; }                                       \
                                                                                                    \
    protected:                                                                                      \
        using CriterionSource::CriterionSource;                                                     \
    };

QUILLON_CRITERION_SOURCE(VIPCriterionSource, 1)
QUILLON_CRITERION_SOURCE(UnreadCriterionSource, 3)
QUILLON_CRITERION_SOURCE(NotifyThreadsCriterionSource, 6)
QUILLON_CRITERION_SOURCE(TodayCriterionSource, 7)
QUILLON_CRITERION_SOURCE(MuteThreadsCriterionSource, 8)

#undef QUILLON_CRITERION_SOURCE

} // namespace tessel::quillon
