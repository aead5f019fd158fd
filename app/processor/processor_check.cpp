// Compiled for any x86-64 processor, whatever the build's target: this code runs before it is
// known that the processor can run the rest.
#include "app/processor/processor_check.hpp"

#include <cpuid.h>
#include <unistd.h>

#include <cstring>

namespace tavro::app {

namespace {

enum Register { eax, ebx, ecx, edx };

// The register state the operating system must save for an extension's registers.
enum class State { plain, vector, wide_vector, tiles };

// Where the processor reports an extension: the bit of a register that CPUID leaf `leaf`,
// subleaf `subleaf`, returns.
struct Feature {
    const char* name;
    unsigned leaf;
    unsigned subleaf;
    Register word;
    unsigned bit;
    State state;
};

constexpr Feature FEATURES[] = {
    {"sse3", 1, 0, ecx, 0, State::plain},
    {"pclmul", 1, 0, ecx, 1, State::plain},
    {"ssse3", 1, 0, ecx, 9, State::plain},
    {"fma", 1, 0, ecx, 12, State::vector},
    {"cx16", 1, 0, ecx, 13, State::plain},
    {"sse4.1", 1, 0, ecx, 19, State::plain},
    {"sse4.2", 1, 0, ecx, 20, State::plain},
    {"crc32", 1, 0, ecx, 20, State::plain},
    {"movbe", 1, 0, ecx, 22, State::plain},
    {"popcnt", 1, 0, ecx, 23, State::plain},
    {"aes", 1, 0, ecx, 25, State::plain},
    {"xsave", 1, 0, ecx, 26, State::plain},
    {"avx", 1, 0, ecx, 28, State::vector},
    {"f16c", 1, 0, ecx, 29, State::vector},
    {"rdrnd", 1, 0, ecx, 30, State::plain},
    {"fsgsbase", 7, 0, ebx, 0, State::plain},
    {"sgx", 7, 0, ebx, 2, State::plain},
    {"bmi", 7, 0, ebx, 3, State::plain},
    {"hle", 7, 0, ebx, 4, State::plain},
    {"avx2", 7, 0, ebx, 5, State::vector},
    {"bmi2", 7, 0, ebx, 8, State::plain},
    {"rtm", 7, 0, ebx, 11, State::plain},
    {"avx512f", 7, 0, ebx, 16, State::wide_vector},
    {"avx512dq", 7, 0, ebx, 17, State::wide_vector},
    {"rdseed", 7, 0, ebx, 18, State::plain},
    {"adx", 7, 0, ebx, 19, State::plain},
    {"avx512ifma", 7, 0, ebx, 21, State::wide_vector},
    {"clflushopt", 7, 0, ebx, 23, State::plain},
    {"clwb", 7, 0, ebx, 24, State::plain},
    {"avx512pf", 7, 0, ebx, 26, State::wide_vector},
    {"avx512er", 7, 0, ebx, 27, State::wide_vector},
    {"avx512cd", 7, 0, ebx, 28, State::wide_vector},
    {"sha", 7, 0, ebx, 29, State::plain},
    {"avx512bw", 7, 0, ebx, 30, State::wide_vector},
    {"avx512vl", 7, 0, ebx, 31, State::wide_vector},
    {"prefetchwt1", 7, 0, ecx, 0, State::plain},
    {"avx512vbmi", 7, 0, ecx, 1, State::wide_vector},
    {"pku", 7, 0, ecx, 3, State::plain},
    {"waitpkg", 7, 0, ecx, 5, State::plain},
    {"avx512vbmi2", 7, 0, ecx, 6, State::wide_vector},
    {"gfni", 7, 0, ecx, 8, State::plain},
    {"vaes", 7, 0, ecx, 9, State::vector},
    {"vpclmulqdq", 7, 0, ecx, 10, State::vector},
    {"avx512vnni", 7, 0, ecx, 11, State::wide_vector},
    {"avx512bitalg", 7, 0, ecx, 12, State::wide_vector},
    {"avx512vpopcntdq", 7, 0, ecx, 14, State::wide_vector},
    {"rdpid", 7, 0, ecx, 22, State::plain},
    {"kl", 7, 0, ecx, 23, State::plain},
    {"cldemote", 7, 0, ecx, 25, State::plain},
    {"movdiri", 7, 0, ecx, 27, State::plain},
    {"movdir64b", 7, 0, ecx, 28, State::plain},
    {"enqcmd", 7, 0, ecx, 29, State::plain},
    {"avx5124vnniw", 7, 0, edx, 2, State::wide_vector},
    {"avx5124fmaps", 7, 0, edx, 3, State::wide_vector},
    {"avx512vp2intersect", 7, 0, edx, 8, State::wide_vector},
    {"serialize", 7, 0, edx, 14, State::plain},
    {"tsxldtrk", 7, 0, edx, 16, State::plain},
    {"pconfig", 7, 0, edx, 18, State::plain},
    {"amx-bf16", 7, 0, edx, 22, State::tiles},
    {"avx512fp16", 7, 0, edx, 23, State::wide_vector},
    {"amx-tile", 7, 0, edx, 24, State::tiles},
    {"amx-int8", 7, 0, edx, 25, State::tiles},
    {"avxvnni", 7, 1, eax, 4, State::vector},
    {"avx512bf16", 7, 1, eax, 5, State::wide_vector},
    {"hreset", 7, 1, eax, 22, State::plain},
    {"xsaveopt", 0xD, 1, eax, 0, State::plain},
    {"xsavec", 0xD, 1, eax, 1, State::plain},
    {"xsaves", 0xD, 1, eax, 3, State::plain},
    {"ptwrite", 0x14, 0, ebx, 4, State::plain},
    {"widekl", 0x19, 0, ebx, 2, State::plain},
    {"lahf_sahf", 0x80000001, 0, ecx, 0, State::plain},
    {"lzcnt", 0x80000001, 0, ecx, 5, State::plain},
    {"abm", 0x80000001, 0, ecx, 5, State::plain},
    {"sse4a", 0x80000001, 0, ecx, 6, State::plain},
    {"prfchw", 0x80000001, 0, ecx, 8, State::plain},
    {"xop", 0x80000001, 0, ecx, 11, State::vector},
    {"lwp", 0x80000001, 0, ecx, 15, State::plain},
    {"fma4", 0x80000001, 0, ecx, 16, State::vector},
    {"tbm", 0x80000001, 0, ecx, 21, State::plain},
    {"mwaitx", 0x80000001, 0, ecx, 29, State::plain},
    {"clzero", 0x80000008, 0, ebx, 0, State::plain},
    {"wbnoinvd", 0x80000008, 0, ebx, 9, State::plain},
};

// Whether CPUID reports `bit` of register `word` for the leaf; false for a leaf beyond the
// processor's last.
bool reports(unsigned leaf, unsigned subleaf, Register word, unsigned bit) {
    unsigned words[4] = {};
    if (!__get_cpuid_count(leaf, subleaf, &words[eax], &words[ebx], &words[ecx], &words[edx])) {
        return false;
    }
    return (words[word] >> bit & 1) != 0;
}

// Whether the operating system saves the registers of `state` across task switches (XCR0): the
// SSE and AVX halves for the vector extensions, with the mask and upper registers for the wide
// ones, the tile configuration and data for the tile ones. Without it their instructions fault as
// if the processor lacked them.
bool saved_by_system(State state) {
    if (state == State::plain) return true;
    constexpr unsigned OSXSAVE_BIT = 27;
    if (!reports(1, 0, ecx, OSXSAVE_BIT)) return false;
    unsigned low = 0;
    unsigned high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    const unsigned wanted = state == State::vector        ? 0x06
                            : state == State::wide_vector ? 0xE6
                                                          : 0x60000;
    return (low & wanted) == wanted;
}

// Appends `text` at `at`, up to `end` (one byte before the buffer's end, kept for the NUL).
void append(char*& at, char* end, const char* text) {
    while (*text != '\0' && at < end) *at++ = *text++;
}

}  // namespace

bool processor_has(const char* name) {
    for (const Feature& feature : FEATURES) {
        if (std::strcmp(feature.name, name) != 0) continue;
        return reports(feature.leaf, feature.subleaf, feature.word, feature.bit) &&
               saved_by_system(feature.state);
    }
    return false;
}

std::size_t describe_missing_features(const char* const* required, bool (*has)(const char*),
                                      char* message, std::size_t size) {
    if (size == 0) return 0;
    char* at = message;
    char* const end = message + size - 1;
    bool missing = false;
    for (const char* const* feature = required; *feature != nullptr; ++feature) {
        if (has(*feature)) continue;
        append(at, end, missing ? ", " : "Cannot start: this processor lacks ");
        append(at, end, *feature);
        missing = true;
    }
    if (missing) {
        append(at, end,
               ", which the program was compiled to use (TAVRO_TARGET_ARCH=" TAVRO_TARGET_ARCH
               "). Build it on this machine (scripts/build-release.sh), or set TAVRO_TARGET_ARCH "
               "to an architecture this processor has (x86-64 for any).\n");
    }
    *at = '\0';
    return static_cast<std::size_t>(at - message);
}

void stop_unless_processor_has(const char* const* required, bool (*has)(const char*)) {
    char message[2048];
    const std::size_t length = describe_missing_features(required, has, message, sizeof message);
    if (length == 0) return;
    // A failed write leaves the exit code to tell.
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, message, length);
    ::_exit(1);
}

namespace {

// Before the program's other static initialisers, which are compiled for the target already.
__attribute__((constructor(101))) void check_processor_at_start() {
    stop_unless_processor_has(target_features, &processor_has);
}

}  // namespace

}  // namespace tavro::app
