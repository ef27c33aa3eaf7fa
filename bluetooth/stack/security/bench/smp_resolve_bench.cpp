// Resolving 1,000 resolvable private addresses against a full 32-key
// identity table (the address hash ah of each stored key in table order
// until one matches), beside OpenSSL's AES-128 of the same blocks with one
// prepared context per key, comparing the same 24 bits.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bluetooth/stack/security/security.h"

namespace {

constexpr size_t kKeys = 32; // a phone with many bonded peers
constexpr size_t kAddresses = 1000;

struct Address {
    uint8_t typed[7];
    size_t key; // the identity it resolves to
};

struct Fixture {
    uint8_t irks[kKeys][16]; // as the table stores them, most significant first
    uint8_t identities[kKeys][7];
    std::vector<Address> addresses;
};

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture x{};
        uint32_t seed = 0x2545F491;
        auto next = [&seed] {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            return uint8_t(seed);
        };
        ZB_SMP_ClearIdentityKeys();
        for (size_t k = 0; k < kKeys; ++k) {
            for (uint8_t& b : x.irks[k]) b = next();
            x.identities[k][0] = 0;
            for (int i = 1; i < 7; ++i) x.identities[k][i] = next();
            ZB_SMP_AddIdentityKey(x.identities[k], x.irks[k]);
        }
        // Each key in turn, so that resolution tries 16.5 keys on average.
        for (size_t i = 0; i < kAddresses; ++i) {
            Address a{};
            a.key = i % kKeys;
            a.typed[0] = 1;
            a.typed[1] = uint8_t(0x40 | (next() & 0x3F));
            a.typed[2] = next();
            a.typed[3] = next();
            uint8_t smpIrk[16];
            for (int b = 0; b < 16; ++b) smpIrk[b] = x.irks[a.key][15 - b];
            ZB_SMP_AddressHash(smpIrk, a.typed + 1, a.typed + 4);
            x.addresses.push_back(a);
        }
        return x;
    }();
    return f;
}

void BM_ResolvePrivateAddresses(benchmark::State& state) {
    state.SetLabel("vs BM_OpenSslAes128SameBlocks; goal <= 3x");
    const Fixture& f = fixture();
    size_t resolved = 0;
    for (auto _ : state) {
        resolved = 0;
        for (const Address& a : f.addresses) {
            uint8_t identity[7], found = 0;
            ZB_SMP_ResolveAddress(a.typed, identity, &found);
            resolved += found && std::memcmp(identity, f.identities[a.key], 7) == 0;
        }
        benchmark::DoNotOptimize(resolved);
    }
    if (resolved != kAddresses) state.SkipWithError("an address did not resolve to its identity");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kAddresses));
}
BENCHMARK(BM_ResolvePrivateAddresses);

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Baseline: the blocks ah encrypts (13 zero bytes, then prand) under the
// same keys in the same order, each key's context prepared once.
void BM_OpenSslAes128SameBlocks(benchmark::State& state) {
    const Fixture& f = fixture();
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx[kKeys];
    for (size_t k = 0; k < kKeys; ++k) {
        ctx[k].reset(EVP_CIPHER_CTX_new());
        EVP_EncryptInit_ex(ctx[k].get(), EVP_aes_128_ecb(), nullptr, f.irks[k], nullptr);
        EVP_CIPHER_CTX_set_padding(ctx[k].get(), 0);
    }
    size_t resolved = 0;
    for (auto _ : state) {
        resolved = 0;
        for (const Address& a : f.addresses) {
            uint8_t block[16] = {}, out[16];
            std::memcpy(block + 13, a.typed + 1, 3);
            for (size_t k = 0; k < kKeys; ++k) {
                int n = 0;
                EVP_EncryptUpdate(ctx[k].get(), out, &n, block, 16);
                if (std::memcmp(out + 13, a.typed + 4, 3) == 0) {
                    resolved += k == a.key;
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(resolved);
    }
    if (resolved != kAddresses) state.SkipWithError("the baseline did not find the same keys");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kAddresses));
}
BENCHMARK(BM_OpenSslAes128SameBlocks);

} // namespace
