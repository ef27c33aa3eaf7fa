// Remote reads and writes of the local database: built-in values answered
// at once, everything an application owns handed to the listener as a
// pending transaction, prepared-write queues per ATT session, and the
// client configuration descriptors.
#include <cstring>

#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/gatt/gatt_server.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.GATT");

// The most a connection may queue in prepared writes.
constexpr size_t kMaxPreparedBytes = 512;
// Served when neither the stored name nor the platform's model name is there.
constexpr const char* kGenericDeviceName = "Tessel Device";

void answerRead(LE_ATT_READ_COMPLETE respond, uint32_t id, uint8_t status, const uint8_t* data, size_t length) {
    if (respond == nullptr) return;
    StackLockGuard stack;
    respond(id, status, data, uint16_t(length > 0xFFFF ? 0xFFFF : length));
}

void answerWrite(LE_ATT_WRITE_COMPLETE respond, uint32_t id, uint8_t status) {
    if (respond == nullptr) return;
    StackLockGuard stack;
    respond(id, status);
}

void answerExecute(LE_ATT_EXECUTE_COMPLETE respond, uint32_t id, uint8_t status, const LE_ATT_ATTRIBUTE* error) {
    if (respond == nullptr) return;
    StackLockGuard stack;
    respond(id, status, error);
}

// The bytes of `value` from `offset`: 0x07 past its end, never a byte beyond it.
void answerFromOffset(LE_ATT_READ_COMPLETE respond, uint32_t id, const uint8_t* value, size_t length,
                      uint16_t offset) {
    if (offset > length) {
        answerRead(respond, id, ATT_ERR_INVALID_OFFSET, nullptr, 0);
        return;
    }
    answerRead(respond, id, 0, value != nullptr ? value + offset : nullptr, length - offset);
}

GattCharacteristicDecl* asCharacteristic(GattAttribute* parent) {
    return parent != nullptr && parent->isType(kGattCharacteristic) ? static_cast<GattCharacteristicDecl*>(parent)
                                                                     : nullptr;
}

} // namespace

bool GattServer::deviceForSession(LE_ATT_DB_LINK* session, LePeerId* device) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const auto& [d, s] : deviceSessions_)
        if (s == session) {
            if (device) *device = d;
            return true;
        }
    return false;
}

GattAttribute* GattServer::findCharacteristicAttribute(const LE_ATT_ATTRIBUTE* record,
                                                       GattCharacteristicDecl** characteristic,
                                                       GattServiceDecl** service) {
    GattAttribute* parent = nullptr;
    GattAttribute* attribute = findAttributeByRecord(record, &parent, service);
    *characteristic = asCharacteristic(parent);
    if (attribute != nullptr && *characteristic != nullptr) return attribute;
    kLog.error("Couldn't find attribute!");
    return nullptr;
}

void GattServer::post(std::function<void(GattServerListener*)> call) {
    GattServerListener* listener = listener_;
    if (listener == nullptr) return;
    GetShoalkitQueue()->async([listener, call = std::move(call)] { call(listener); });
}

void GattServer::handleValueRead(LE_ATT_ATTRIBUTE* record, uint16_t offset, uint32_t transactionId,
                                 LE_ATT_DB_LINK* session, LE_ATT_READ_COMPLETE respond) {
    const bool builtInName = record == (deviceNameValue_ ? deviceNameValue_->record() : nullptr);
    LePeerId device{};
    const bool known = deviceForSession(session, &device);
    // Asked before the mutex: the security manager has locks of its own.
    const bool paired = builtInName && known && isPaired(device);

    std::lock_guard<std::recursive_mutex> lock(mutex_);
    GattCharacteristicDecl* characteristic = nullptr;
    GattServiceDecl* service = nullptr;
    GattAttribute* attribute = findCharacteristicAttribute(record, &characteristic, &service);
    if (attribute == nullptr) {
        answerRead(respond, transactionId, ATT_ERR_ATTRIBUTE_NOT_FOUND, nullptr, 0);
        return;
    }
    if (!(characteristic->properties & kGattPropRead)) {
        kLog.error("Denying value read as characteristic is not readable!");
        answerRead(respond, transactionId, ATT_ERR_READ_NOT_PERMITTED, nullptr, 0);
        return;
    }
    if (!known) {
        answerRead(respond, transactionId, ATT_ERR_UNLIKELY, nullptr, 0);
        return;
    }
    if (service == gapService_ || service == gattService_) {
        if (attribute == deviceNameValue_) {
            // Only a bonded peer learns the name the user gave; others see the model.
            std::string name = paired ? deviceName_ : std::string();
            if (name.empty() && !peers_.modelName(&name)) name = kGenericDeviceName;
            if (name.empty()) name = kGenericDeviceName;
            attribute->value = ByteBuffer::create(name.data(), name.size());
        }
        answerFromOffset(respond, transactionId, ByteBuffer::data(attribute->value),
                         ByteBuffer::length(attribute->value), offset);
        return;
    }
    if (listener_ == nullptr) {
        answerRead(respond, transactionId, kGattStatusNobodyCanAnswer, nullptr, 0);
        return;
    }
    PendingTransaction t;
    t.attributeId = attribute->attributeId;
    t.serviceId = service->attributeId;
    t.readRespond = respond;
    pendingTransactions_[transactionId] = t;
    const uint32_t id = attribute->attributeId;
    RefPtr<ByteBuffer> cached = characteristic->valueAttribute ? characteristic->valueAttribute->value : nullptr;
    post([=](GattServerListener* l) { l->readRequest(device, id, offset, cached, transactionId); });
}

