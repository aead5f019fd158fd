#pragma once

#include <chrono>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>

#include "app/console.hpp"

namespace tavro::test {

// Collects what the console writes to standard output while it lives. The stream buffer is
// swapped and read under the console's own mutex, so blocks written by other threads are whole.
class ConsoleCapture {
public:
    ConsoleCapture() {
        std::lock_guard lock(console::stdout_mtx);
        previous = std::cout.rdbuf(&buffer);
    }

    ~ConsoleCapture() {
        std::lock_guard lock(console::stdout_mtx);
        std::cout.rdbuf(previous);
    }

    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // The bytes written so far, exactly.
    std::string raw() const {
        std::lock_guard lock(console::stdout_mtx);
        return captured;
    }

    // The text without colour sequences and with word-wrapped lines joined again: every line
    // break is removed with the indentation that follows it.
    std::string text() const {
        const std::string bytes = raw();
        std::string plain;
        for (std::size_t index = 0; index < bytes.size(); ++index) {
            if (bytes[index] == '\x1B') {
                while (index < bytes.size() && bytes[index] != 'm') ++index;
                continue;
            }
            if (bytes[index] == '\n') {
                while (index + 1 < bytes.size() && bytes[index + 1] == ' ') ++index;
                continue;
            }
            plain += bytes[index];
        }
        return plain;
    }

    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

    std::size_t occurrences(const std::string& part) const {
        const std::string all = text();
        std::size_t found = 0;
        for (auto at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) {
            ++found;
        }
        return found;
    }

    // Waits until the text holds `part`.
    bool wait_for(const std::string& part,
                  std::chrono::milliseconds timeout = std::chrono::seconds(15)) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!contains(part)) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    // A test may write and read the text while the process has no descriptor free (see
    // DescriptorDrought), and UndefinedBehaviorSanitizer checks the type of a polymorphic object
    // it has not met before through a pipe, which it then cannot make; it would report each such
    // access here as one to an object of the wrong type.
    struct Buffer : std::streambuf {
        explicit Buffer(std::string& text) : text(text) {}
        __attribute__((no_sanitize("vptr"))) int_type overflow(int_type character) override {
            if (character != traits_type::eof()) text += traits_type::to_char_type(character);
            return character;
        }
        __attribute__((no_sanitize("vptr"))) std::streamsize xsputn(const char* data,
                                                                    std::streamsize size) override {
            text.append(data, static_cast<std::size_t>(size));
            return size;
        }
        std::string& text;
    };

    std::string captured;
    Buffer buffer{captured};
    std::streambuf* previous = nullptr;
};

}  // namespace tavro::test
