#include "mail/app/shell/mf_user_activity_router.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/mailboxes/mailbox_picker_controller.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "mail/app/shell/compose_navigation_controller.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_navigation_controller.h"
#include "mail/app/shell/mail_app_url_routing.h"
#include "mail/app/shell/mail_split_view_controller.h"
#include "mail/app/background/message_url.h"
#include "platform/composesheet/mf_composition_context.h"
#include "platform/composesheet/mf_mail_compose_controller.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/foundation/gnd_url.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_alert_controller.h"

namespace tessel::quillon {
namespace {

const log::Logger& activityLog() {
    static const log::Logger logger("com.corvex.mail", "UserActivity");
    return logger;
}


prim::Ref<prim::Dictionary> contextFor(const std::string& type, std::optional<uint64_t> isRelaytask) {
    auto context = prim::Dictionary::make();
    context->set(kRelaytaskActivityTypeKey, type);
    if (isRelaytask) context->set(kRelaytaskActivityIsRelaytaskKey, static_cast<int64_t>(*isRelaytask));
    return context;
}

prim::Ref<prim::Error> relaytaskError(const prim::Ref<prim::Dictionary>& context, const std::string& format,
                                      std::vector<std::string> arguments = {}) {
    return mailRelaytaskErrorWithActivityContextInfoErrorFormat(context, format, arguments);
}

std::shared_ptr<MailAppController> application() { return MailAppController::sharedController(); }

std::vector<std::string> stringsOf(const prim::Ref<prim::Array>& array) {
    std::vector<std::string> out;
    if (!array) return out;
    for (const auto& value : *array)
        if (auto s = prim::cast<prim::String>(value)) out.push_back(s->value());
    return out;
}

// A person of an intent: a dictionary with "emailAddress", or the address.
std::optional<std::string> addressOfPerson(const prim::Ref<prim::Value>& person) {
    if (auto s = prim::cast<prim::String>(person)) return s->value().empty() ? std::nullopt : std::optional(s->value());
    if (auto d = prim::cast<prim::Dictionary>(person)) {
        auto address = d->getString("emailAddress");
        if (address && !address->empty()) return address;
    }
    return std::nullopt;
}

void presentFromRoot(const tv::TVAlertControllerPtr& alert) {
    tv::TVViewControllerPtr root;
    auto app = application();
    if (app) root = app->rootViewController();
    if (!root && app && app->keyWindow()) root = app->keyWindow()->rootViewController();
    if (!root) {
        activityLog().error("#Relay-Task No view controller to present the failure alert from");
        return;
    }
    while (root->presentedViewController() && !root->presentedViewController()->isBeingDismissed())
        root = root->presentedViewController();
    root->presentViewControllerAnimatedCompletion(alert, true);
}

} // namespace

// --- Browse route ----------------------------------------------------------------

MFUserActivityBrowseMailboxRoute::MFUserActivityBrowseMailboxRoute(
    std::shared_ptr<MailboxPickerController> mailboxPickerController)
    : _mailboxPickerController(std::move(mailboxPickerController)) {}

std::shared_ptr<MFUserActivityBrowseMailboxRoute> MFUserActivityBrowseMailboxRoute::initWithMailboxPickerController(
    std::shared_ptr<MailboxPickerController> mailboxPickerController) {
    return std::make_shared<MFUserActivityBrowseMailboxRoute>(std::move(mailboxPickerController));
}

std::optional<MFUserActivityBrowseMailboxRoute::RemoteMailbox> MFUserActivityBrowseMailboxRoute::parseRemoteMailboxURL(
    const std::string& string) {
    auto url = gnd::GndURL::URLWithString(string);
    if (!url) return std::nullopt;
    auto user = url->user();
    auto host = url->host();
    if (!user || user->empty() || !host || host->empty()) return std::nullopt;
    if (user->find('\0') != std::string::npos || host->find('\0') != std::string::npos) return std::nullopt;
    return RemoteMailbox{*user, *host, relativeMailboxPath(url->path())};
}

std::string MFUserActivityBrowseMailboxRoute::relativeMailboxPath(const std::string& path) {
    if (path.size() > 2 && path[0] == '/') return path.substr(1);
    return path;
}

prim::Ref<prim::Error> MFUserActivityBrowseMailboxRoute::browseMailboxForActivityPayloadActivityTypeScrollToMessage(
    const prim::Ref<prim::Dictionary>& payload, const std::string& activityType, bool scrollToMessage) {
    auto focused = payload ? payload->getString(MFMailActivityRelaytaskBrowseMailboxKeyFocusedMessageID) : std::nullopt;
    bool fromRelaytask = focused && !focused->empty();
    auto context = contextFor(activityType, fromRelaytask ? 1 : 2);
    auto picker = _mailboxPickerController;
    if (picker) {
        if (auto list = picker->mailboxContentViewController()) list->setProgressUIVisibleAnimated(false, true);
    }

    auto special = payload ? payload->getString(MFMailActivityRelaytaskBrowseMailboxKeySpecialMailboxType) : std::nullopt;
    if (special) {
        int64_t sourceType = 0;
        if (*special == MFMailActivityRelaytaskBrowseMailboxSpecialMailboxTypeVIP) {
            sourceType = 1;
        } else if (*special != MFMailActivityRelaytaskBrowseMailboxSpecialMailboxTypeAllInboxes) {
            activityLog().notice("(Browse Activity) Unknown special source type. Assuming generic.");
        }
        if (picker) picker->selectFavoriteItemForSourceTypeAndPopToMailboxControllerAnimated(sourceType, true, false);
    } else {
        std::string remote =
            payload ? payload->getString(MFMailActivityRelaytaskBrowseMailboxKeyRemoteMailboxURL).value_or("") : "";
        auto parsed = parseRemoteMailboxURL(remote);
        if (!parsed) {
            return relaytaskError(context, fromRelaytask
                                               ? "Could not relaytask Browse Activity, unknown username or hostname. "
                                                 "These are required to resolve to an account."
                                               : "Could not handle Browse Activity for vesper prediction, unknown "
                                                 "username or hostname. These are required to resolve to an account.");
        }
        mail::MailAccountRef account;
        for (const auto& candidate : mail::MailAccount::mailAccounts()) {
            if (candidate && candidate->hostname() == parsed->hostname && candidate->username() == parsed->username) {
                account = candidate;
                break;
            }
        }
        if (!account) {
            return relaytaskError(context,
                                  fromRelaytask ? "Wasn't able to resolve account for Browse Activity from relaytask. Got URL: %@"
                                                : "Wasn't able to resolve account for Browse Activity for vesper prediction. Got URL: %@",
                                  {remote});
        }
        auto mailbox = account->mailboxUidForPath(parsed->relativePath);
        if (!mailbox) {
            return relaytaskError(context,
                                  fromRelaytask ? "Wasn't able to resolve mailbox for Browse Activity from relaytask. Got URL: %@"
                                                : "Wasn't able to resolve mailbox for Browse Activity for vesper prediction. Got URL: %@",
                                  {remote});
        }
        if (picker) picker->selectMailboxItemAnimated(mailbox, nullptr, false);
    }

    if (fromRelaytask && scrollToMessage) {
        auto url = gnd::GndURL::URLWithString(*focused);
        auto criterion = url ? mf_messageCriterion(*url) : nullptr;
        if (!criterion)
            return relaytaskError(context, "Couldn't generate criterion for message scroll position for relaytask. URL: %@",
                                  {*focused});
        auto library = mail::MFMailMessageLibrary::defaultInstance();
        auto found = library ? library->messagesMatchingCriterionOptions(criterion.get(), 0)
                             : std::vector<mail::MFLibraryMessageRef>{};
        if (found.empty()) {
            activityLog().error("(Browse Activity) Failed to find focus message...URL: %@", *focused);
        } else if (picker) {
            auto message = found.front();
            dispatch::Queue::main()->async([picker, message] {
                if (auto list = picker->mailboxContentViewController()) list->scrollToMessageVisible(message);
            });
        }
    }
    return nullptr;
}

// --- Router ----------------------------------------------------------------------

MFUserActivityRouter::MFUserActivityRouter(std::shared_ptr<MailboxPickerController> mailboxPickerController)
    : _mailboxPickerController(std::move(mailboxPickerController)),
      _relaytaskErrorHandler(std::make_shared<MFRelaytaskErrorHandler>()) {}

std::shared_ptr<MFUserActivityRouter> MFUserActivityRouter::initWithMailboxPickerController(
    std::shared_ptr<MailboxPickerController> mailboxPickerController) {
    return std::make_shared<MFUserActivityRouter>(std::move(mailboxPickerController));
}

void MFUserActivityRouter::setRecoveryBlock_(std::function<void()> block) {
    _relaytaskErrorHandler->setRecoverUIAfterRelaytaskErrorBlock(std::move(block));
}

void MFUserActivityRouter::willRelaytaskUserActivityWithType(const std::string& type) {
    std::weak_ptr<MFUserActivityRouter> weakSelf = weak_from_this();
    auto picker = _mailboxPickerController;
    if (type == MFMailActivityRelaytaskTypeDisplayMessage || type == MFSearchableItemActionType) {
        if (picker) picker->prepareToDisplayMessageFromRelaytask();
        setRecoveryBlock_([weakSelf] {
            if (auto self = weakSelf.lock()) self->_popToMessageList();
        });
    } else if (type == MFMailActivityRelaytaskTypeBrowseMailbox) {
        if (picker) {
            picker->dismissAndUnfocus();
            if (auto list = picker->mailboxContentViewController()) list->setProgressUIVisibleAnimated(true, true);
        }
        setRecoveryBlock_([weakSelf, picker] {
            auto self = weakSelf.lock();
            if (!self) return;
            self->_popToMessageList();
            if (picker)
                if (auto list = picker->mailboxContentViewController()) list->setProgressUIVisibleAnimated(false, true);
        });
    } else if (type == MFMailActivityRelaytaskTypeComposeSansStreams || type == MFMailActivityRelaytaskTypeComposeWithStreams) {
        auto app = application();
        if (!app) return;
        auto context = std::make_shared<compose::MFMailCompositionContext>(compose::MFMailComposeTypeContinuation);
        auto controller = app->composeControllerForCompositionContext(context);
        relaytaskComposeController = controller;
        if (controller) {
            controller->setInitialTitle(MFLocalizedString("LOADING"));
            if (auto composer = controller->_mailComposeController()) composer->setProgressUIVisibleAnimated(true, false);
            if (app->sceneController) app->sceneController->presentModalViewControllerAnimated(controller, true);
        }
        setRecoveryBlock_([weakSelf] {
            auto self = weakSelf.lock();
            if (!self || !self->relaytaskComposeController) return;
            if (auto app = application(); app && app->sceneController)
                app->sceneController->dismissViewControllerAnimated(self->relaytaskComposeController, true);
            self->relaytaskComposeController = nullptr;
        });
    } else {
        setRecoveryBlock_(nullptr);
    }
}

std::string MFUserActivityRouter::activityTypeForActivityPayload(const prim::Ref<prim::Dictionary>& activity,
                                                                 const prim::Ref<prim::Dictionary>& payload) {
    if (activity) {
        if (activity->getDict(MFUserActivityInteractionIntentKey)) return MFMailActivityRelaytaskTypeSendMail;
        return activity->getString(MFUserActivityTypeKey).value_or(std::string());
    }
    return payload ? payload->getString(MFMailActivityRelaytaskTypeKey).value_or(std::string()) : std::string();
}

prim::Ref<prim::Dictionary> MFUserActivityRouter::_currentActivityUserInfoFromSendMailIntent(
    const prim::Ref<prim::Dictionary>& intent) {
    auto info = prim::Dictionary::make();
    if (!intent) return info;
    if (auto senders = intent->getArray("sendMailSenderAddresses"); senders && senders->size() > 0)
        if (auto sender = addressOfPerson(senders->at(0)))
            info->set(MFMailActivityRelaytaskSendMailKeySenderAddress, *sender);
    auto addresses = [&](const char* intentKey, const char* payloadKey) {
        auto persons = intent->getArray(intentKey);
        if (!persons) return;
        auto out = prim::Array::make();
        for (const auto& person : *persons)
            if (auto address = addressOfPerson(person)) out->append(*address);
        info->set(payloadKey, out);
    };
    addresses("sendMailToAddresses", MFMailActivityRelaytaskSendMailKeyToRecipients);
    addresses("sendMailCcAddresses", MFMailActivityRelaytaskSendMailKeyCcRecipients);
    addresses("sendMailBccAddresses", MFMailActivityRelaytaskSendMailKeyBccRecipients);
    if (auto subject = intent->getString("sendMailSubject")) info->set(MFMailActivityRelaytaskSendMailKeySubject, *subject);
    if (auto body = intent->getString("sendMailBody")) info->set(MFMailActivityRelaytaskSendMailKeyMessageBody, *body);
    return info;
}

void MFUserActivityRouter::reportError_(const prim::Ref<prim::Error>& error) {
    if (error)
        _relaytaskErrorHandler->handleRelaytaskError(error);
    else
        setRecoveryBlock_(nullptr);
}

bool MFUserActivityRouter::relaytaskUserActivityWithPayload(const prim::Ref<prim::Dictionary>& activity,
                                                            const prim::Ref<prim::Dictionary>& givenPayload) {
    prim::Ref<prim::Dictionary> payload = givenPayload;
    if (activity) {
        if (auto intent = activity->getDict(MFUserActivityInteractionIntentKey))
            payload = _currentActivityUserInfoFromSendMailIntent(intent);
    }
    if (!payload) payload = prim::Dictionary::make();
    std::string type = activityTypeForActivityPayload(activity, payload);
    auto app = application();

    if (payload->getBool(MFMailActivityRelaytaskDebugKeySimulateFailureBool).value_or(false)) {
        if (app) app->applicationDidFailToContinueUserActivityWithTypeErrorObject(type, mailRelaytaskSimulatedError());
        return false;
    }

    auto route = MFUserActivityBrowseMailboxRoute::initWithMailboxPickerController(_mailboxPickerController);
    auto picker = _mailboxPickerController;
    prim::Ref<prim::Error> error;
    bool result = false;

    if (type == MFMailActivityRelaytaskTypeSearch || type == MFSearchQueryContinuationActionType) {
        bool isQuery = type == MFSearchQueryContinuationActionType;
        auto context = contextFor(type, isQuery ? 1 : 2);
        auto userInfo = activity ? activity->getDict(MFUserActivityUserInfoKey) : payload;
        if (!userInfo) userInfo = payload;
        std::vector<std::string> tokens;
        std::optional<int64_t> scope;
        prim::Ref<prim::Array> encodedAtoms;
        std::string scopeKey;
        if (isQuery) {
            if (auto query = userInfo->getString(MFSearchQueryStringKey)) tokens.push_back(*query);
        } else {
            encodedAtoms = userInfo->getArray(MFMailActivityRelaytaskSearchKeyEncodedAtoms);
            // The scope is the scope control's key; an older payload's number
            // is read as its index.
            if (auto key = userInfo->getString(MFMailActivityRelaytaskSearchKeyScope)) {
                scopeKey = *key;
                scope = 0;
            } else if ((scope = userInfo->getInt(MFMailActivityRelaytaskSearchKeyScope))) {
                scopeKey = *scope == 1 ? "currentMailbox" : "allMailboxes";
            }
            if (encodedAtoms && encodedAtoms->size() > 0) tokens.push_back("");
        }
        if (tokens.empty()) {
            error = relaytaskError(context, scope ? "Could not replay vesper action Query Activity; null query."
                                                  : "Could not continue Seekwell Query Activity; null query.");
        } else {
            if (app) app->dismissAnyModalViewControllerOrPopoverAnimated(false);
            bool browsed = false;
            if (!isQuery) browsed = !route->browseMailboxForActivityPayloadActivityTypeScrollToMessage(payload, type, false);
            if (!browsed && app) app->selectDefaultMailbox();
            if (app && app->mailSplitViewController &&
                app->mailSplitViewController->displayMode() == tv::TVSplitViewControllerDisplayMode::PrimaryHidden)
                app->mailSplitViewController->setPrimaryVisibleAnimatedCompletion(true, false);
            if (picker)
                if (auto list = picker->topMailboxContentViewController())
                {
                    if (isQuery) {
                        list->beginSearchWithEncodedAtomsScope(tokens, scope.value_or(0));
                    } else {
                        list->beginSearchWithEncodedAtomsScopeKey(encodedAtoms, scopeKey);
                    }
                }
            result = true;
        }
    } else if (type == MFSearchableItemActionType) {
        auto context = contextFor(type, 2);
        auto identifier = payload->getString(MFSearchableItemActivityIdentifierKey);
        if (!identifier || identifier->empty()) {
            error = relaytaskError(context, "Could not continue Seekwell Message Display Activity with empty activity identifier value.");
        } else {
            mail::MFMessageCriterion criterion(mail::kMFCriterionTypeLibraryID, mail::kMFCriterionQualifierIsEqualTo,
                                               *identifier);
            auto library = mail::MFMailMessageLibrary::defaultInstance();
            auto found = library ? library->messagesMatchingCriterionOptions(&criterion, 7)
                                 : std::vector<mail::MFLibraryMessageRef>{};
            result = !found.empty() && app && app->openMessageUpdateMailboxHierarchy(found.front(), false);
            if (!result)
                error = relaytaskError(context,
                                       "Could not continue Seekwell Message Display Activity. Unable to find message with unique identifier: %@",
                                       {*identifier});
        }
    } else if (type == MFMailActivityRelaytaskTypeDisplayMessage || type == MFMailActivityRelaytaskTypeDisplayMessageAttachment) {
        auto context = contextFor(type, 1);
        auto string = payload->getString(MFMailActivityRelaytaskDisplayKeyMessageURL);
        if (!string || string->empty()) {
            error = relaytaskError(context, "Could not continue Message Display Activity with empty messageURL value.");
        } else {
            auto url = gnd::GndURL::URLWithString(*string);
            result = url && app && app->applicationOpenURLUseSelectedAccountUpdateMailboxHierarchy(url, false, false);
            if (!result)
                error = relaytaskError(context, "Could not continue Message Display Activity. Unable to find message at URL: %@",
                                       {*string});
        }
    } else if (type == MFMailActivityRelaytaskTypeBrowseMailbox) {
        error = route->browseMailboxForActivityPayloadActivityTypeScrollToMessage(payload, type, true);
    } else if (type == MFMailActivityRelaytaskTypeComposeSansStreams) {
        auto context = contextFor(type, 1);
        auto data = payload->getData(MFMailActivityRelaytaskComposeKeyMessageData);
        if (!data || data->size() == 0) {
            error = relaytaskError(context, "Received continue compose with empty message payload");
        } else {
            auto bytes = data->bytes();
            auto message = mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(bytes.begin(), bytes.end()));
            auto composition = compose::MFMailCompositionContext::initWithURLComposeTypeOriginalMessage(
                "", compose::MFMailComposeTypeRestoreDraft, message);
            if (relaytaskComposeController && relaytaskComposeController->_mailComposeController())
                relaytaskComposeController->_mailComposeController()->setCompositionContext(composition);
            else if (app)
                app->showComposeWithContextAnimatedInitialTitleCompletionBlock(composition, true, std::nullopt, nullptr);
        }
    } else if (type == MFMailActivityRelaytaskTypeComposeWithStreams) {
        auto context = contextFor(type, 1);
        if (relaytaskComposeController) {
            if (auto path = payload->getString(MFMailActivityRelaytaskDebugKeyComposeDataPath)) {
                std::error_code ec;
                // The path comes with the payload: only a plain file of ours.
                if (!MFIsAttachableFilePath(*path)) {
                    error = relaytaskError(context, "Compose data file for debugging does not exist: %@.", {*path});
                } else if (std::filesystem::file_size(*path, ec) == 0 || ec) {
                    error = relaytaskError(context, "Could not read draft data from file: %@", {*path});
                } else {
                    // The streams would carry these bytes; the compose
                    // controller here takes the draft whole.
                    std::ifstream in(*path, std::fstream::binary);
                    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                    auto message = mail::MFMailMessage::messageWithRFC822Data(std::move(bytes));
                    auto composition = compose::MFMailCompositionContext::initWithURLComposeTypeOriginalMessage(
                        "", compose::MFMailComposeTypeRestoreDraft, message);
                    if (auto composer = relaytaskComposeController->_mailComposeController())
                        composer->setCompositionContext(composition);
                }
            } else {
                // Continuation streams and the local-network draft server
                // are not on this platform: say so, so that the recovery
                // takes down the loading compose screen instead of leaving it.
                activityLog().error("#Relay-Task No continuation streams for a streamed draft");
                error = relaytaskError(context, "Could not continue compose: no continuation streams on this device");
            }
        }
    } else if (type == MFMailActivityRelaytaskTypeSendMail) {
        auto composition = std::make_shared<compose::MFMailCompositionContext>(compose::MFMailComposeTypeNew);
        composition->toRecipients = stringsOf(payload->getArray(MFMailActivityRelaytaskSendMailKeyToRecipients));
        composition->ccRecipients = stringsOf(payload->getArray(MFMailActivityRelaytaskSendMailKeyCcRecipients));
        composition->bccRecipients = stringsOf(payload->getArray(MFMailActivityRelaytaskSendMailKeyBccRecipients));
        composition->subject = payload->getString(MFMailActivityRelaytaskSendMailKeySubject).value_or("");
        composition->messageBody = payload->getString(MFMailActivityRelaytaskSendMailKeyMessageBody).value_or("");
        if (auto sender = payload->getString(MFMailActivityRelaytaskSendMailKeySenderAddress))
            composition->setSendingAddress(*sender);
        composition->contentVisible = true;
        composition->setShowKeyboardImmediately(true);
        composition->caretPosition = 0x7FFFFFFFFFFFFFFFULL;
        setRecoveryBlock_(nullptr);
        if (app) app->resumeComposeWithCompositionContextAnimated(composition, false);
        return false;
    } else {
        setRecoveryBlock_(nullptr);
        return false;
    }