void GattServer::handleValueWrite(LE_ATT_ATTRIBUTE* record, bool prepare, uint16_t offset, RefPtr<ByteBuffer> value,
                                  uint32_t transactionId, LE_ATT_DB_LINK* session, LE_ATT_WRITE_COMPLETE respond) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    GattCharacteristicDecl* characteristic = nullptr;
    GattServiceDecl* service = nullptr;
    GattAttribute* attribute = findCharacteristicAttribute(record, &characteristic, &service);
    if (attribute == nullptr) {
        answerWrite(respond, transactionId, ATT_ERR_ATTRIBUTE_NOT_FOUND);
        return;
    }
    const uint8_t needed = respond == nullptr ? kGattPropWriteWithoutResponse : kGattPropWrite;
    if (!(characteristic->properties & needed)) {
        kLog.error("Denying value write as characteristic is not writeable!");
        answerWrite(respond, transactionId, ATT_ERR_WRITE_NOT_PERMITTED);
        return;
    }
    const size_t length = ByteBuffer::length(value);
    if (prepare) {
        auto* extended = static_cast<GattExtendedProperties*>(characteristic->findDescriptor(kGattExtendedProperties));
        if (extended == nullptr || !(extended->extendedProperties & GattExtendedProperties::kReliableWrite)) {
            kLog.error("Refusing Prepare Write Request as no \"reliable write\" extended property was specified "
                       "for this characteristic");
            answerWrite(respond, transactionId, ATT_ERR_WRITE_NOT_PERMITTED);
            return;
        }
        auto queue = preparedWrites_.find(session);
        if (queue != preparedWrites_.end() && !queue->second.empty()) {
            const size_t queued = preparedBytes(session);
            if (queued + length > kMaxPreparedBytes) {
                kLog.error("Refusing Prepare Write Request as it would exceed the maximum amount of data queued (%u) "
                           "for this connection by %lu byte(s)",
                           unsigned(kMaxPreparedBytes), static_cast<unsigned long>(queued + length - kMaxPreparedBytes));
                answerWrite(respond, transactionId, ATT_ERR_PREPARE_QUEUE_FULL);
                return;
            }
            GattServiceDecl* first = nullptr;
            findAttribute(queue->second.front().attributeId, &first);
            if (first != service) {
                kLog.error("Refusing Prepare Write Request as the service doesn't match the other requests in the "
                           "queue");
                answerWrite(respond, transactionId, kGattStatusPrepareRefused);
                return;
            }
        }
        preparedWrites_[session].push_back({attribute->attributeId, offset, value, false});
        answerWrite(respond, transactionId, 0);
        return;
    }
    LePeerId device{};
    if (!deviceForSession(session, &device)) {
        answerWrite(respond, transactionId, ATT_ERR_UNLIKELY);
        return;
    }
    if (listener_ == nullptr) {
        answerWrite(respond, transactionId, kGattStatusNobodyCanAnswer);
        return;
    }
    if (respond != nullptr) {
        PendingTransaction t;
        t.attributeId = attribute->attributeId;
        t.serviceId = service->attributeId;
        t.writeRespond = respond;
        pendingTransactions_[transactionId] = t;
    }
    std::vector<GattServerListener::Write> writes = {{attribute->attributeId, 0, value, respond == nullptr}};
    post([=](GattServerListener* l) { l->writeRequests(device, writes, transactionId); });
}

