// What the list model costs next to sorting: building the rows of 100,000
// messages from 3 threading sources (merge, conversations, copies), then
// 1,000 flag changes applied row by row; against std::sort of the same
// records by the same comparator and the same flag changes, each record found
// in the sorted records by binary search. Taking a loaded model down is a
// benchmark of its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "mail/app/model/generic_source.h"
#include "mail/app/model/message_mini_mall.h"
#include "platform/runloop/runloop.h"

using namespace tessel;
using namespace tessel::quillon;

namespace {

constexpr int kMessages = 100000;
constexpr int kSources = 3;
constexpr int kFlagChanges = 1000;

// Records of one source: every third message answers the one before it, and
// every hundredth is a copy of a message of the previous source.
std::vector<mail::MFMessageInfoRef> makeRecords(int source) {
    std::vector<mail::MFMessageInfoRef> out;
    int per = kMessages / kSources;
    out.reserve(static_cast<size_t>(per));
    for (int k = 0; k < per; ++k) {
        int i = source * per + k;
        auto info = std::make_shared<mail::MFMessageInfo>();
        bool copy = source > 0 && k % 100 == 0;
        int original = copy ? i - per : i;
        info->setUid(static_cast<uint32_t>(i + 1), true);
        info->setMailboxID(static_cast<uint32_t>(source + 1));
        info->setMessageIDHash(1000003LL * (original + 1));
        info->setConversationHash(7LL * (original / 3 + 1));
        // Dates out of order, so that sorting has work to do.
        info->setDateReceivedInterval(1700000000u + static_cast<uint32_t>((static_cast<int64_t>(original) * 7919) % kMessages));
        out.push_back(std::move(info));
    }
    return out;
}

class RecordSource : public GenericSource {
public:
    explicit RecordSource(int index) : index_(index), records_(makeRecords(index)) {}
    std::vector<mail::MFMessageInfoRef> copyMessageInfosMatchingCriterion(const mail::MFMessageCriterion*) override {
        return records_;
    }
    bool shouldThreadConversations() override { return true; }
    bool representsMailboxID(uint32_t id) override { return id == static_cast<uint32_t>(index_ + 1); }
    const std::vector<mail::MFMessageInfoRef>& records() const { return records_; }

private:
    int index_;
    std::vector<mail::MFMessageInfoRef> records_;
};

// A message whose record reports a changed read flag.
class FlaggedMessage : public mail::MFMailMessage {
public:
    explicit FlaggedMessage(mail::MFMessageInfoRef info) : info_(std::move(info)) {
        setConversationID(info_->conversationHash());
    }
    mail::MFMessageInfoRef copyMessageInfo() const override {
        auto copy = std::make_shared<mail::MFMessageInfo>(*info_);
        copy->setRead(!info_->read());
        return copy;
    }

private:
    mail::MFMessageInfoRef info_;
};

const std::vector<std::shared_ptr<RecordSource>>& benchSources() {
    static const std::vector<std::shared_ptr<RecordSource>> s = [] {
        std::vector<std::shared_ptr<RecordSource>> v;
        for (int i = 0; i < kSources; ++i) v.push_back(std::make_shared<RecordSource>(i));
        return v;
    }();
    return s;
}

// The messages of the flag changes, the i-th from source i % kSources.
std::vector<mail::MFMailMessageRef> flagChangedMessages() {
    const auto& sources = benchSources();
    std::vector<mail::MFMailMessageRef> out;
    for (int i = 0; i < kFlagChanges; ++i) {
        const auto& records = sources[static_cast<size_t>(i % kSources)]->records();
        out.push_back(std::make_shared<FlaggedMessage>(records[static_cast<size_t>(i * 31) % records.size()]));
    }
    return out;
}

void BM_ListModelBuildAndFlagChanges(benchmark::State& state) {
    state.SetLabel("goal <= 3x");
    runloop::RunLoop::setMainThread();
    const auto& sources = benchSources();
    std::vector<std::vector<mail::MFMailMessageRef>> changes;
    for (auto& message : flagChangedMessages()) changes.push_back({std::move(message)});
    const mail::MFFlagsDictionary flags = {{kMiniMallFlagMessageIsRead, true}};
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    double buildMs = 0, flagsMs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto mall = MessageMiniMall::initWithObserverTag(nullptr, kMiniMallTagMessageList);
        for (const auto& source : sources) mall->addSource(source);
        mall->ensureWeHaveLoadedMessages();
        auto built = Clock::now();
        for (size_t i = 0; i < changes.size(); ++i)
            mall->_flagsChangedForMessagesFlagsSourceGroup(changes[i], flags, sources[i % kSources], nullptr);
        benchmark::DoNotOptimize(mall->threadedCount());
        auto changed = Clock::now();
        buildMs += ms(built - start);
        flagsMs += ms(changed - built);
        // Taking the rows down is timed on its own (BM_ListModelTeardown).
        state.PauseTiming();
        mall->removeAllSources();
        mall.reset();
        state.ResumeTiming();
    }
    // The two halves apart, per iteration.
    state.counters["build_ms"] = benchmark::Counter(buildMs, benchmark::Counter::kAvgIterations);
    state.counters["flags_ms"] = benchmark::Counter(flagsMs, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ListModelBuildAndFlagChanges)->Unit(benchmark::kMillisecond);

// Removing the sources of a loaded model and destroying it: the rows, the
// conversations and the copies it made all go.
void BM_ListModelTeardown(benchmark::State& state) {
    runloop::RunLoop::setMainThread();
    const auto& sources = benchSources();
    for (auto _ : state) {
        state.PauseTiming();
        auto mall = MessageMiniMall::initWithObserverTag(nullptr, kMiniMallTagMessageList);
        for (const auto& source : sources) mall->addSource(source);
        mall->ensureWeHaveLoadedMessages();
        state.ResumeTiming();
        mall->removeAllSources();
        mall.reset();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ListModelTeardown)->Unit(benchmark::kMillisecond);

// Baseline: the same records, sorted by the same comparator, then the same
// flag changes: each message's changed record is taken from it as the model
// takes it, and the sorted record it names gets its read flag.
void BM_ListModelBuildAndFlagChanges_Baseline(benchmark::State& state) {
    std::vector<mail::MFMessageInfoRef> all;
    for (const auto& source : benchSources())
        all.insert(all.end(), source->records().begin(), source->records().end());
    const auto changes = flagChangedMessages();
    auto before = [](const auto& a, const auto& b) { return mail::MessageInfoComparator(*a, *b) < 0; };
    for (auto _ : state) {
        auto copy = all;
        std::sort(copy.begin(), copy.end(), before);
        for (const auto& message : changes) {
            auto changed = message->copyMessageInfo();
            auto [lo, hi] = std::equal_range(copy.begin(), copy.end(), changed, before);
            auto held = std::find_if(lo, hi, [&](const auto& r) { return r->isEqual(*changed); });
            if (held != hi) (*held)->setRead(changed->read());
        }
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ListModelBuildAndFlagChanges_Baseline)->Unit(benchmark::kMillisecond);

} // namespace
