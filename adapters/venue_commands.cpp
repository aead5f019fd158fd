#include <exception>
#include <string>
#include <utility>

#include "adapters/server.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

// A failed command is printed on the console, as the failures of the command handlers are.
void Server::post_command(const std::string& context, std::function<void()> command) {
    command_thread.post([context, command = std::move(command)] {
        try {
            command();
        } catch (tavro::exception& e) {
            e.stacktrace.push_back(context);
            console::exception(e, "");
        } catch (const std::exception& e) {
            console::exception(tavro::exception(e.what(), context), "");
        } catch (...) {
            console::exception(tavro::exception("Unknown error", context), "");
        }
    });
}

void Server::stop_commands() { command_thread.stop(); }

}  // namespace tavro::adapters
