// PostDesk's calls that the mail extensions and plug-ins make of the mail
// application: searching its library, reading and removing its accounts,
// and sending a message.
//
//   class Finder : public postdesk::PDSearchDelegate { ... };
//   auto search = postdesk::PDSearch::findMessageData(
//       {postdesk::_PDResultsKeyRFC822Data},
//       postdesk::PDCriterion(postdesk::PDCriterionTypeMessageReference, postdesk::PDCriterionQualifierContains,
//                             prim::String::make(messageURL)),
//       0, finder);   // keep `search` until didFinishWithError
//
//   postdesk::PDAccounts::accountValuesForKeys({postdesk::PDAccountResultsKeyCanFetch}, [](auto accounts) { ... });
//   auto sent = postdesk::PDSendEmail::sendEmail(model, true, 30, &error);
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mail/extensions/common/pd_hopwire_service.h"
#include "platform/postdesk/postdesk.h"
#include "platform/primlib/values.h"

namespace tessel::postdesk {

// The push-connection style of an account: 0 push, 1 poll, 2 manual.
inline constexpr const char* PDAccountResultsKeyPCStyle = PDAccountResultsKeyPushConnectionStyle;

// One condition of a search, or a compound of several.
class PDCriterion {
public:
    // `expression`: a text, a URL, a date, or (compound types) an array of
    // criteria as their dictionaries.
    PDCriterion(std::string type, std::string qualifier, prim::Ref<prim::Value> expression)
        : type_(std::move(type)), qualifier_(std::move(qualifier)), expression_(std::move(expression)) {}

    // All of `criteria` (or any, with `all` false).
    static PDCriterion compound(const std::vector<PDCriterion>& criteria, bool all);

    const std::string& type() const { return type_; }
    const std::string& qualifier() const { return qualifier_; }
    const prim::Ref<prim::Value>& expression() const { return expression_; }
    // The form it travels in.
    prim::Ref<prim::Dictionary> dictionary() const;

private:
    std::string type_, qualifier_;
    prim::Ref<prim::Value> expression_;
};

class PDSearch;
class PDSearchDelegate {
public:
    virtual ~PDSearchDelegate() = default;
    // Each group of results: dictionaries of the requested keys.
    virtual void searchDidFindResults(PDSearch& search, const std::vector<prim::Ref<prim::Dictionary>>& results) = 0;
    // Once, last: null when the search ran to its end.
    virtual void searchDidFinishWithError(PDSearch& search, prim::Ref<prim::Error> error) = 0;
};

class PDSearch : public std::enable_shared_from_this<PDSearch> {
public:
    // The delegate is held weakly; the caller keeps the search until it
    // finishes (dropping it ends the search's connection).
    static std::shared_ptr<PDSearch> findMessageData(const std::vector<std::string>& resultKeys,
                                                     const PDCriterion& criterion, uint64_t options,
                                                     std::weak_ptr<PDSearchDelegate> delegate);
    ~PDSearch();

    bool isFinished() const;

private:
    explicit PDSearch(std::weak_ptr<PDSearchDelegate> delegate) : delegate_(std::move(delegate)) {}
    void found(const prim::Ref<prim::Array>& records);
    void finish(prim::Ref<prim::Error> error);

    std::weak_ptr<PDSearchDelegate> delegate_;
    PDRemoteProxyRef proxy_;
    mutable std::mutex mu_;
    bool finished_ = false;
};

class PDAccounts {
public:
    // One dictionary per account, of the asked keys; an empty list when the
    // application cannot be reached (the error is logged).
    static void accountValuesForKeys(const std::vector<std::string>& keys,
                                     std::function<void(std::vector<prim::Ref<prim::Dictionary>>)> completionBlock);
    // True when every account was removed; else false and why.
    static bool deleteAccountsWithUniqueIdentifiers(const std::vector<std::string>& identifiers,
                                                    prim::Ref<prim::Error>* error);
};

// What a sent message's request answers.
struct PDSendEmailResult {
    std::string messageID;
};

class PDSendEmail {
public:
    // Hands the message to the application's outbox and waits at most
    // `timeoutSeconds` for its answer. None, with `error`, when the message
    // cannot be sent (PDCanSendMail), the application refused it or did
    // not answer.
    static std::optional<PDSendEmailResult> sendEmail(const PDEmailModel& email, bool playSound, double timeoutSeconds,
                                                      prim::Ref<prim::Error>* error);
};

// Errors of sending (PDSendEmailErrorDomain).
inline constexpr const char* PDSendEmailErrorDomain = "PDSendEmailErrorDomain";
enum PDSendEmailError : int64_t {
    PDSendEmailErrorCannotSend = 1, // the model lacks a sender or recipients
    PDSendEmailErrorNotSent = 2,    // the application did not take it
    PDSendEmailErrorInAirplaneMode = 3,
};

} // namespace tessel::postdesk
