#include "app/console.hpp"

#include <cstdio>
#include <ctime>
#include <iostream>
#include <string_view>

#include "app/console_writer.hpp"

namespace tavro::console {

std::mutex stdout_mtx;

namespace {

constexpr std::uint8_t REPORT_WIDTH = 96;
constexpr std::string_view RESET = "\x1b[0m";

// Blocks are built as text on the caller's thread and written whole afterwards.
using Text = std::string;

bool is_trailing_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void add_style(Text& out, const std::vector<std::string>& codes) {
    if (codes.empty()) {
        out += RESET;
        return;
    }
    out += "\x1b[";
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (i > 0) out += ';';
        out += codes[i];
    }
    out += 'm';
}

// Adds one line (no carriage return inside) word by word; a word is the text up to and
// including the next blank. Only the visible part of a word decides whether it still fits.
void add_wrapped_line(Text& out, std::string_view line, const std::string& indentation,
                      std::size_t width) {
    std::size_t column = 0;
    std::size_t position = 0;
    while (position < line.size()) {
        const auto blank = line.find(' ', position);
        const auto end = blank == std::string_view::npos ? line.size() : blank + 1;
        const auto word = line.substr(position, end - position);
        auto visible = word.size();
        while (visible > 0 && is_trailing_space(word[visible - 1])) --visible;
        if (column + visible > width) {
            out += '\n';
            out += indentation;
            column = 0;
        }
        out += word;
        column += word.size();
        position = end;
    }
}

void add_bounded(Text& out, const std::string& text, std::uint8_t indent, std::uint8_t width,
                 const std::vector<std::string>& codes, bool no_first_indent, bool whole_text) {
    const std::string indentation(indent, ' ');
    std::string_view working(text);
    if (!whole_text) working = working.substr(0, width);

    if (!no_first_indent) out += indentation;
    add_style(out, codes);
    while (!working.empty()) {
        const auto carriage_return = working.find('\r');
        const auto line = working.substr(0, carriage_return);
        working = carriage_return == std::string_view::npos ? std::string_view{}
                                                            : working.substr(carriage_return + 1);
        add_wrapped_line(out, line, indentation, width);
        if (working.empty()) break;
        out += RESET;
        out += '\n';
        out += indentation;
        add_style(out, codes);
    }
    out += RESET;
}

void add(Text& out, const std::string& text, std::uint8_t indent,
         const std::vector<std::string>& codes) {
    add_bounded(out, text, indent, REPORT_WIDTH, codes, false, true);
}

void add_line(Text& out, const std::string& text, std::uint8_t indent) {
    add(out, text, indent, {});
    out += '\n';
}

// "\n", the title box, a blank, the time stamp and ":", "\n".
void add_box_title(Text& out, const std::string& title, const char* background) {
    out += '\n';
    add(out, " " + title + " ", 1, {background, FG_BRIGHT_WHITE});
    out += ' ';
    out += timestamp();
    out += ":\n";
}

void add_exception_title(Text& out, const std::string& where) {
    out += '\n';
    add(out, " UNHANDLED EXCEPTION ", 1, {BG_RED, FG_BRIGHT_WHITE});
    if (!where.empty()) {
        out += " in ";
        out += where;
    }
    out += " on ";
    out += timestamp();
    out += ":\n";
}

void add_stacktrace(Text& out, const std::vector<std::string>& entries) {
    add_line(out, "STACKTRACE:", 1);
    for (const auto& entry : entries) add_line(out, entry, 2);
    out += '\n';
}

Text box(const std::string& message, const std::string& title, const char* background) {
    Text out;
    add_box_title(out, title, background);
    add(out, message, 2, {});
    out += "\n\n";
    return out;
}

// Hands the block to the writer thread, or writes it at once while none runs.
void emit(const Text& block) {
    if (writer::hand_over(block)) return;
    std::lock_guard lock(stdout_mtx);
    std::cout << block << std::flush;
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
    Text out;
    add_style(out, codes);
    std::cout << out;
}

void bounded_print(const std::string& text, std::uint8_t indent, std::uint8_t width,
                   std::vector<std::string> codes, bool no_first_indent, bool whole_text) {
    Text out;
    add_bounded(out, text, indent, width, codes, no_first_indent, whole_text);
    std::cout << out;
}

void println(const std::string& text, std::uint8_t indent) {
    Text out;
    add_line(out, text, indent);
    std::cout << out << std::flush;
}

void log(const std::string& message) { emit(writer::log_line(message)); }

void print(const std::string& text) { emit(text); }

void error(const std::string& message, const std::string& title) {
    emit(box(message, title, BG_RED));
}

void error(tavro::error e, const std::string& title) {
    Text out;
    add_box_title(out, title, BG_RED);
    add(out, e.what(), 2, {FG_BRIGHT_WHITE});
    out += "\n\n";
    if (!e.stacktrace.empty()) add_stacktrace(out, e.stacktrace);
    emit(out);
}

void warning(const std::string& message, const std::string& title) {
    emit(box(message, title, BG_YELLOW));
}

void exception(const tavro::exception& e, const std::string& where) {
    Text out;
    add_exception_title(out, where);
    add(out, e.what(), 2, {FG_BRIGHT_WHITE});
    out += '\n';
    if (!e.original_message.empty()) {
        out += '\n';
        add_line(out, "ORIGINAL MESSAGE:", 1);
        add_line(out, e.original_message, 2);
    }
    out += '\n';
    add_stacktrace(out, e.stacktrace);
    emit(out);
}

void exception(const std::exception& e, const std::string& where) {
    Text out;
    add_exception_title(out, where);
    add(out, e.what(), 2, {FG_BRIGHT_WHITE});
    out += "\n\n";
    emit(out);
}

std::string writer::log_line(const std::string& message) {
    Text out;
    add(out, timestamp(), 0, {});
    add(out, message, 1, {FG_BRIGHT_WHITE});
    out += '\n';
    return out;
}

}  // namespace tavro::console