size_t GattServer::preparedBytes(LE_ATT_DB_LINK* session) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto queue = preparedWrites_.find(session);
    if (queue == preparedWrites_.end()) return 0;
    size_t total = 0;
    for (const auto& w : queue->second) total += ByteBuffer::length(w.value);
    return total;
}

void GattServer::executeWrite(uint32_t transactionId, LE_ATT_DB_LINK* session, bool execute,
                              LE_ATT_EXECUTE_COMPLETE respond) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto queue = preparedWrites_.find(session);
    uint8_t status = 0;
    if (queue == preparedWrites_.end() || queue->second.empty()) {
        if (execute) kLog.error("Connection doesn't have any prepared writes queued!");
        status = ATT_ERR_UNLIKELY;
        if (queue != preparedWrites_.end()) preparedWrites_.erase(queue);
    } else if (execute) {
        LePeerId device{};
        if (!deviceForSession(session, &device)) {
            status = ATT_ERR_UNLIKELY;
        } else if (listener_ == nullptr) {
            status = kGattStatusNobodyCanAnswer;
        } else {
            GattServiceDecl* service = nullptr;
            findAttribute(queue->second.front().attributeId, &service);
            PendingTransaction t;
            t.isExecuteWrite = true;
            t.serviceId = service != nullptr ? service->attributeId : 0;
            t.executeRespond = respond;
            pendingTransactions_[transactionId] = t;
            std::vector<GattServerListener::Write> writes = std::move(queue->second);
            preparedWrites_.erase(queue);
            post([=](GattServerListener* l) { l->writeRequests(device, writes, transactionId); });
            return;
        }
        preparedWrites_.erase(queue);
    } else {
        preparedWrites_.erase(queue);
    }
    answerExecute(respond, transactionId, status, nullptr);
}

void GattServer::handleConfigRead(LE_ATT_ATTRIBUTE* record, uint16_t offset, uint32_t transactionId,
                                  LE_ATT_DB_LINK* session, LE_ATT_READ_COMPLETE respond) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    LePeerId device{};
    if (!deviceForSession(session, &device)) {
        answerRead(respond, transactionId, ATT_ERR_UNLIKELY, nullptr, 0);
        return;
    }
    uint16_t configuration = 0;
    if (serviceChangedDescriptor_ != nullptr && record == serviceChangedDescriptor_->record()) {
        for (const auto& r : serviceChangedRanges_)
            if (r.device == device) configuration = 2;
    } else {
        GattAttribute* attribute = findAttributeByRecord(record);
        if (attribute == nullptr) {
            kLog.error("Couldn't find attribute!");
            answerRead(respond, transactionId, ATT_ERR_ATTRIBUTE_NOT_FOUND, nullptr, 0);
            return;
        }
        auto it = subscriptions_.find(static_cast<GattConfigDescriptor*>(attribute));
        if (it != subscriptions_.end())
            for (const auto& s : it->second)
                if (s.device == device) configuration = s.configuration;
    }
    const uint8_t bytes[2] = {uint8_t(configuration), uint8_t(configuration >> 8)};
    answerFromOffset(respond, transactionId, bytes, sizeof bytes, offset);
}

void GattServer::handleConfigWrite(LE_ATT_ATTRIBUTE* record, bool prepare, uint16_t offset, RefPtr<ByteBuffer> value,
                                   uint32_t transactionId, LE_ATT_DB_LINK* session, LE_ATT_WRITE_COMPLETE respond) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (prepare) {
        kLog.error("Refusing Prepare Write Request to configuration descriptor");
        answerWrite(respond, transactionId, kGattStatusPrepareRefused);
        return;
    }
    if (offset != 0 || ByteBuffer::length(value) != 2) {
        kLog.error("Denying partial write to configuration descriptor (are you kidding me?)");
        answerWrite(respond, transactionId, offset != 0 ? ATT_ERR_INVALID_OFFSET : ATT_ERR_INVALID_VALUE_LENGTH);
        return;
    }
    const uint16_t v = uint16_t(value->data()[0] | (value->data()[1] << 8));
    GattCharacteristicDecl* characteristic = nullptr;
    GattConfigDescriptor* descriptor = nullptr;
    if (serviceChangedDescriptor_ != nullptr && record == serviceChangedDescriptor_->record()) {
        characteristic = serviceChangedCharacteristic_;
        descriptor = serviceChangedDescriptor_;
    } else {
        GattAttribute* parent = nullptr;
        GattAttribute* attribute = findAttributeByRecord(record, &parent);
        characteristic = asCharacteristic(parent);
        if (attribute == nullptr || characteristic == nullptr) {
            kLog.error("Couldn't find attribute!");
            answerWrite(respond, transactionId, ATT_ERR_ATTRIBUTE_NOT_FOUND);
            return;
        }
        descriptor = static_cast<GattConfigDescriptor*>(attribute);
    }
    const bool allowed = v == 0 || (v == 1 && (characteristic->properties & kGattPropNotify)) ||
                         (v == 2 && (characteristic->properties & kGattPropIndicate));
    if (!allowed) {
        kLog.error("Not allowed to set configuration descriptor to \"%{public}s\"",
                   v == 1 ? "notify" : v == 2 ? "indicate" : "unknown");
        answerWrite(respond, transactionId, kGattStatusConfigurationNotAllowed);
        return;
    }
    LePeerId device{};
    if (!deviceForSession(session, &device)) {
        answerWrite(respond, transactionId, ATT_ERR_UNLIKELY);
        return;
    }
    recordConfiguration(descriptor, device, v);
    answerWrite(respond, transactionId, 0);
}

