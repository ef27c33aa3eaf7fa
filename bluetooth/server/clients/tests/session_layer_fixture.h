// A case of the session layer that starts from the layer at rest (not
// started, no session attached) and leaves it so: the session manager is
// the process's, and hooks a case installs capture the case's locals.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "bluetooth/server/clients/session_manager.h"

namespace kelp::testing {

class SessionLayerTest : public ::testing::Test {
protected:
    void SetUp() override { toRest(); }
    void TearDown() override {
        for (int token : hooks_) SessionManager::instance()->removeManagerHooks(token);
        SessionManager::instance()->setRootKeyReader(nullptr);
        toRest();
    }

    // Installs manager hooks that go when the case ends.
    void addManagerHooks(std::function<void()> start, std::function<void()> stop) {
        hooks_.push_back(SessionManager::instance()->addManagerHooks(std::move(start), std::move(stop)));
    }

private:
    static void toRest() {
        auto* sm = SessionManager::instance();
        // Only a running layer detaches.
        if (!sm->sessions().empty()) sm->start();
        for (const SessionPtr& s : sm->sessions()) sm->detachSession(s->handle());
        sm->stop();
    }

    std::vector<int> hooks_;
};

} // namespace kelp::testing
