/*
 * Deletes a program instance's dated log files once they are older than the days to keep. A pass
 * first fixes one cutoff, today's local midnight less the days to keep, then walks the folder and
 * tests each entry's name against it. Age comes from the date written in the name, so a file's
 * modification time plays no part. Nothing is remembered between passes.
 */
#include "journal/log_retention.hpp"

#include <cctype>
#include <ctime>
#include <optional>
#include <system_error>

namespace tavro::log_retention {

namespace {

// Reads a decimal integer as std::stoi does: leading blanks and a sign allowed, at least one digit,
// stopping at the first other character.
std::optional<int> leading_integer(const std::string& text) {
    std::size_t position = 0;
    // The cast matters because std::isspace and std::isdigit are undefined for negative char
    // values, which bytes above 127 can be.
    while (position < text.size() && std::isspace(static_cast<unsigned char>(text[position]))) {
        ++position;
    }
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    const std::size_t first_digit = position;
    int value = 0;
    while (position < text.size() && std::isdigit(static_cast<unsigned char>(text[position]))) {
        value = value * 10 + (text[position] - '0');
        ++position;
    }
    if (position == first_digit) return std::nullopt;
    return negative ? -value : value;
}

std::optional<std::time_t> local_midnight(int year, int month, int day) {
    std::tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_isdst = -1;
    // mktime normalizes out-of-range fields instead of refusing them, so "2001-02-30" counts as 2
    // March 2001.
    const std::time_t midnight = std::mktime(&date);
    if (midnight == static_cast<std::time_t>(-1)) return std::nullopt;
    return midnight;
}

// With `now` on 2001-01-10 and 7 days to keep, 604800 seconds come off that day's midnight, giving
// 2001-01-03 00:00 if no clock change lies between. A file dated 2001-01-02 is expired, one dated
// 2001-01-03 is kept.
std::time_t cutoff_of(const JournalTime& now, std::chrono::days keep_days) {
    const std::time_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    std::tm today{};
    localtime_r(&seconds, &today);
    today.tm_hour = 0;
    today.tm_min = 0;
    today.tm_sec = 0;
    // Lets mktime work out daylight saving for midnight itself, which can differ from the flag
    // localtime_r set for the current hour.
    today.tm_isdst = -1;
    return std::mktime(&today) - static_cast<std::time_t>(keep_days.count()) * 86400;
}

// The name without its last extension.
std::string stem_of(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// True when the stem begins with a date before `cutoff` followed by "_" + tag + "_" + instance.
bool is_expired(const std::string& stem, std::time_t cutoff, const std::string& tag,
                const std::string& instance_name) {
    if (stem.size() < 9) return false;
    const std::optional<int> year = leading_integer(stem.substr(0, 4));
    const std::optional<int> month = leading_integer(stem.substr(5, 2));
    const std::optional<int> day = leading_integer(stem.substr(8, 2));
    if (!year || !month || !day) return false;
    const std::optional<std::time_t> file_time = local_midnight(*year, *month, *day);
    if (!file_time || *file_time >= cutoff) return false;
    // Rebuilding the whole prefix also checks the separators, which the number parsing above
    // skipped over.
    const std::string prefix = stem.substr(0, 4) + "-" + stem.substr(5, 2) + "-" +
                               stem.substr(8, 2) + "_" + tag + "_" + instance_name;
    return stem.starts_with(prefix);
}

}  // namespace

std::string tag_of(int application) {
    switch (application) {
        case 1:
            return "tr-cfr";
        case 2:
            return "tr-cor";
        case 3:
            return "tr-ada";
        case 4:
            return "tr-dbd";
        case 5:
            return "tr-ui";
        case 6:
            return "vo-zored";
        default:
            return "";
    }
}

void run_pass(const std::filesystem::path& folder, const JournalTime& now,
              std::chrono::days keep_days, const std::string& tag,
              const std::string& instance_name) {
    const std::time_t cutoff = cutoff_of(now, keep_days);
    std::error_code error;
    std::filesystem::directory_iterator entry(folder, error);
    // A folder that cannot be opened sets `error`, so the loop body never runs.
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        const std::string stem = stem_of(entry->path().filename().string());
        if (!is_expired(stem, cutoff, tag, instance_name)) continue;
        // A file that cannot be deleted now is tried again by the next pass.
        std::error_code ignored;
        // Uses its own error code, since setting `error` here would end the loop at the first file
        // that cannot be deleted.
        std::filesystem::remove(entry->path(), ignored);
    }
}

}  // namespace tavro::log_retention