void GattServer::respondToTransaction(uint32_t transactionId, uint8_t status, const RefPtr<ByteBuffer>& value,
                                      uint32_t errorAttributeId) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!started_) return;
    auto it = pendingTransactions_.find(transactionId);
    if (it == pendingTransactions_.end()) {
        kLog.error("Transaction %d not in pending transaction map - probably timed out!", int(transactionId));
        return;
    }
    const PendingTransaction t = it->second;
    pendingTransactions_.erase(it);
    if (t.isExecuteWrite) {
        const LE_ATT_ATTRIBUTE* error = nullptr;
        if (status != 0) {
            GattAttribute* attribute = findAttribute(errorAttributeId);
            // A characteristic's value shares its identifier; the peer wrote the value.
            if (auto* c = asCharacteristic(attribute); c != nullptr && c->valueAttribute)
                attribute = c->valueAttribute.get();
            if (attribute == nullptr) kLog.error("Unable to find error attribute with ID 0x%x!", errorAttributeId);
            else error = attribute->record();
        }
        answerExecute(t.executeRespond, transactionId, status, error);
    } else if (t.readRespond != nullptr) {
        answerRead(t.readRespond, transactionId, status, ByteBuffer::data(value), ByteBuffer::length(value));
    } else {
        answerWrite(t.writeRespond, transactionId, status);
    }
}

void GattServer::transactionTimedOut(uint32_t transactionId) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (pendingTransactions_.erase(transactionId) != 0)
        kLog.error("Transaction %d timed out waiting on response", int(transactionId));
    else
        kLog.error("Transaction %d not in pending transaction map!", int(transactionId));
}

size_t GattServer::pendingTransactionCount() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return pendingTransactions_.size();
}

void GattServer::attributeWritten(LE_ATT_ATTRIBUTE* record, LE_ATT_DB_LINK* session) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    LePeerId device{};
    if (listener_ == nullptr || !deviceForSession(session, &device)) return;
    GattServiceDecl* service = nullptr;
    GattAttribute* attribute = findAttributeByRecord(record, nullptr, &service);
    if (attribute == nullptr || attribute == service) return;
    const uint32_t serviceId = service->attributeId;
    post([=](GattServerListener* l) { l->attributeAccessed(device, serviceId); });
}

void GattServer::dropServiceState(GattServiceDecl& service) {
    // The owner of these can no longer answer: the peer hears so at once
    // rather than after the ATT layer's bound.
    for (auto it = pendingTransactions_.begin(); it != pendingTransactions_.end();) {
        if (it->second.serviceId != service.attributeId) {
            ++it;
            continue;
        }
        const uint32_t id = it->first;
        const PendingTransaction t = it->second;
        it = pendingTransactions_.erase(it);
        if (!started_) continue;
        if (t.isExecuteWrite) answerExecute(t.executeRespond, id, kGattStatusNobodyCanAnswer, nullptr);
        else if (t.readRespond != nullptr) answerRead(t.readRespond, id, kGattStatusNobodyCanAnswer, nullptr, 0);
        else answerWrite(t.writeRespond, id, kGattStatusNobodyCanAnswer);
    }
    for (auto it = preparedWrites_.begin(); it != preparedWrites_.end(); ++it) {
        if (it->second.empty()) continue;
        GattServiceDecl* first = nullptr;
        findAttribute(it->second.front().attributeId, &first);
        if (first == &service) {
            preparedWrites_.erase(it);
            break;
        }
    }
}

} // namespace kelp
