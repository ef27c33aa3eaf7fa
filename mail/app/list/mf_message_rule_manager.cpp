#include "mail/app/list/mf_message_rule_manager.h"

#include "mail/app/conversation/mf_destructive_triage_interaction.h"
#include "mail/app/conversation/mf_flag_triage_interaction.h"
#include "mail/app/model/mail_app_notifications.h"
#include "mail/app/model/mf_programming_error.h"
#include "platform/foundation/gnd_user_defaults.h"

namespace tessel::quillon {

MFMutedThreadMessageRule::MFMutedThreadMessageRule(mail::MFMailMessageStoreRef store) : store_(std::move(store)) {
    if (!store_) MFInvalidParameter("store");
}

bool MFMutedThreadMessageRule::canExecuteRuleOnMessage(const mail::MFMailMessage& message) const {
    return (message.conversationFlags() & kMFConversationMute) != 0 &&
           (message.messageFlags() & mail::kMFMessageFlagSenderIsVIP) == 0;
}

std::shared_ptr<MCSMessageOperation> MFMarkReadMutedThreadMessageRule::messageOperation() const {
    return MCSFlagChange::initWithFlagsToSetFlagsToClear({mail::MessageIsRead}, {});
}

std::shared_ptr<MCSMessageOperation> MFDeleteMutedThreadMessageRule::messageOperation() const {
    if (MFDestructiveMessageTransaction::storeShouldArchive(*store())) return MCSArchive::initWithStore(store());
    return MCSDelete::initWithStore(store());
}

MFMessageRuleManager::MFMessageRuleManager(mail::MFMailMessageStoreRef store, std::shared_ptr<MailChangeManager> changeManager)
    : store_(std::move(store)), changeManager_(std::move(changeManager)) {
    if (!store_) MFInvalidParameter("store");
    if (!changeManager_) MFInvalidParameter("changeManager");
    _loadRules();
    _subscribeNotification();
}

MFMessageRuleManager::~MFMessageRuleManager() { _unsubscribeNotification(); }

void MFMessageRuleManager::_loadRules() {
    const auto action = gnd::GndUserDefaults::standardUserDefaults().stringForKey(MutedThreadActionKey);
    MFMessageRuleRef rule;
    if (action == MutedThreadActionMarkAsRead) rule = std::make_shared<MFMarkReadMutedThreadMessageRule>(store_);
    else if (action == MutedThreadActionDelete) rule = std::make_shared<MFDeleteMutedThreadMessageRule>(store_);
    else rule = std::make_shared<MFNoopMutedThreadMessageRule>(store_);
    std::lock_guard<std::mutex> guard(lock_);
    rule_ = std::move(rule);
}

void MFMessageRuleManager::_subscribeNotification() {
    // Any poster; delivered where it is posted.
    observation_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        MailDefaultsChangedNotification, nullptr, nullptr, [this](const gnd::GndNotification&) { _loadRules(); });
}

void MFMessageRuleManager::_unsubscribeNotification() {
    if (observation_) gnd::GndNotificationCenter::defaultCenter().removeObserver(observation_);
    observation_ = 0;
}

MFMessageRuleRef MFMessageRuleManager::rule() const {
    std::lock_guard<std::mutex> guard(lock_);
    return rule_;
}

std::vector<mail::MFLibraryMessageRef> MFMessageRuleManager::executeRulesOnMessages(
    const std::vector<mail::MFLibraryMessageRef>& messages) {
    // A replacement of the rule meanwhile leaves this run alone.
    const MFMessageRuleRef rule = this->rule();
    if (!rule) return messages;
    const bool include = rule->shouldIncludeInNewMessagesSet();
    MCSMessageSet matched;
    std::vector<mail::MFLibraryMessageRef> result;
    for (const auto& message : messages) {
        if (!message) continue;
        if (rule->canExecuteRuleOnMessage(*message)) {
            matched.insert(message);
            if (include) result.push_back(message);
        } else {
            result.push_back(message);
        }
    }
    if (!matched.empty()) {
        if (auto operation = rule->messageOperation()) {
            changeManager_->pause();
            changeManager_->addChange(MailMessageChangeSet::initWithMessagesOperation(matched, operation));
            changeManager_->resume();
        }
    }
    return result;
}

void MFMessageRuleManager::installForMailboxSources() {
    MailboxSourceSetMessageRulesFactory([](const mail::MFMailMessageStoreRef& store) -> std::shared_ptr<MailboxSourceMessageRules> {
        if (!store) return nullptr;
        return std::make_shared<MFMessageRuleManager>(store, MailChangeManager::sharedChangeManager());
    });
}

} // namespace tessel::quillon
