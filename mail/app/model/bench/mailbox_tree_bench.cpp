// What ordering an account's mailboxes costs next to sorting their names:
// 5,000 folders nested up to three levels deep, listed in the engine's
// (unsorted) order, built into the tree and flattened; against std::sort of
// the same names with the same comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/model/mailbox_hierarchy_tree.h"

using namespace tessel;
using namespace tessel::quillon;

namespace {

constexpr int kMailboxes = 5000;

std::vector<mail::MFMailboxUidRef> makeMailboxes() {
    std::vector<mail::MFMailboxUidRef> out;
    out.reserve(kMailboxes);
    uint32_t id = 1;
    out.push_back(std::make_shared<mail::MFMailboxUid>(id++, "acct", "INBOX", mail::kMFMailboxTypeInbox));
    // 20 top-level folders, 10 under each, the rest spread under those; names
    // scrambled so the inserts land everywhere.
    std::vector<std::string> parents;
    for (int i = 0; i < 20; ++i) parents.push_back("Top" + std::to_string((i * 7919) % 20));
    for (const auto& p : parents) out.push_back(std::make_shared<mail::MFMailboxUid>(id++, "acct", p, 0));
    std::vector<std::string> middles;
    for (const auto& p : parents)
        for (int j = 0; j < 10; ++j) middles.push_back(p + "/Mid" + std::to_string((j * 31) % 10));
    for (const auto& m : middles) out.push_back(std::make_shared<mail::MFMailboxUid>(id++, "acct", m, 0));
    for (int k = 0; out.size() < kMailboxes; ++k) {
        const auto& m = middles[static_cast<size_t>(k) % middles.size()];
        out.push_back(std::make_shared<mail::MFMailboxUid>(id++, "acct", m + "/Leaf" + std::to_string((k * 104729) % 9973), 0));
    }
    return out;
}

void BM_BuildAndFlattenTree(benchmark::State& state) {
    // The plain sort is a floor: the tree also nests each name under its
    // parent path.
    state.SetLabel("vs BM_StdSortOfTheSameNames; floor; goal <= 3x");
    auto boxes = makeMailboxes();
    MailboxListing listing("acct", boxes, std::string("local"));
    for (auto _ : state) {
        auto tree = mailboxTreeOfListing(listing, {}, nullptr);
        auto flat = tree->flattenedMailboxTreeRepresentation();
        benchmark::DoNotOptimize(flat.data());
    }
    state.SetItemsProcessed(state.iterations() * kMailboxes);
}
BENCHMARK(BM_BuildAndFlattenTree)->Unit(benchmark::kMicrosecond);

// Baseline: the same names sorted once by the same comparison.
void BM_StdSortOfTheSameNames(benchmark::State& state) {
    std::vector<std::string> names;
    for (const auto& m : makeMailboxes()) names.push_back(m->displayName());
    for (auto _ : state) {
        auto copy = names;
        std::sort(copy.begin(), copy.end(), [](const std::string& a, const std::string& b) {
            return mailboxNameCompare(a, b) < 0;
        });
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * kMailboxes);
}
BENCHMARK(BM_StdSortOfTheSameNames)->Unit(benchmark::kMicrosecond);

} // namespace

