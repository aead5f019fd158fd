#include "app/console.hpp"

#include <cstdio>
#include <ctime>
#include <iostream>
#include <string_view>

namespace tavro::console {

std::mutex stdout_mtx;

namespace {

constexpr std::uint8_t REPORT_WIDTH = 96;
constexpr std::string_view RESET = "\x1b[0m";

void newline() { std::cout << '\n' << std::flush; }

bool is_trailing_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Writes one line (no carriage return inside) word by word; a word is the text up to and
// including the next blank. Only the visible part of a word decides whether it still fits.
void print_wrapped_line(std::string_view line, const std::string& indentation, std::size_t width) {
    std::size_t column = 0;
    std::size_t position = 0;
    while (position < line.size()) {
        const auto blank = line.find(' ', position);
        const auto end = blank == std::string_view::npos ? line.size() : blank + 1;
        const auto word = line.substr(position, end - position);
        auto visible = word.size();
        while (visible > 0 && is_trailing_space(word[visible - 1])) --visible;
        if (column + visible > width) {
            newline();
            std::cout << indentation;
            column = 0;
        }
        std::cout << word;
        column += word.size();
        position = end;
    }
}

void write(const std::string& text, std::uint8_t indent, std::vector<std::string> codes) {
    bounded_print(text, indent, REPORT_WIDTH, std::move(codes), false, true);
}

// "\n", the title box, a blank, the time stamp and ":", "\n".
void box_title(const std::string& title, const char* background) {
    newline();
    write(" " + title + " ", 1, {background, FG_BRIGHT_WHITE});
    std::cout << ' ' << timestamp() << ':';
    newline();
}

void exception_title(const std::string& where) {
    newline();
    write(" UNHANDLED EXCEPTION ", 1, {BG_RED, FG_BRIGHT_WHITE});
    if (!where.empty()) std::cout << " in " << where;
    std::cout << " on " << timestamp() << ':';
    newline();
}

void print_stacktrace(const std::vector<std::string>& entries) {
    write("STACKTRACE:", 1, {});
    newline();
    for (const auto& entry : entries) {
        write(entry, 2, {});
        newline();
    }
    newline();
}

void box(const std::string& message, const std::string& title, const char* background) {
    box_title(title, background);
    write(message, 2, {});
    newline();
    newline();
}

}  // namespace

std::string timestamp() { return timestamp(std::chrono::system_clock::now()); }

std::string timestamp(std::chrono::system_clock::time_point now) {
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = nanoseconds / 1'000'000'000;
    const auto milliseconds = (nanoseconds % 1'000'000'000) / 1'000'000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[32];
    const auto length = std::strftime(buffer, sizeof buffer, "%d.%m.%y %T", &local);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(milliseconds));
    return std::string(buffer, length) + fraction;
}

void style(std::vector<std::string> codes) {
    if (codes.empty()) {
        std::cout << RESET;
        return;
    }
    std::string sequence = "\x1b[";
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (i > 0) sequence += ';';
        sequence += codes[i];
    }
    sequence += 'm';
    std::cout << sequence;
}

void bounded_print(const std::string& text, std::uint8_t indent, std::uint8_t width,
                   std::vector<std::string> codes, bool no_first_indent, bool whole_text) {
    const std::string indentation(indent, ' ');
    std::string_view working(text);
    if (!whole_text) working = working.substr(0, width);

    if (!no_first_indent) std::cout << indentation;
    style(codes);
    while (!working.empty()) {
        const auto carriage_return = working.find('\r');
        const auto line = working.substr(0, carriage_return);
        working = carriage_return == std::string_view::npos ? std::string_view{}
                                                            : working.substr(carriage_return + 1);
        print_wrapped_line(line, indentation, width);
        if (working.empty()) break;
        std::cout << RESET;
        newline();
        std::cout << indentation;
        style(codes);
    }
    std::cout << RESET;
}

void println(const std::string& text, std::uint8_t indent) {
    bounded_print(text, indent, REPORT_WIDTH, {}, false, true);
    newline();
}

void log(const std::string& message) {
    std::lock_guard lock(stdout_mtx);
    write(timestamp(), 0, {});
    write(message, 1, {FG_BRIGHT_WHITE});
    newline();
}

void error(const std::string& message, const std::string& title) {
    std::lock_guard lock(stdout_mtx);
    box(message, title, BG_RED);
}

void error(tavro::error e, const std::string& title) {
    std::lock_guard lock(stdout_mtx);
    box_title(title, BG_RED);
    write(e.what(), 2, {FG_BRIGHT_WHITE});
    newline();
    newline();
    if (!e.stacktrace.empty()) print_stacktrace(e.stacktrace);
}

void warning(const std::string& message, const std::string& title) {
    std::lock_guard lock(stdout_mtx);
    box(message, title, BG_YELLOW);
}

void exception(const tavro::exception& e, const std::string& where) {
    std::lock_guard lock(stdout_mtx);
    exception_title(where);
    write(e.what(), 2, {FG_BRIGHT_WHITE});
    newline();
    if (!e.original_message.empty()) {
        newline();
        println("ORIGINAL MESSAGE:", 1);
        println(e.original_message, 2);
    }
    newline();
    print_stacktrace(e.stacktrace);
}

void exception(const std::exception& e, const std::string& where) {
    std::lock_guard lock(stdout_mtx);
    exception_title(where);
    write(e.what(), 2, {FG_BRIGHT_WHITE});
    newline();
    newline();
}

}  // namespace tavro::console
