#include "entry_fixture.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/banner.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_certificate.hpp"

namespace tavro::test {

EntryFixture::EntryFixture() {
    root = test::make_temporary_folder("tavro-entry-");
    const auto log = (root / "sudo-calls").string();
    write("bin/sudo", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log + "'\n");
    std::filesystem::permissions(root / "bin/sudo", std::filesystem::perms::owner_all);
}

EntryFixture::~EntryFixture() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

std::string EntryFixture::configuration_root() const { return (root / "etc/tavro-ng/").string(); }

void EntryFixture::write(const std::filesystem::path& relative_path,
                         const std::string& content) const {
    const auto path = root / relative_path;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

void EntryFixture::write_machine_configuration(const std::string& content) const {
    write("etc/tavro-ng/configuration.json", content);
}

void EntryFixture::write_instance_registry(const std::string& id,
                                           const std::string& content) const {
    write("etc/tavro-ng/" + id + "/configuration.json", content);
}

void EntryFixture::install_certificate() const {
    const TestCertificate certificate;
    const auto folder = root / "etc/letsencrypt/live/tavro";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(certificate.certificate_chain_file(), folder / "fullchain.pem");
    std::filesystem::copy_file(certificate.private_key_file(), folder / "privkey.pem");
}

std::string EntryFixture::sudo_calls() const {
    std::ifstream file(root / "sudo-calls");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::unique_ptr<ChildProcess> EntryFixture::start(const std::string& program,
                                                  const std::vector<std::string>& arguments) const {
    const char* path = std::getenv("PATH");
    return std::make_unique<ChildProcess>(
        program, arguments,
        std::map<std::string, std::string>{
            {"TAVRO_ROOT", root.string()},
            {"PATH", (root / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}});
}

EntryFixture::Outcome EntryFixture::run(const std::string& program,
                                        const std::vector<std::string>& arguments) const {
    const auto child = start(program, arguments);
    const auto exit_code = child->wait_for_exit(CHILD_TIME_LIMIT);
    EXPECT_TRUE(exit_code.has_value()) << "the program did not end";
    EXPECT_EQ(child->errors().find("Sanitizer"), std::string::npos) << child->errors();
    EXPECT_EQ(child->errors().find("runtime error"), std::string::npos) << child->errors();
    return {exit_code.value_or(-2), child->output()};
}

std::string unwrapped(const std::string& output) {
    // The console breaks a long message after a blank and indents the next line by 2.
    static const std::string wrap = " \n  ";
    std::string text = output;
    for (auto at = text.find(wrap); at != std::string::npos; at = text.find(wrap, at + 1)) {
        text.replace(at, wrap.size(), " ");
    }
    return text;
}

std::string banner(const std::string& address, const std::string& device) {
    InstanceConfiguration configuration;
    configuration.address = address;
    configuration.device = device;
    std::ostringstream text;
    app::write_banner(text, configuration);
    return text.str();
}

}  // namespace tavro::test
