// SPDX-License-Identifier: GPL-3.0-or-later
// Blowfish throughput and key set-up against OpenSSL's Blowfish in the same
// run (ratios printed at the end), RSA key generation through the crypto
// stand-in at the two provider sizes, and the key step of a start with keys
// already stored against opening the two containers alone.
#include "crypto/keymng.h"
#include "config/cfg.h"
#include "crypto/blowfish.h"
#include "platform/capi.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
const unsigned char kZeroIv[8] = {};

struct OpenSslBF {
    OSSL_LIB_CTX *lib = OSSL_LIB_CTX_new();
    OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(lib, "legacy");
    OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(lib, "default");
    EVP_CIPHER *cbc = EVP_CIPHER_fetch(lib, "BF-CBC", nullptr);
};

OpenSslBF &Reference()
{
    static OpenSslBF ref;
    return ref;
}

// Keys the context the way a per-message object is keyed: 16 bytes.
bool KeyOpenSsl(EVP_CIPHER_CTX *ctx)
{
    return EVP_EncryptInit_ex2(ctx, Reference().cbc, nullptr, nullptr, nullptr) &&
        EVP_CIPHER_CTX_set_key_length(ctx, sizeof kKey) &&
        EVP_EncryptInit_ex2(ctx, nullptr, kKey, kZeroIv, nullptr);
}

void BF_CBC_ours(benchmark::State &state)
{
    const int len = int(state.range(0));
    std::vector<unsigned char> buf(size_t(len) + 8, 0x5a);
    Blowfish bf(kKey, sizeof kKey);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bf.Encrypt(buf.data(), buf.data(), len, BF_CBC | BF_PKCS5));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * len);
}

void BF_CBC_openssl(benchmark::State &state)
{
    if (!Reference().cbc) {
        state.SkipWithError("OpenSSL legacy provider not available");
        return;
    }
    const int len = int(state.range(0));
    std::vector<unsigned char> in(size_t(len), 0x5a), out(size_t(len) + 8);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    KeyOpenSsl(ctx);
    for (auto _ : state) {
        int n = 0, fin = 0;
        EVP_EncryptInit_ex2(ctx, nullptr, nullptr, kZeroIv, nullptr);  // back to the zero IV
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), len);
        EVP_EncryptFinal_ex(ctx, out.data() + n, &fin);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * len);
}

void BF_KEY_ours(benchmark::State &state)
{
    for (auto _ : state) {
        Blowfish bf(kKey, sizeof kKey);
        benchmark::DoNotOptimize(&bf);
    }
}

void BF_KEY_openssl(benchmark::State &state)
{
    if (!Reference().cbc) {
        state.SkipWithError("OpenSSL legacy provider not available");
        return;
    }
    for (auto _ : state) {
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        benchmark::DoNotOptimize(KeyOpenSsl(ctx));
        EVP_CIPHER_CTX_free(ctx);
    }
}

void RSA_KEYGEN(benchmark::State &state)
{
    const char *provider = state.range(0) == 512 ? MS_DEF_PROV : MS_ENHANCED_PROV;
    HCRYPTPROV prov = nullptr;
    if (!CryptAcquireContext(&prov, nullptr, provider, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        state.SkipWithError("CryptAcquireContext failed");
        return;
    }
    for (auto _ : state) {
        HCRYPTKEY key = nullptr;
        if (!CryptGenKey(prov, CALG_RSA_KEYX, CRYPT_EXPORTABLE, &key)) {
            state.SkipWithError("CryptGenKey failed");
            break;
        }
        CryptDestroyKey(key);
    }
    CryptReleaseContext(prov, 0);
}

// The key step of a start-up that finds both containers and the stored
// private key (type 2): both pairs, the blob read back and imported, both
// self-tests, then the shut-down's destruction.
void INIT_CRYPT_ours(benchmark::State &state)
{
    Cfg cfg(0, 2425);
    cfg.Load();
    KeyMngHooks hooks;
    hooks.sleep = [](int) {};
    if (!KeyMng(&cfg, "bench", nullptr, hooks).InitCrypt() || !cfg.PrivBlob) {
        state.SkipWithError("no keys could be made");
        return;
    }
    KeyMng::DestroyCryptKeys(&cfg);
    for (auto _ : state) {
        benchmark::DoNotOptimize(KeyMng(&cfg, "bench", nullptr, hooks).InitCrypt());
        KeyMng::DestroyCryptKeys(&cfg);
    }
}

// What no start-up can save: opening the two containers and their pairs.
void INIT_CRYPT_reference(benchmark::State &state)
{
    for (auto _ : state) {
        for (int bits : {1024, 512}) {
            char name[64];
            MakeKeyContainerName(name, sizeof name, bits, "bench");
            HCRYPTPROV prov = nullptr;
            HCRYPTKEY key = nullptr;
            if (!CryptAcquireContext(&prov, name, bits == 512 ? MS_DEF_PROV : MS_ENHANCED_PROV, PROV_RSA_FULL,
                                     CRYPT_MACHINE_KEYSET) ||
                !CryptGetUserKey(prov, AT_KEYEXCHANGE, &key)) {
                state.SkipWithError("containers missing (run INIT_CRYPT_ours first)");
                return;
            }
            CryptDestroyKey(key);
            CryptReleaseContext(prov, 0);
        }
    }
}

BENCHMARK(BF_CBC_ours)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BF_CBC_openssl)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BF_KEY_ours);
BENCHMARK(BF_KEY_openssl);
BENCHMARK(RSA_KEYGEN)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(INIT_CRYPT_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(INIT_CRYPT_reference)->Unit(benchmark::kMillisecond);

// Prints, after the usual table, how our Blowfish compares with OpenSSL's
// for each pair of runs measured in this process.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (!r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nours / OpenSSL time (below 1: ours is faster)\n");
        PrintRatios("_openssl");
        std::printf("\nstart-up key step / opening the containers alone\n");
        PrintRatios("_reference");
    }

private:
    void PrintRatios(const char *refSuffix)
    {
        for (const auto &[name, t] : times_) {
            const size_t at = name.find("_ours");
            if (at == std::string::npos) continue;
            std::string ref = name;
            ref.replace(at, 5, refSuffix);
            auto it = times_.find(ref);
            if (it != times_.end() && it->second > 0)
                std::printf("  %-24s %.2f\n", name.c_str(), t / it->second);
        }
    }

    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv)
{
    // Keys and settings of this run live in a folder of its own.
    char dir[] = "/tmp/bremo-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    setenv("XDG_DATA_HOME", dir, 1);
    setenv("XDG_CONFIG_HOME", dir, 1);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const std::string rm = std::string("rm -rf '") + dir + "'";
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir);
    return 0;
}
