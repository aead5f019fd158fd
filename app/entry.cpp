#include "app/entry.hpp"

#include <atomic>
#include <boost/program_options.hpp>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "adapters/server.hpp"
#include "app/banner.hpp"
#include "app/console.hpp"
#include "app/console_writer.hpp"
#include "foundation/commons.hpp"
#include "foundation/exception.hpp"
#include "foundation/paths.hpp"
#include "foundation/version.hpp"

namespace tavro::app {

namespace {

namespace po = boost::program_options;

const char* const CONTEXT = "tavro::app::run_entry()";

// Set by the signal handler, read by the waiting loop.
std::atomic<bool> terminated{false};
static_assert(std::atomic<bool>::is_always_lock_free);

std::shared_ptr<InstanceConfiguration> instance_conf = std::make_shared<InstanceConfiguration>();
std::shared_ptr<JsonRegistry> json_conf;
int srv_port = 0;
// The registry's "exchange" code, when it has one.
std::optional<int> exchange_code;
// The adapter is never destroyed: it lives until the process ends.
std::shared_ptr<adapters::Server>& server = *new std::shared_ptr<adapters::Server>();

void signal_callback_handler(int) { terminated = true; }

void print_header() {
    std::ostringstream banner;
    write_banner(banner, *instance_conf);
    console::print(banner.str());
}

po::options_description option_table() {
    po::options_description options("Allowed Options");
    auto add = options.add_options();
    add("help,h", "Show help (this message, actually)");
    add("build,b", po::bool_switch()->default_value(false), "Show current build number and exit");
    add("commit,c", po::bool_switch()->default_value(false),
        "Show current GIT commit SHA and exit");
    add("run", po::value<std::string>(), "Run Tavro++ Bot instance with given <id>");
    return options;
}

// False when the file cannot be read (also when it is a folder).
bool read_file(const std::string& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return false;
    try {
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return false;
    }
    return !file.bad();
}

std::string text_of(const nlohmann::json& document, const char* key) {
    if (document.is_object() && document.contains(key)) return document.at(key).get<std::string>();
    return "";
}

// Reads "address", "device" and "os" into the instance configuration; false after an error box.
bool read_machine_configuration() {
    const std::string path = commons::PATH + "configuration.json";
    std::error_code status_error;
    if (std::filesystem::status(path, status_error).type() ==
        std::filesystem::file_type::not_found) {
        print_header();
        console::error(
            "TAVRO ROBOT bundle should be deployed on this machine before executing any "
            "commands\rRun \x1b[94mtr-configurator --deploy\x1b[0m command to deploy TAVRO ROBOT "
            "on this machine",
            "NOT DEPLOYED");
        return false;
    }

    std::string text;
    if (!read_file(path, text)) {
        print_header();
        console::error("Can't read main configuration file \"" + path + "\"", "ERROR");
        return false;
    }

    try {
        const auto document = nlohmann::json::parse(text);
        auto address = text_of(document, "address");
        auto device = text_of(document, "device");
        auto os = text_of(document, "os");
        instance_conf->address = std::move(address);
        instance_conf->device = std::move(device);
        instance_conf->os = std::move(os);
    } catch (const std::exception& e) {
        print_header();
        console::error(
            "Error while parsing the main configuration file \"" + path + "\"\r" + e.what(),
            "ERROR");
        return false;
    }
    return true;
}

// The id names a folder of the configuration root, and nothing outside it.
bool is_valid_instance_id(const std::string& id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos;
}

bool has_key(const JsonRegistry& registry, const char* key) {
    return registry.with_data(
        [key](const nlohmann::json& data) { return data.is_object() && data.contains(key); });
}

int read_port(const JsonRegistry& registry) {
    return registry.with_data([](const nlohmann::json& data) {
        if (!data.is_object() || !data.contains("port")) {
            throw tavro::exception("The IPN \"port\" is missing", CONTEXT);
        }
        const auto& value = data.at("port");
        const bool in_range =
            value.is_number_unsigned()
                ? value.get<std::uint64_t>() >= 1 && value.get<std::uint64_t>() <= 65535
                : value.is_number_integer() && value.get<std::int64_t>() >= 1 &&
                      value.get<std::int64_t>() <= 65535;
        if (!in_range) {
            throw tavro::exception(
                "The IPN \"port\" " + value.dump() + " is not an integer from 1 to 65535", CONTEXT);
        }
        return value.get<int>();
    });
}

// Reads the instance registry and builds the adapter; false after an error box.
bool start_instance(const AdapterFactory& make_adapter) {
    const std::string path = commons::PATH + instance_conf->id + "/configuration.json";
    try {
        json_conf = std::make_shared<JsonRegistry>(path, false);
        srv_port = read_port(*json_conf);
        instance_conf->comment = json_conf->get_string("comment", "");
        if (has_key(*json_conf, "exchange")) {
            exchange_code = json_conf->get_integer("exchange");
            server = make_adapter(*exchange_code, srv_port, json_conf, instance_conf,
                                  paths::tls_certificate_chain(), paths::tls_private_key());
        }
        if (has_key(*json_conf, "log")) instance_conf->log = json_conf->get_integer("log");
    } catch (const std::exception& e) {
        console::error(
            "Error while parsing the instance's configuration file \"" + path + "\"\r" + e.what(),
            "ERROR");
        return false;
    }
    return true;
}

void open_firewall() {
    const auto port = std::to_string(srv_port);
    console::log("Creating iptables rule for port " + port);
    try {
        commons::exec("sudo iptables -A INPUT -p tcp --dport " + port + " -j ACCEPT");
    } catch (const std::exception& e) {
        console::warning(std::string("The iptables rule was not created: ") + e.what(), "WARNING");
    }
}

}  // namespace

int run_entry(int argc, char** argv, const AdapterFactory& make_adapter) {
    // No thread that logs waits for standard output; whatever was handed over is written before
    // this function returns (or, on an uncaught exception, before the process ends).
    console::WriterThread console_writer;
    std::signal(SIGINT, signal_callback_handler);
    std::signal(SIGTERM, signal_callback_handler);

    const auto options = option_table();
    po::variables_map arguments;
    try {
        po::store(po::parse_command_line(argc, argv, options), arguments);
        po::notify(arguments);
    } catch (const std::exception& e) {
        print_header();
        console::error(e.what(), "ERROR");
        return 1;
    }

    if (arguments["build"].as<bool>()) {
        console::print(version::as_string() + "\n");
        return 0;
    }
    if (arguments["commit"].as<bool>()) {
        console::print(version::as_string() + "-" + version::commit() + "\n");
        return 0;
    }

    if (!read_machine_configuration()) return 1;
    print_header();
    if (!arguments.count("run")) {
        std::ostringstream help;
        help << options << '\n';
        console::print(help.str());
        return 1;
    }

    instance_conf->id = arguments["run"].as<std::string>();
    if (!is_valid_instance_id(instance_conf->id)) {
        console::error("Invalid instance id \"" + instance_conf->id + "\"", "ERROR");
        return 1;
    }
    if (!start_instance(make_adapter)) return 1;

    open_firewall();
    if (!server) {
        console::error(exchange_code
                           ? "No exchange adapter serves the \"exchange\" code " +
                                 std::to_string(*exchange_code)
                           : std::string("The instance's configuration has no \"exchange\""),
                       "ERROR");
        return 1;
    }

    try {
        server->run();
    } catch (const std::exception& e) {
        console::error(e.what(), "ERROR in server->run()");
        return 1;
    }

    while (!terminated) std::this_thread::sleep_for(std::chrono::milliseconds(250));

    try {
        server->stop();
    } catch (const std::exception& e) {
        console::exception(e, CONTEXT);
        return 1;
    }
    return 0;
}

}  // namespace tavro::app
