#include "support/venue_program.hpp"

#include <signal.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>

namespace tavro::test {

namespace {

sigset_t program_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&signals, signal);
    return signals;
}

void set_private_refusal(const VenueFaults& faults, bool refused) {
    for (const auto& path : faults.private_paths) {
        faults.venue->refuse_connections(path, refused);
        if (refused) faults.venue->drop_connections(path);
    }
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
    const sigset_t signals = program_signals();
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
                const std::function<void(std::int64_t round)>& round, const VenueFaults& faults) {
    const sigset_t signals = program_signals();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(interval);
    const timespec pause{static_cast<time_t>(seconds.count()),
                         static_cast<long>((interval - seconds).count() * 1'000'000)};
    std::optional<std::chrono::steady_clock::time_point> outage_end;
    for (std::int64_t count = 0;;) {
        const int signal = sigtimedwait(&signals, nullptr, &pause);
        if (signal == SIGINT || signal == SIGTERM) return;
        if (signal == SIGUSR1 && faults.venue) {
            set_private_refusal(faults, true);
            outage_end = std::chrono::steady_clock::now() + VenueFaults::PRIVATE_OUTAGE;
            std::cout << "Private connection cut for " << VenueFaults::PRIVATE_OUTAGE.count()
                      << " s" << std::endl;
        } else if (signal == SIGUSR2 && faults.end_orders) {
            faults.end_orders();
            std::cout << "Live orders ended at the venue" << std::endl;
        }
        if (outage_end && std::chrono::steady_clock::now() >= *outage_end) {
            set_private_refusal(faults, false);
            outage_end.reset();
            std::cout << "Private connection taken again" << std::endl;
        }
        if (signal < 0) round(count++);
    }
}

}  // namespace tavro::test
