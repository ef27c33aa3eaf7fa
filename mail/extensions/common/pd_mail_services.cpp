#include "mail/extensions/common/pd_mail_services.h"

#include "platform/foundation/gnd_secure_coding.h"
#include "platform/hopwire/values.h"
#include "platform/log/log.h"
#include "platform/primlib/texts.h"

namespace tessel::postdesk {

namespace {

const log::Logger& logger() {
    static const log::Logger l("com.corvex.postdesk", "Client");
    return l;
}

constexpr auto kRequestTimeout = std::chrono::seconds(60);

std::vector<prim::Ref<prim::Dictionary>> dictionaries(const prim::Ref<prim::Array>& a) {
    std::vector<prim::Ref<prim::Dictionary>> out;
    if (!a) return out;
    for (size_t i = 0; i < a->size(); ++i)
        if (auto d = prim::cast<prim::Dictionary>(a->at(i))) out.push_back(d);
    return out;
}

} // namespace

// ---- Criteria ----

PDCriterion PDCriterion::compound(const std::vector<PDCriterion>& criteria, bool all) {
    auto list = prim::Array::make();
    for (const auto& c : criteria) list->append(c.dictionary());
    return PDCriterion(_PDCriterionTypeComplex, all ? _PDCriterionQualifierAllRequired : _PDCriterionQualifierNotAllRequired,
                       list);
}

prim::Ref<prim::Dictionary> PDCriterion::dictionary() const {
    auto d = prim::Dictionary::make();
    d->set(PDCriterionKeyType, prim::String::make(type_));
    d->set(PDCriterionKeyQualifier, prim::String::make(qualifier_));
    if (expression_) d->set(PDCriterionKeyValue, expression_);
    return d;
}

// ---- Search ----

std::shared_ptr<PDSearch> PDSearch::findMessageData(const std::vector<std::string>& resultKeys,
                                                    const PDCriterion& criterion, uint64_t options,
                                                    std::weak_ptr<PDSearchDelegate> delegate) {
    std::shared_ptr<PDSearch> search(new PDSearch(std::move(delegate)));
    std::weak_ptr<PDSearch> weak = search;
    auto interface = GndHopwireInterface::interfaceWithProtocol(PDDSearchProtocol, searchProtocolInterface());
    interface.exported = searchResultsProtocolInterface();
    interface.exportedObject = [weak](const std::string& selector, hopwire::Arguments args, hopwire::ReplyBlock) {
        auto self = weak.lock();
        if (!self || selector != PDDSearchFoundResultsSelector || args.size() != 2) return;
        if (auto records = prim::cast<prim::Array>(args[0])) return self->found(records);
        auto error = prim::cast<gnd::GndErrorValue>(args[1]);
        self->finish(error ? error->error() : nullptr);
    };
    // The connection can fail, and finish the search, on its own queue
    // before it is handed back here: the search keeps it under its lock, and
    // a search already finished ends it at once.
    auto proxy = PDHopwireService::remoteProxyForHopwireInterface(interface, [weak](prim::Ref<prim::Error> error) {
        if (auto self = weak.lock()) self->finish(error);
    });
    bool finished;
    {
        std::lock_guard lock(search->mu_);
        search->proxy_ = proxy;
        finished = search->finished_;
    }
    if (finished) {
        proxy->invalidate();
        return search;
    }
    proxy->invoke(PDDSearchFindSelector,
                  {prim::stringArray(resultKeys), criterion.dictionary(), prim::Number::fromUInt(options)});
    return search;
}

PDSearch::~PDSearch() {
    if (proxy_) proxy_->invalidate();
}

bool PDSearch::isFinished() const {
    std::lock_guard lock(mu_);
    return finished_;
}

void PDSearch::found(const prim::Ref<prim::Array>& records) {
    {
        std::lock_guard lock(mu_);
        if (finished_) return;
    }
    if (auto delegate = delegate_.lock()) delegate->searchDidFindResults(*this, dictionaries(records));
}

void PDSearch::finish(prim::Ref<prim::Error> error) {
    PDRemoteProxyRef proxy;
    {
        std::lock_guard lock(mu_);
        if (finished_) return;
        finished_ = true;
        proxy = proxy_;
    }
    // One use per connection: the search's ends with it.
    if (proxy) proxy->invalidate();
    if (auto delegate = delegate_.lock()) delegate->searchDidFinishWithError(*this, error);
}

// ---- Accounts ----

void PDAccounts::accountValuesForKeys(const std::vector<std::string>& keys,
                                      std::function<void(std::vector<prim::Ref<prim::Dictionary>>)> completionBlock) {
    auto arguments = hopwire::Dictionary::make();
    arguments->set(PDAccountsArgumentKeys, hopwire::fromPrim(prim::stringArray(keys)));
    dispatch::Queue::global()->async([arguments, completion = std::move(completionBlock)] {
        auto reply = PDHopwireService::sendRequest(PDAccountsListAccounts, arguments, kRequestTimeout);
        std::vector<prim::Ref<prim::Dictionary>> accounts;
        if (!reply) {
            logger().error("#PostDesk listing accounts failed: %@", reply.error()->message());
        } else if (auto records = prim::cast<prim::Array>(hopwire::toPrim((*reply)->get(PDAccountsResultAccounts)))) {
            accounts = dictionaries(records);
        }
        if (completion) completion(std::move(accounts));
    });
}

bool PDAccounts::deleteAccountsWithUniqueIdentifiers(const std::vector<std::string>& identifiers,
                                                     prim::Ref<prim::Error>* error) {
    auto arguments = hopwire::Dictionary::make();
    arguments->set(PDAccountsArgumentAccountUniqueIdentifiers, hopwire::fromPrim(prim::stringArray(identifiers)));
    auto reply = PDHopwireService::sendRequest(PDAccountsRemoveAccounts, arguments, kRequestTimeout);
    if (!reply) {
        if (error) *error = reply.error();
        return false;
    }
    auto success = (*reply)->get<hopwire::Bool>(PDAccountsResultSuccess);
    if (success && success->value()) return true;
    if (error) *error = prim::makeError(PDAccountsErrorDomain, 0, "the accounts were not removed");
    return false;
}

// ---- Sending ----

std::optional<PDSendEmailResult> PDSendEmail::sendEmail(const PDEmailModel& email, bool playSound, double timeoutSeconds,
                                                        prim::Ref<prim::Error>* error) {
    auto failWith = [&](prim::Ref<prim::Error> e) -> std::optional<PDSendEmailResult> {
        if (error) *error = std::move(e);
        return std::nullopt;
    };
    if (!PDCanSendMail(email))
        return failWith(prim::makeError(PDSendEmailErrorDomain, PDSendEmailErrorCannotSend,
                                        "the message has no sender or no recipient"));
    auto arguments = hopwire::Dictionary::make();
    auto archive = email.archive();
    arguments->setData(PDSendEmailArgumentKeyEmail, archive);
    arguments->setBool(PDSendEmailArgumentKeyPlaySound, playSound);
    auto timeout = std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(timeoutSeconds > 0 ? timeoutSeconds : 0));
    auto reply = PDHopwireService::sendRequest(PDSendEmailCommand, arguments, timeout);
    if (!reply) return failWith(reply.error());
    auto id = (*reply)->get<hopwire::String>(PDSendEmailResultKeyMessageID);
    if (!id) {
        auto airplane = (*reply)->get<hopwire::Bool>(PDSendEmailResultKeyInAirplaneMode);
        return failWith(airplane && airplane->value()
                            ? prim::makeError(PDSendEmailErrorDomain, PDSendEmailErrorInAirplaneMode, "in airplane mode")
                            : prim::makeError(PDSendEmailErrorDomain, PDSendEmailErrorNotSent, "the message was not sent"));
    }
    return PDSendEmailResult{id->value()};
}

} // namespace tessel::postdesk
