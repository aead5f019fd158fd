#include "app/banner.hpp"

#include <string>

#include "foundation/version.hpp"

namespace tavro::app {

namespace {

constexpr std::size_t BANNER_WIDTH = 50;
// The address line's room between "* " and " *".
constexpr std::size_t ADDRESS_LINE_ROOM = BANNER_WIDTH - 4;

}  // namespace

void write_banner(std::ostream& out, const InstanceConfiguration& configuration) {
    const std::string frame(BANNER_WIDTH, '*');
    out << frame << std::endl;
    out << "* DA-ZAVORIZ version " << version::as_string() << "-" << version::commit() << "       *"
        << std::endl;
    if (!configuration.address.empty()) {
        const auto used = configuration.address.size() + configuration.device.size();
        const std::string gap(used < ADDRESS_LINE_ROOM ? ADDRESS_LINE_ROOM - used : 0, ' ');
        out << "* " << configuration.address << gap << configuration.device << " *" << std::endl;
    }
    out << frame << std::endl;
}

}  // namespace tavro::app
