// ipn-watch: a small IPN client for a local run. It connects to an instance's IPN endpoint on
// localhost, announces itself ready and prints every frame it receives, one per line, with the
// topic's name and the separators shown readably. Each line typed on its standard input is sent
// as a frame: the topic (a name or a number), a blank and the payload, " | " standing for the
// separator 0x1F between items. With --send, one such frame is sent once the session is ready.
//   ipn-watch PORT [--send TOPIC [ITEM...]]
// A command line it cannot read ends it with exit code 2, a connection it cannot open with 1.
#include <algorithm>
#include <boost/system/system_error.hpp>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ipn/event.hpp"
#include "ipn/events_catalogue.hpp"
#include "support/ipn_test_client.hpp"

namespace {

using tavro::ipn::CatalogueEntry;

constexpr std::string_view ITEM_SEPARATOR = " | ";

std::string_view short_name(std::string_view name) {
    const auto last = name.rfind("::");
    return last == std::string_view::npos ? name : name.substr(last + 2);
}

// A topic by its class name (as the topic table writes it) or by its number, signed or not.
std::optional<std::uint16_t> topic_named(const std::string& text) {
    for (const CatalogueEntry& entry : tavro::ipn::catalogue()) {
        if (entry.frame == tavro::ipn::Frame::ipn &&
            (short_name(entry.name) == text || entry.name == text)) {
            return entry.topic;
        }
    }
    try {
        std::size_t used = 0;
        const long number = std::stol(text, &used);
        if (used == text.size() && number >= -32768 && number <= 65535) {
            return static_cast<std::uint16_t>(number);
        }
    } catch (const std::exception&) {
        // Neither a name nor a number.
    }
    return std::nullopt;
}

// The separators as " | " (items), " ; " (book levels), " || " (book sides) and " / " (the
// fields of a bus frame); other control bytes as \xNN.
std::string readable(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        switch (c) {
            case '\x1C':
                shown += " / ";
                break;
            case '\x1D':
                shown += " || ";
                break;
            case '\x1E':
                shown += " ; ";
                break;
            case '\x1F':
                shown += ITEM_SEPARATOR;
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') {
                    const char* digits = "0123456789ABCDEF";
                    shown += "\\x";
                    shown += digits[(c >> 4) & 0xF];
                    shown += digits[c & 0xF];
                } else {
                    shown += c;
                }
        }
    }
    return shown;
}

// "Name (topic): payload" for an IPN frame; a bus frame as "#" and its fields.
std::string shown_frame(const std::string& frame) {
    const auto separator = frame.find('\x1C');
    if (frame.empty() || frame.front() != '@' || separator == std::string::npos) {
        return readable(frame);
    }
    const std::string topic_text = frame.substr(1, separator - 1);
    std::string name = "@" + topic_text;
    if (const auto topic = topic_named(topic_text)) {
        if (const CatalogueEntry* entry = tavro::ipn::find_event(*topic)) {
            name = std::string(short_name(entry->name)) + " (" + std::to_string(*topic) + ")";
        }
    }
    return name + ": " + readable(std::string_view(frame).substr(separator + 1));
}

std::string frame_of(std::uint16_t topic, const std::vector<std::string>& items) {
    return tavro::test::ipn_frame(topic, tavro::ipn::join_items(items));
}

// A typed line as a frame: the topic, a blank and the items separated by " | ".
std::optional<std::string> typed_frame(const std::string& line) {
    const auto blank = line.find(' ');
    const auto topic = topic_named(line.substr(0, blank));
    if (!topic) return std::nullopt;
    std::vector<std::string> items;
    if (blank != std::string::npos) {
        std::string_view rest = std::string_view(line).substr(blank + 1);
        for (auto found = rest.find(ITEM_SEPARATOR); found != std::string_view::npos;
             found = rest.find(ITEM_SEPARATOR)) {
            items.emplace_back(rest.substr(0, found));
            rest.remove_prefix(found + ITEM_SEPARATOR.size());
        }
        items.emplace_back(rest);
    }
    return frame_of(*topic, items);
}

// Lines typed on the standard input, read on a thread of their own.
struct TypedLines {
    std::mutex mutex;
    std::deque<std::string> lines;

