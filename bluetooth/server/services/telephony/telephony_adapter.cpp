#include "bluetooth/server/services/telephony/telephony_adapter.h"

#include "bluetooth/server/core/work_queue.h"

namespace kelp {

TelephonyAdapter::TelephonyAdapter(telephony::Delegate* delegate)
    : communicator_(Communicator::initWithDelegate(delegate)) {}

TelephonyAdapter::~TelephonyAdapter() {
    communicator_->invalidate();
    // A callback that read the delegate just before the invalidation may
    // still be running on the telephony queue: wait it out, so the delegate
    // may go away as soon as we return.
    WorkQueue* queue = GetTelephonyQueue();
    if (!queue->isCurrent()) queue->sync([] {});
    communicator_.reset();
}

bool TelephonyAdapter::supports3WC() { return communicator_->supports3WC(); }
int32_t TelephonyAdapter::answerIncomingCall(std::string uid) { return communicator_->answerIncomingCall(uid); }
int32_t TelephonyAdapter::rejectIncomingCall() { return communicator_->rejectIncomingCall(); }
int32_t TelephonyAdapter::hangupActiveCall() { return communicator_->hangupActiveCall(); }
int32_t TelephonyAdapter::releaseHeldCalls() { return communicator_->releaseHeldCalls(); }
int32_t TelephonyAdapter::releaseActiveCalls(std::string uid) { return communicator_->releaseActiveCalls(uid); }
int32_t TelephonyAdapter::holdActiveCalls(std::string uid) { return communicator_->holdActiveCalls(uid); }
int32_t TelephonyAdapter::addHeldCall() { return communicator_->addHeldCall(); }
int32_t TelephonyAdapter::releaseCall(const GndUUIDRef& identifier) { return communicator_->releaseCall(identifier); }
int32_t TelephonyAdapter::privateConference(const GndUUIDRef& identifier) {
    return communicator_->privateConference(identifier);
}
int32_t TelephonyAdapter::dialNumber(const PhoneNumber& number, std::string uid) {
    return communicator_->dialNumberUid(number, uid);
}
int32_t TelephonyAdapter::redialLastNumber(std::string uid) { return communicator_->redialLastNumberWithUid(uid); }
int32_t TelephonyAdapter::sendDTMFTone(char key) { return communicator_->sendDTMFTone(key); }
int32_t TelephonyAdapter::enableEchoCancellationNoiseReduction(bool enable) {
    return communicator_->enableEchoCancellationNoiseReduction(enable);
}
int32_t TelephonyAdapter::addVirtualCall() { return communicator_->addVirtualCall(); }
int32_t TelephonyAdapter::removeVirtualCall() { return communicator_->removeVirtualCall(); }
int32_t TelephonyAdapter::getCurrentCalls(CallList* calls) { return communicator_->getCurrentCalls(calls); }
int32_t TelephonyAdapter::getOperatorStatus(OperatorStatus* status) { return communicator_->getOperatorStatus(status); }
BDRegistrationStatusRef TelephonyAdapter::getRegistrationStatus() { return communicator_->getRegistrationStatus(); }
int32_t TelephonyAdapter::getSignalStrength(int32_t* strength, int32_t mode) {
    return communicator_->getSignalStrengthMode(strength, mode);
}
int32_t TelephonyAdapter::getSubscriberNumber(PhoneNumber* number) { return communicator_->getSubscriberNumber(number); }
int32_t TelephonyAdapter::getMobileSubscriberIdentity(std::string* imsi) {
    return communicator_->getMobileSubscriberIdentity(imsi);
}
int32_t TelephonyAdapter::getMobileEquipmentIdentity(std::string* imei) {
    return communicator_->getMobileEquipmentIdentity(imei);
}
std::optional<std::string> TelephonyAdapter::getCountryCode() { return communicator_->getCountryCode(); }
int32_t TelephonyAdapter::getTransmitState(bool* on) { return communicator_->getTransmitState(on); }

} // namespace kelp
