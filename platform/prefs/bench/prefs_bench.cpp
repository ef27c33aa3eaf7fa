// What a preference read and write cost next to the plain operations they
// wrap: a read is a dictionary lookup plus a look at the domain's change
// notification (the file itself only when one came); a write is a
// property-list file write plus locking, merging and a notification.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/base/paths.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"

using namespace tessel;

namespace {

// A domain of the size the debug settings have: a few dozen sections.
prim::Ref<prim::Dictionary> sampleContents() {
    auto d = prim::Dictionary::make();
    for (int i = 0; i < 40; ++i) {
        auto section = prim::Dictionary::make();
        for (int k = 0; k < 8; ++k) section->set("key" + std::to_string(k), k);
        d->set("Section" + std::to_string(i), section);
    }
    d->set("fw.TraceMode", 2);
    return d;
}

struct Root {
    std::filesystem::path dir;
    Root() {
        char tmpl[] = "/tmp/tessel-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("TESSEL_ROOT", dir.c_str(), 1);
        paths::setRootForTesting(dir);
    }
    ~Root() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Root& root() {
    static Root r;
    return r;
}

prefs::DomainPtr sampleDomain() {
    root();
    auto d = prefs::Domain::open("com.corvex.bench").value();
    static bool filled = false;
    if (!filled) {
        auto contents = sampleContents();
        for (const auto& e : *contents) (void)d->setValue(prim::cast<prim::String>(e.key)->view(), e.value);
        (void)d->synchronize();
        filled = true;
    }
    return d;
}

void BM_Baseline_DictionaryGetInt(benchmark::State& state) {
    auto d = sampleContents();
    for (auto _ : state) benchmark::DoNotOptimize(d->getInt("fw.TraceMode"));
}
BENCHMARK(BM_Baseline_DictionaryGetInt);

void BM_DomainGetInt(benchmark::State& state) {
    // The bare dictionary is a floor: a read also takes the domain's lock and
    // looks the domain up first.
    state.SetLabel("vs BM_Baseline_DictionaryGetInt; floor; goal <= 3x");
    auto d = sampleDomain();
    for (auto _ : state) benchmark::DoNotOptimize(d->getInt("fw.TraceMode"));
}
BENCHMARK(BM_DomainGetInt);

void BM_Baseline_WritePlistFile(benchmark::State& state) {
    auto d = sampleContents();
    auto path = root().dir / "baseline.plist";
    for (auto _ : state) benchmark::DoNotOptimize(prim::writePlistFile(path, *d, prim::PlistFormat::Binary).ok());
}
BENCHMARK(BM_Baseline_WritePlistFile);

void BM_DomainSetAndSynchronize(benchmark::State& state) {
    state.SetLabel("vs BM_Baseline_WritePlistFile; goal <= 3x");
    auto d = sampleDomain();
    int64_t n = 0;
    for (auto _ : state) {
        (void)d->setValue("fw.TraceMode", ++n);
        benchmark::DoNotOptimize(d->synchronize().ok());
    }
}
BENCHMARK(BM_DomainSetAndSynchronize);

} // namespace