    std::deque<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
};

void read_typed_lines(const std::shared_ptr<TypedLines>& typed) {
    // Detached: it may still wait for a line when the connection ends and the program returns.
    std::thread([typed] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.empty()) continue;
            std::lock_guard lock(typed->mutex);
            typed->lines.push_back(line);
        }
    }).detach();
}

void send(tavro::test::IpnTestClient& client, const std::string& frame) {
    client.send(frame);
    std::cout << "> " << shown_frame(frame) << std::endl;
}

std::string close_text(const tavro::test::IpnTestClient& client) {
    const auto code = client.close_code();
    if (!code) return "the connection ended without a closing handshake";
    if (*code == 1001) return "the instance closed the connection: going away (1001)";
    return "the instance closed the connection with the code " + std::to_string(*code);
}

// The command line, read before anything connects.
struct Arguments {
    std::uint16_t port = 0;
    std::optional<std::string> first_frame;
};

// A command line ipn-watch cannot read: what is wrong with it.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The port, a whole number from 1 to 65535 written in decimal digits only.
std::uint16_t port_of(const std::string& text) {
    const bool digits =
        !text.empty() && text.size() <= 5 &&
        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    const unsigned long number = digits ? std::stoul(text) : 0;
    if (number < 1 || number > 65535) {
        throw UsageError("PORT must be a whole number from 1 to 65535, not \"" + text + "\"");
    }
    return static_cast<std::uint16_t>(number);
}

Arguments read_arguments(int argc, char** argv) {
    if (argc < 2) throw UsageError("PORT is missing");
    Arguments arguments;
    arguments.port = port_of(argv[1]);
    if (argc == 2) return arguments;
    if (std::string(argv[2]) != "--send") {
        throw UsageError("unknown option \"" + std::string(argv[2]) + "\"");
    }
    if (argc < 4) throw UsageError("--send needs a TOPIC");
    const auto topic = topic_named(argv[3]);
    if (!topic) throw UsageError("no topic " + std::string(argv[3]));
    arguments.first_frame = frame_of(*topic, std::vector<std::string>(argv + 4, argv + argc));
    return arguments;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    try {
        arguments = read_arguments(argc, argv);
    } catch (const UsageError& error) {
        std::cerr << "ipn-watch: " << error.what() << '\n'
                  << "usage: ipn-watch PORT [--send TOPIC [ITEM...]]\n";
        return 2;
    }
    const std::string address = "wss://localhost:" + std::to_string(arguments.port) + "/";
    std::unique_ptr<tavro::test::IpnTestClient> connected;
    try {
        connected = std::make_unique<tavro::test::IpnTestClient>(arguments.port);
    } catch (const boost::system::system_error& error) {
        // The reason alone: the error's own text ends with where in the library it was raised.
        std::cerr << "ipn-watch: cannot connect to " << address << ": " << error.code().message()
                  << '\n';
        return EXIT_FAILURE;
    }
    try {
        auto& client = *connected;
        // The greeting ends with the bus handshake ("#1..."); the ready frame asks for the
        // snapshot and the broadcasts that follow it.
        client.wait_for([](const std::string& frame) { return frame.rfind("#1", 0) == 0; });
        client.send(tavro::test::ipn_frame(2));
        if (arguments.first_frame) send(client, *arguments.first_frame);
        auto typed = std::make_shared<TypedLines>();
        read_typed_lines(typed);
        std::size_t printed = 0;
        for (bool open = true; open;) {
            open = !client.wait_until_closed(std::chrono::milliseconds(0));
            client.wait_for_count(printed + 1, std::chrono::milliseconds(100));
            const auto frames = client.frames();
            for (; printed < frames.size(); ++printed) {
                std::cout << shown_frame(frames[printed]) << '\n';
            }
            std::cout.flush();
            for (const std::string& line : typed->take()) {
                if (const auto frame = typed_frame(line)) {
                    send(client, *frame);
                } else {
                    std::cerr << "ipn-watch: no topic in \"" << line << "\"\n";
                }
            }
        }
        std::cout << "ipn-watch: " << close_text(client) << std::endl;
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        std::cerr << "ipn-watch: " << error.what() << '\n';
        return EXIT_FAILURE;
    }
}