    reportError_(error);
    return result;
}

void MFUserActivityRouter::relaytaskUserActivityFailedWithTypeError(const std::string& activityType,
                                                                    const prim::Ref<prim::Error>& error) {
    activityLog().error("#Relay-Task Failed to continue activity of type %{public}s: %@", activityType,
                        error ? error->description() : std::string());
    auto info = error && error->userInfo() ? prim::deepCopy(error->userInfo()) : prim::Dictionary::make();
    std::string type = info->getString(kRelaytaskActivityTypeKey).value_or(std::string());
    int64_t flag = info->getInt(kRelaytaskActivityIsRelaytaskKey).value_or(0);
    if (type == MFSearchableItemActionType) {
        recoverUIAfterRelaytaskFailureWithType(type);
        return;
    }
    std::string title = MFLocalizedString(flag == 2 ? "VESPER_PREDICTION_FAILED_ERROR_TITLE" : "RELAYTASK_FAILED_ERROR_TITLE");
    std::string message = MFLocalizedString(flag == 2 ? "VESPER_PREDICTION_FAILED_ERROR_BODY" : "RELAYTASK_FAILED_ERROR_BODY");
    if (error && error->domain() != MFRelaytaskErrorDomain) {
        auto description = info->getString(kGndLocalizedDescriptionKey);
        if (!description) description = error->message();
        if (!description->empty()) message = *description;
    }
    info->set(kRelaytaskAlertTypeKey, kRelaytaskAlertTypeError);
    std::weak_ptr<MFUserActivityRouter> weakSelf = weak_from_this();
    auto show = [weakSelf, title, message, info] {
        auto self = weakSelf.lock();
        if (!self) return;
        auto alert = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(title, message,
                                                                                          tv::TVAlertControllerStyle::Alert);
        alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
            MFLocalizedString("OK"), tv::TVAlertActionStyle::Cancel, [weakSelf, info](tv::TVAlertAction&) {
                if (auto self = weakSelf.lock()) self->alertViewDidDismissWithButtonIndex(info, 0);
            }));
        if (self->alertPresenter_)
            self->alertPresenter_(alert);
        else
            presentFromRoot(alert);
    };
    if (gnd::GndThread::isMainThread())
        show();
    else
        dispatch::Queue::main()->sync(show);
}

