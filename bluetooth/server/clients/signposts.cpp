#include "bluetooth/server/clients/signposts.h"

#include <atomic>
#include <mutex>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/stack/support/support.h"
#include "platform/kdebug/kdebug.h"

namespace kelp {

namespace {

// 0 unread, 1 off, 2 on.
std::atomic<int> g_enabled{0};

bool kindIn(uint32_t kind, uint32_t first, uint32_t last) { return kind >= first && kind <= last; }

void emit(uint32_t kind, uint64_t first = 0, uint64_t second = 0) {
    tessel::kdebug::trace(kSignpostCodeBase + 4 * kind, first, second);
}

uint64_t hostTicks() {
    uint32_t words[2] = {};
    ZB_AbsoluteTime_Get(words);
    return (uint64_t(words[0]) << 32) | words[1];
}

uint64_t ticksEvent(uint32_t kind) {
    if (!SignpostsEnabled()) return 0;
    const uint64_t ticks = hostTicks();
    emit(kind, ticks);
    return ticks;
}

uint64_t nameHash(const SessionPtr& session) { return session ? HashString(session->getName()) : 0; }

} // namespace

bool SignpostsEnabled() {
    int state = g_enabled.load();
    if (state == 0) {
        bool on = false;
        if (!DebugSettings::instance()->getBool("Signposts", "Enabled", &on)) on = false;
        state = on ? 2 : 1;
        g_enabled.store(state);
    }
    return state == 2;
}

uint64_t SignpostGattIndication() { return ticksEvent(kSignpostGattIndication); }
uint64_t SignpostHidReport() { return ticksEvent(kSignpostHidReport); }

void SignpostEvent(uint32_t kind) {
    if (kindIn(kind, 3, 6) && SignpostsEnabled()) emit(kind);
}

void SignpostRemoteControl(uint32_t kind) {
    if (kindIn(kind, 7, 8) && SignpostsEnabled()) emit(kind);
}

void SignpostAudioEvent(uint32_t kind) {
    if (kindIn(kind, 9, 12) && SignpostsEnabled()) emit(kind);
}

void SignpostSessionEvent(uint32_t kind, const SessionPtr& session) {
    const bool known = kindIn(kind, 15, 16) || kindIn(kind, 21, 22);
    if (known && SignpostsEnabled()) emit(kind, nameHash(session));
}

void SignpostSessionObjectEvent(uint32_t kind, const SessionPtr& session, const void* object) {
    if (kindIn(kind, 17, 20) && SignpostsEnabled())
        emit(kind, nameHash(session), static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)));
}

void SignpostsResetForTesting() { g_enabled.store(0); }

} // namespace kelp
