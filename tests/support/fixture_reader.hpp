#pragma once

#include <string>

namespace tavro::test {

// A venue message kept for tests in tests/adapters/<venue>/fixtures/<name>. Such a file starts
// with lines beginning with "#" that say where the message's shape comes from ("# source: ...");
// the message follows, in any layout. The text returned is the file from its first line that
// does not begin with "#", byte for byte, less the line break that ends the file. Throws
// std::runtime_error naming the file when it cannot be read.
std::string read_fixture(const std::string& venue, const std::string& name);

}  // namespace tavro::test