void MFUserActivityRouter::recoverUIAfterRelaytaskFailureWithType(const std::string& activityType) {
    if (recoverUIAfterRelaytaskErrorBlock) {
        auto block = std::move(recoverUIAfterRelaytaskErrorBlock);
        recoverUIAfterRelaytaskErrorBlock = nullptr;
        block(activityType);
    } else {
        activityLog().error("Tried to recover from relaytask failure %{public}@ but recoverUIHandlerBlock is nil",
                            activityType);
    }
}

void MFUserActivityRouter::alertViewDidDismissWithButtonIndex(const prim::Ref<prim::Dictionary>& context, int64_t) {
    if (!context || context->getString(kRelaytaskAlertTypeKey) != std::optional<std::string>(kRelaytaskAlertTypeError))
        return;
    recoverUIAfterRelaytaskFailureWithType(context->getString(kRelaytaskActivityTypeKey).value_or(std::string()));
}

void MFUserActivityRouter::_popToMessageList() {
    auto picker = _mailboxPickerController;
    if (!picker) return;
    auto list = picker->mailboxContentViewController();
    if (!list) return;
    if (auto app = application(); app && app->masterNavigationController) {
        for (const auto& vc : app->masterNavigationController->viewControllers()) {
            if (vc == list) {
                app->masterNavigationController->popToViewControllerAnimated(list, true);
                break;
            }
        }
    }
    list->handleFailureToDisplayRelaytaskMessage();
}

// --- Simulated activity -----------------------------------------------------------

_MFSimulatedUserActivity::_MFSimulatedUserActivity(const std::string&) : userInfo_(prim::Dictionary::make()) {}

void _MFSimulatedUserActivity::setUserInfo(const prim::Ref<prim::Dictionary>& userInfo) {
    userInfo_ = userInfo ? prim::deepCopy(userInfo) : prim::Dictionary::make();
}

std::string _MFSimulatedUserActivity::description() const { return "<_MFSimulatedUserActivity>"; }

void _MFSimulatedUserActivity::becomeCurrent() {
    activityLog().debug("#Relay-Task %@ - Simulated activity became current: %@", description(),
                        userInfo_ ? userInfo_->description() : std::string());
}

} // namespace tessel::quillon
