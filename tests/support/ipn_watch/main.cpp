// ipn-watch: a minimal IPN client for a local run. It connects to an instance's IPN endpoint on
// localhost, announces itself ready and prints every frame it receives, one per line, until the
// instance closes the connection.
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/ipn_test_client.hpp"

namespace {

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
    if (argc != 2) {
        std::cerr << "usage: ipn-watch PORT\n";
        return EXIT_FAILURE;
    }
    try {
        tavro::test::IpnTestClient client(static_cast<std::uint16_t>(std::stoul(argv[1])));
        // The greeting ends with the bus handshake ("#1..."); the ready frame asks for the
        // snapshot and the broadcasts that follow it.
        client.wait_for([](const std::string& frame) { return frame.rfind("#1", 0) == 0; });
        client.send(tavro::test::ipn_frame(2));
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
