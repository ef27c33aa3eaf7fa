// What the dropped-connection monitor's tests share: a diagnostics manager
// of the test that answers each request with scripted failures, and a clock
// whose delayed work runs when the test moves time on.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"
#include "wifi/diagd/diagnostics/wb_wifi_connection_monitor.h"
#include "wifi/diagd/engine/wb_model.h"
#include "wifi/diagd/engine/wb_request_queue.h"

namespace tessel::brisance::monitor_test {

// Answers every request on its own queue: each test of the request passes
// unless the script's next entry names it. Replies can be held back.
class ScriptedDiagnostics final : public WBDiagnosticsService {
public:
    ScriptedDiagnostics() : queue_("com.corvex.wifibrisance.test.diagnostics") {}
    ~ScriptedDiagnostics() override { queue_.drain(); }

    void script(std::set<int64_t> failing) {
        std::lock_guard l(lock_);
        script_.push_back(std::move(failing));
    }
    void setHistory(prim::Ref<prim::Dictionary> history) {
        std::lock_guard l(lock_);
        history_ = std::move(history);
    }
    // While held, replies wait until release().
    void hold() {
        std::lock_guard l(lock_);
        holding_ = true;
    }
    void release() {
        std::vector<std::function<void()>> held;
        {
            std::lock_guard l(lock_);
            holding_ = false;
            held.swap(held_);
        }
        for (auto& reply : held) queue_.queue()->async(reply);
    }
    // The test ids of each request, in arrival order.
    std::vector<std::vector<int64_t>> requests() const {
        std::lock_guard l(lock_);
        return requests_;
    }
    size_t requestCount() const {
        std::lock_guard l(lock_);
        return requests_.size();
    }
    size_t heldCount() const {
        std::lock_guard l(lock_);
        return held_.size();
    }
    size_t historyReads() const {
        std::lock_guard l(lock_);
        return historyReads_;
    }

    void setCompletedTestCallback(WBCompletedTestCallback) override {}
    void setPingCallback(WBEventCallback) override {}
    WBCompletedTestCallback completedTestCallback() const override { return nullptr; }
    WBEventCallback pingCallback() const override { return nullptr; }

    void addRequest(std::shared_ptr<WBDiagnosticsTestRequestInternal> request) override {
        queue_.queue()->async([this, request] {
            std::vector<int64_t> ids;
            std::set<int64_t> failing;
            {
                std::lock_guard l(lock_);
                if (!script_.empty()) {
                    failing = std::move(script_.front());
                    script_.pop_front();
                }
            }
            auto results = prim::Array::make();
            for (const auto& value : *request->tests) {
                auto test = prim::cast<WBDiagnosticsTestRequest>(value);
                const int64_t id = test->testID().value_or(0);
                ids.push_back(id);
                auto result = WBDiagnosticsTestResult::make();
                result->setTestID(id);
                result->setDidPass(!failing.count(id));
                result->setResult(failing.count(id) ? 0 : 1);
                results->append(result);
            }
            auto reply = [request, results] { request->reply(nullptr, results); };
            std::lock_guard l(lock_);
            requests_.push_back(std::move(ids));
            if (holding_)
                held_.push_back(std::move(reply));
            else
                queue_.queue()->async(std::move(reply));
        });
    }
    void cancelRequestWithUUID(prim::Ref<prim::UUID>, WBErrorReply reply) override {
        if (reply) reply(WBMakeError(1));
    }
    void teardownAndNotify(std::function<void()> done) override {
        if (done) done();
    }
    prim::Ref<prim::Dictionary> diagnosticsHistory() override {
        prim::Ref<prim::Dictionary> out;
        queue_.queue()->sync([&] {
            std::lock_guard l(lock_);
            ++historyReads_;
            out = history_;
        });
        return out;
    }
    const dispatch::QueuePtr& queue() const override { return queue_.queue(); }

private:
    WBManagerQueue queue_;
    mutable std::mutex lock_;
    std::deque<std::set<int64_t>> script_;
    std::vector<std::vector<int64_t>> requests_;
    std::vector<std::function<void()>> held_;
    prim::Ref<prim::Dictionary> history_;
    bool holding_ = false;
    size_t historyReads_ = 0;
};

// The events a monitor raised, as its callback hands them over.
class EventRecorder {
public:
    WBEventCallback callback() {
        return [this](WBEventRef e) {
            std::lock_guard l(lock_);
            events_.push_back(std::move(e));
        };
    }
    std::vector<WBEventRef> events() const {
        std::lock_guard l(lock_);
        return events_;
    }
    size_t count() const {
        std::lock_guard l(lock_);
        return events_.size();
    }
    void clear() {
        std::lock_guard l(lock_);
        events_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<WBEventRef> events_;
};

// Time stands still until the test moves it; delayed work then goes to its
// queue in the order it falls due.
class ManualClock {
public:
    WBConnectionMonitorClock clock() {
        WBConnectionMonitorClock c;
        c.now = [this] {
            std::lock_guard l(lock_);
            return now_;
        };
        c.after = [this](const dispatch::QueuePtr& queue, double seconds, std::function<void()> work) {
            std::lock_guard l(lock_);
            pending_.push_back({now_ + seconds, order_++, queue, std::move(work)});
        };
        return c;
    }
    double now() const {
        std::lock_guard l(lock_);
        return now_;
    }
    size_t pendingCount() const {
        std::lock_guard l(lock_);
        return pending_.size();
    }
    // Seconds from now to each piece of pending work, earliest first.
    std::vector<double> pendingDelays() const {
        std::lock_guard l(lock_);
        std::vector<double> out;
        for (const auto& p : pending_) out.push_back(p.due - now_);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Moves time on by `seconds` and hands out what fell due.
    void advance(double seconds) {
        std::vector<Pending> due;
        {
            std::lock_guard l(lock_);
            now_ += seconds;
            auto split = std::stable_partition(pending_.begin(), pending_.end(),
                                               [&](const Pending& p) { return p.due > now_; });
            due.assign(std::make_move_iterator(split), std::make_move_iterator(pending_.end()));
            pending_.erase(split, pending_.end());
        }
        std::sort(due.begin(), due.end(),
                  [](const Pending& a, const Pending& b) { return a.due != b.due ? a.due < b.due : a.order < b.order; });
        for (auto& p : due) p.queue->async(std::move(p.work));
    }
    // Drops the pending work (of a monitor that is gone).
    void clear() {
        std::lock_guard l(lock_);
        pending_.clear();
    }
    // Moves time to the earliest pending work.
    void advanceToNext() {
        auto delays = pendingDelays();
        if (!delays.empty()) advance(std::max(delays.front(), 0.0));
    }

private:
    struct Pending {
        double due;
        uint64_t order;
        dispatch::QueuePtr queue;
        std::function<void()> work;
    };
    mutable std::mutex lock_;
    double now_ = 1000;
    uint64_t order_ = 0;
    std::vector<Pending> pending_;
};

} // namespace tessel::brisance::monitor_test
