// HMAC-SHA256 of a request prehash as the venue adapters sign it: this program's own
// implementation against OpenSSL's one-shot HMAC, in the same run, with the ratio at the end.
#include "foundation/hmac.hpp"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string SECRET = "3F5E8A1B2C4D6E7F90A1B2C3D4E5F607";

// 200 bytes, shaped like a signed REST prehash: time stamp, method, path and JSON body.
const std::string PREHASH = [] {
    std::string text =
        "2024-06-11T10:00:00.000ZPOST/api/v5/trade/order{\"instId\":\"BTC-USDT-SWAP\","
        "\"tdMode\":\"cross\",\"side\":\"buy\",\"ordType\":\"post_only\",\"sz\":\"1\","
        "\"px\":\"67000.1\",\"clOrdId\":\"";
    text.resize(200, 'x');
    return text;
}();

const char* const OWN = "own_hmac_sha256";
const char* const OPENSSL = "openssl_hmac_sha256";

void own_hmac_sha256(benchmark::State& state) {
    for (auto _ : state) {
        auto signature =
            tavro::hmac::get_hmac(SECRET, PREHASH, tavro::hmac::TypeHash::sha256, false, false);
        benchmark::DoNotOptimize(signature);
    }
}

void openssl_hmac_sha256(benchmark::State& state) {
    unsigned char signature[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        HMAC(EVP_sha256(), SECRET.data(), static_cast<int>(SECRET.size()),
             reinterpret_cast<const unsigned char*>(PREHASH.data()), PREHASH.size(), signature,
             &length);
        benchmark::DoNotOptimize(signature);
        benchmark::ClobberMemory();
    }
}

// Keeps each benchmark's time per iteration so the ratio can be printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration) {
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> times;
};

}  // namespace

BENCHMARK(own_hmac_sha256);
BENCHMARK(openssl_hmac_sha256);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.times.count(OWN) && reporter.times.count(OPENSSL) && reporter.times[OPENSSL] > 0) {
        std::printf(
            "HMAC-SHA256 of %zu bytes: own %.1f ns, OpenSSL %.1f ns, ratio own/OpenSSL %.2f\n",
            PREHASH.size(), reporter.times[OWN], reporter.times[OPENSSL],
            reporter.times[OWN] / reporter.times[OPENSSL]);
    }
    return 0;
}
