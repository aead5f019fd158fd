// ipn-watch: a minimal IPN client for a local run. It connects to an instance's IPN endpoint on
// localhost, announces itself ready, sends the one frame given after --send, if any, and prints
// every frame it receives, one per line, until the instance closes the connection.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ipn/events_catalogue.hpp"
#include "support/ipn_test_client.hpp"

namespace {

const char* const USAGE = "usage: ipn-watch PORT [--send TOPIC ITEM...]\n";

// The wire topic of an event class named without its namespace, or of a code (signed or not).
std::uint16_t topic_of(const std::string& text) {
    const std::string prefix = "tavro::ipn::adapters::";
    for (const auto& entry : tavro::ipn::catalogue()) {
        if (entry.name == prefix + text) return entry.topic;
    }
    std::size_t used = 0;
    long code = 0;
    try {
        code = std::stol(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || code < -32768 || code > 65535) {
        throw std::invalid_argument("no event class or topic code \"" + text + "\"");
    }
    return static_cast<std::uint16_t>(code);
}

// The items joined by 0x1F.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (index > 0) text += '\x1F';
        text += items[index];
    }
    return text;
}

// The frame with its separators (0x1C after the topic, 0x1F between items) shown as " | ".
std::string printable(const std::string& frame) {
    std::string text;
    for (const char c : frame) {
        if (c == '\x1C' || c == '\x1F') {
            text += " | ";
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const bool sending = argc >= 4 && std::string(argv[2]) == "--send";
    if (argc != 2 && !sending) {
        std::cerr << USAGE;
        return EXIT_FAILURE;
    }
    try {
        std::string command;
        if (sending) {
            command = tavro::test::ipn_frame(
                topic_of(argv[3]), joined(std::vector<std::string>(argv + 4, argv + argc)));
        }
        tavro::test::IpnTestClient client(static_cast<std::uint16_t>(std::stoul(argv[1])));
        // The greeting ends with the bus handshake ("#1..."); the ready frame asks for the
        // snapshot and the broadcasts that follow it.
        client.wait_for([](const std::string& frame) { return frame.rfind("#1", 0) == 0; });
        client.send(tavro::test::ipn_frame(2));
        if (sending) client.send(command);
        std::size_t printed = 0;
        for (bool open = true; open;) {
            open = !client.wait_until_closed(std::chrono::milliseconds(0));
            client.wait_for_count(printed + 1, std::chrono::milliseconds(500));
            const auto frames = client.frames();
            for (; printed < frames.size(); ++printed) {
                std::cout << printable(frames[printed]) << '\n';
            }
            std::cout.flush();
        }
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        std::cerr << "ipn-watch: " << error.what() << '\n';
        return EXIT_FAILURE;
    }
}
