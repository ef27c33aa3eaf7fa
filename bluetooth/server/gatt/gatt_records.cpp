#include "bluetooth/server/gatt/gatt_gateway.h"

#include "bluetooth/server/le/byte_buffer.h"

namespace kelp {
namespace {

GattDescriptorRecord descriptorRecord(const GattDescriptor& d) {
    GattDescriptorRecord r;
    r.uuid = d.type();
    r.handle = d.handle();
    r.hasValue = d.hasValue;
    if (auto* c = dynamic_cast<const GattConfigDescriptor*>(&d)) {
        r.value16 = c->configuration;
    } else if (auto* e = dynamic_cast<const GattExtendedProperties*>(&d)) {
        r.value16 = e->extendedProperties;
    } else if (auto* f = dynamic_cast<const GattPresentationFormat*>(&d)) {
        r.presentation = {f->format, int8_t(f->exponent), f->unit, f->nameSpace, f->formatDescription};
    } else if (auto* u = dynamic_cast<const GattUserDescription*>(&d)) {
        r.bytes = u->text();
    } else if (auto* o = dynamic_cast<const GattOpaqueDescriptor*>(&d)) {
        r.bytes = o->bytes();
    }
    return r;
}

} // namespace

GattClientResults GattRecordsFromAttributes(const std::vector<GattAttribute*>& results) {
    GattClientResults out;
    for (const GattAttribute* a : results) {
        if (auto* s = dynamic_cast<const GattServiceDecl*>(a)) {
            GattServiceRecord r;
            r.uuid = s->uuid;
            r.primary = s->isPrimary;
            r.startHandle = s->handle();
            r.endHandle = s->groupEnd();
            out.services.push_back(r);
        } else if (auto* i = dynamic_cast<const GattIncludeDecl*>(a)) {
            out.includes.push_back({0, i->uuid, i->startHandle, i->endHandle});
        } else if (auto* c = dynamic_cast<const GattCharacteristicDecl*>(a)) {
            GattCharacteristicRecord r;
            r.uuid = c->valueUuid;
            r.declarationHandle = c->handle();
            r.valueHandle = c->valueHandle;
            r.properties = c->properties;
            out.characteristics.push_back(r);
        } else if (auto* d = dynamic_cast<const GattDescriptor*>(a)) {
            out.descriptors.push_back(descriptorRecord(*d));
        } else if (a != nullptr) {
            const uint8_t* bytes = ByteBuffer::data(a->value);
            out.values.emplace_back(bytes, bytes + ByteBuffer::length(a->value));
        }
    }
    return out;
}

void GattGateway::setProcedureClient(GattGatewayClient* client) {
    std::lock_guard<std::mutex> lock(mu_);
    procedureClient_ = client;
}

int32_t GattGateway::start(const GattProcedure& procedure) {
    std::function<int32_t(const GattProcedure&)> runner;
    GattGatewayClient* client = nullptr;
    {
        std::lock_guard<std::mutex> lock(mu_);
        runner = runner_;
        client = procedureClient_;
    }
    if (runner) return runner(procedure);
    const GattProcedure& p = procedure;
    const uintptr_t context = reinterpret_cast<uintptr_t>(p.request);
    auto value = [&] { return ByteBuffer::create(p.value.data(), p.value.size()); };
    switch (p.kind) {
    case GattProcedure::DiscoverAllServices: return findAllPrimaryServices(client, p.session, p.device, context);
    case GattProcedure::DiscoverServices:
        return findPrimaryServicesByUuids(client, p.session, p.device, p.uuids, context);
    case GattProcedure::DiscoverIncludedServices:
        return findIncludedServices(client, p.session, p.device, p.handle, p.secondHandle, context);
    case GattProcedure::DiscoverCharacteristics:
        return findAllCharacteristics(client, p.session, p.device, p.handle, p.secondHandle, context);
    case GattProcedure::DiscoverDescriptors: return findAllDescriptors(client, p.session, p.device, p.handle, context);
    case GattProcedure::ReadCharacteristic:
        return readCharacteristicValue(client, p.session, p.device, p.handle, p.secondHandle, context);
    case GattProcedure::ReadDescriptor: return readDescriptorValue(client, p.session, p.device, p.handle, context);
    case GattProcedure::WriteCharacteristic:
        return writeCharacteristicValue(client, p.session, p.device, p.flag, p.handle, p.secondHandle, value(), context);
    case GattProcedure::WriteDescriptor:
        return writeDescriptorValue(client, p.session, p.device, p.handle, value(), context);
    case GattProcedure::SetNotifyValue:
        return setSubscription(client, p.session, p.device, p.handle, p.flag, context);
    }
    return kGattNoLinkRecord;
}

void GattGateway::setProcedureRunnerForTesting(std::function<int32_t(const GattProcedure&)> runner) {
    std::lock_guard<std::mutex> lock(mu_);
    runner_ = std::move(runner);
}

} // namespace kelp
