#pragma once

#include <cstddef>

// The start-up check that the processor has every instruction-set extension the program was
// compiled to use (the build's TAVRO_TARGET_ARCH), so that a program built for a newer processor
// stops with a message instead of dying of an illegal instruction somewhere later.
//
// It runs before the program's own static initialisers, from code compiled for any x86-64
// processor, and uses nothing but C library calls: inline C++ functions it shared with the rest
// of the program could be the copies compiled for the target.
namespace tavro::app {

// The extensions the program's code may use, by the names of __builtin_cpu_supports, ending with
// a null pointer. Defined by a file compiled with the program's target flags.
extern const char* const target_features[];

// Whether this processor has the extension `name`; false for a name the check does not know.
bool processor_has(const char* name);

// Writes into `message` (NUL-terminated, cut to `size`) what the processor lacks of `required`
// (a null-terminated list), as `has` tells, and returns the length written: 0 when it lacks
// nothing.
std::size_t describe_missing_features(const char* const* required, bool (*has)(const char*),
                                      char* message, std::size_t size);

// Writes the message to the standard error and ends the process with the exit code 1 when the
// processor lacks any of `required`; returns otherwise.
void stop_unless_processor_has(const char* const* required, bool (*has)(const char*));

}  // namespace tavro::app
