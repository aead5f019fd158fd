#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/exception.hpp"

// The operator's log on standard output. Every block (log line, error or warning box, exception
// report) is built on the caller's thread and then written whole under `stdout_mtx`: by the
// writer thread while one runs (app/console_writer.hpp), otherwise by the caller. The building
// blocks `style`, `bounded_print` and `println` write to standard output at once and take no lock.
namespace tavro::console {

// Held while a block is written to std::cout; whoever replaces std::cout's buffer holds it too.
extern std::mutex stdout_mtx;

// Select-graphic-rendition codes.
inline constexpr char FG_BLACK[] = "30";
inline constexpr char FG_RED[] = "31";
inline constexpr char FG_GREEN[] = "32";
inline constexpr char FG_YELLOW[] = "33";
inline constexpr char FG_BLUE[] = "34";
inline constexpr char FG_MAGENTA[] = "35";
inline constexpr char FG_CYAN[] = "36";
inline constexpr char FG_WHITE[] = "37";
inline constexpr char FG_BRIGHT_BLACK[] = "90";
inline constexpr char FG_BRIGHT_RED[] = "91";
inline constexpr char FG_BRIGHT_GREEN[] = "92";
inline constexpr char FG_BRIGHT_YELLOW[] = "93";
inline constexpr char FG_BRIGHT_BLUE[] = "94";
inline constexpr char FG_BRIGHT_MAGENTA[] = "95";
inline constexpr char FG_BRIGHT_CYAN[] = "96";
inline constexpr char FG_BRIGHT_WHITE[] = "97";
inline constexpr char BG_BLACK[] = "40";
inline constexpr char BG_RED[] = "41";
inline constexpr char BG_GREEN[] = "42";
inline constexpr char BG_YELLOW[] = "43";
inline constexpr char BG_BLUE[] = "44";
inline constexpr char BG_MAGENTA[] = "45";
inline constexpr char BG_CYAN[] = "46";
inline constexpr char BG_WHITE[] = "47";
inline constexpr char BG_BRIGHT_BLACK[] = "100";
inline constexpr char BG_BRIGHT_RED[] = "101";
inline constexpr char BG_BRIGHT_GREEN[] = "102";
inline constexpr char BG_BRIGHT_YELLOW[] = "103";
inline constexpr char BG_BRIGHT_BLUE[] = "104";
inline constexpr char BG_BRIGHT_MAGENTA[] = "105";
inline constexpr char BG_BRIGHT_CYAN[] = "106";
inline constexpr char BG_BRIGHT_WHITE[] = "107";

// The local time as "dd.mm.yy HH:MM:SS.mmm".
std::string timestamp();
std::string timestamp(std::chrono::system_clock::time_point now);

// Writes the SGR sequence of `codes`; the empty list writes the reset sequence.
void style(std::vector<std::string> codes);

// Writes `text` indented, styled and word-wrapped at `width` columns, without a final line break;
// a carriage return in the text starts a new line.
void bounded_print(const std::string& text, std::uint8_t indent, std::uint8_t width,
                   std::vector<std::string> codes, bool no_first_indent, bool whole_text);

void println(const std::string& text, std::uint8_t indent);

void log(const std::string& message);
// `text` unchanged, as one block (the start banner, the command-line help).
void print(const std::string& text);
void error(const std::string& message, const std::string& title);
void error(tavro::error e, const std::string& title);
void warning(const std::string& message, const std::string& title);
// `where` is the catching function's qualified name; it may be empty.
void exception(const tavro::exception& e, const std::string& where);
void exception(const std::exception& e, const std::string& where);

}  // namespace tavro::console
