#include "mail/app/model/criterion_sources.h"

#include "platform/log/log.h"

namespace tessel::quillon {

namespace {
const log::Logger& sourceLog() {
    static const log::Logger logger("com.corvex.mail", "CriterionSource");
    return logger;
}
} // namespace

bool CriterionSource::checkArguments(const MiniMallSourceRef& source, const mail::MFMessageCriterionRef& criterion) {
    // A source without a base or a criterion would list everything or
    // nothing; refuse it rather than guess.
    if (!source) {
        sourceLog().fault("Invalid parameter not satisfying: %{public}s", "source");
        return false;
    }
    if (!criterion) {
        sourceLog().fault("Invalid parameter not satisfying: %{public}s", "criterion");
        return false;
    }
    return true;
}

std::shared_ptr<CriterionSource> CriterionSource::initWithSourceCriterion(MiniMallSourceRef source,
                                                                          mail::MFMessageCriterionRef criterion) {
    if (!checkArguments(source, criterion)) return nullptr;
    return std::shared_ptr<CriterionSource>(new CriterionSource(std::move(source), std::move(criterion)));
}

std::vector<mail::MFMailboxUidRef> CriterionSource::mailboxUids() const { return source_->mailboxUids(); }

mail::MFMailMessageLibraryRef CriterionSource::library() const { return source_->library(); }

std::vector<mail::MFLibraryMessageRef> CriterionSource::messages() const {
    auto lib = library();
    if (!lib) return {};
    std::vector<mail::MFMessageCriterionRef> mailboxes;
    for (const auto& mailbox : mailboxUids())
        if (mailbox) mailboxes.push_back(mail::MFMessageCriterion::criterionForMailbox(*mailbox));
    if (mailboxes.empty()) return {};
    auto inSource = mailboxes.size() == 1 ? mailboxes.front()
                                          : mail::MFMessageCriterion::orCompoundCriterionWithCriteria(mailboxes);
    auto both = mail::MFMessageCriterion::andCompoundCriterionWithCriteria({inSource, criterion_});
    return lib->messagesMatchingCriterion(both.get());
}

} // namespace tessel::quillon
