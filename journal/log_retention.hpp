#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "journal/journal_record.hpp"

// The retention of the instance's log files. A log file is named by its own date, the program's
// tag and the instance name: "2001-01-01_tr-ada_alpha.log".
namespace tavro::log_retention {

// The log-file tag of a program kind: 1 "tr-cfr", 2 "tr-cor", 3 "tr-ada", 4 "tr-dbd", 5 "tr-ui",
// 6 "vo-zored"; any other kind has the empty tag.
std::string tag_of(int application);

// Deletes the entries of `folder` whose name begins with its own date, "_", `tag`, "_" and
// `instance_name`, and whose date lies before local midnight of `now` minus `keep_days`. A name
// that does not begin with a date, or an entry that cannot be deleted, is left alone and the pass
// goes on; a missing or unreadable folder ends the pass.
void run_pass(const std::filesystem::path& folder, const JournalTime& now,
              std::chrono::days keep_days, const std::string& tag,
              const std::string& instance_name);

}  // namespace tavro::log_retention
