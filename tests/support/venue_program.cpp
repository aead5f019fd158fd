#include "support/venue_program.hpp"

#include <signal.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>

namespace tavro::test {

namespace {

sigset_t stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

std::string VenueProgramOptions::credential(const std::string& option,
                                            const std::string& fallback) const {
    const auto found = credentials.find(option);
    return found == credentials.end() ? fallback : found->second;
}

VenueProgramOptions parse_venue_options(int argc, char** argv,
                                        const std::set<std::string>& credential_options) {
    VenueProgramOptions options;
    for (int index = 1; index < argc; ++index) {
        const std::string name = argv[index];
        if (index + 1 >= argc) throw std::invalid_argument("missing value after " + name);
        const std::string value = argv[++index];
        if (name == "--port") {
            const unsigned long port = std::stoul(value);
            if (port > 65535) throw std::invalid_argument("port out of range: " + value);
            options.port = static_cast<std::uint16_t>(port);
        } else if (name == "--ca") {
            options.ca_copy = value;
        } else if (credential_options.contains(name)) {
            options.credentials[name] = value;
        } else {
            throw std::invalid_argument("unknown option " + name);
        }
    }
    return options;
}

void block_stop_signals() {
    const sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

std::string publish_authority(const TestCertificate& certificate, const std::string& ca_copy) {
    if (ca_copy.empty()) return certificate.ca_file();
    std::filesystem::copy_file(certificate.ca_file(), ca_copy,
                               std::filesystem::copy_options::overwrite_existing);
    return ca_copy;
}

std::string price_on_tick(double price, const std::string& tick_size) {
    const auto point = tick_size.find('.');
    const int decimals =
        point == std::string::npos ? 0 : static_cast<int>(tick_size.size() - point - 1);
    char text[40];
    std::snprintf(text, sizeof text, "%.*f", decimals, price);
    return text;
}

void run_rounds(std::chrono::milliseconds interval,
                const std::function<void(std::int64_t round)>& round) {
    const sigset_t signals = stop_signals();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(interval);
    const timespec pause{static_cast<time_t>(seconds.count()),
                         static_cast<long>((interval - seconds).count() * 1'000'000)};
    for (std::int64_t count = 0;; ++count) {
        if (sigtimedwait(&signals, nullptr, &pause) > 0) return;
        round(count);
    }
}

}  // namespace tavro::test
