#include "adapters/venue_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "foundation/exception.hpp"
#include "support/temporary_folder.hpp"

namespace tavro::adapters {
namespace {

// A registry file holding `text`, removed with the object.
class RegistryFile {
public:
    explicit RegistryFile(const std::string& text)
        : folder(test::make_temporary_folder("tavro-venue-settings-")) {
        std::ofstream(folder / "configuration.json") << text;
        registry = std::make_unique<JsonRegistry>(folder / "configuration.json", false);
    }
    ~RegistryFile() {
        registry.reset();
        std::filesystem::remove_all(folder);
    }

    std::filesystem::path folder;
    std::unique_ptr<JsonRegistry> registry;
};

TEST(VenueSettings, CredentialsAreTheirTextsOrEmptyWhenAbsent) {
    RegistryFile file(R"({"api_key":"k-1","api_secret":"s-2"})");
    const ApiCredentials credentials = read_api_credentials(*file.registry);
    EXPECT_EQ(credentials.key, "k-1");
    EXPECT_EQ(credentials.secret, "s-2");
    EXPECT_EQ(credentials.passphrase, "");
}

TEST(VenueSettings, AnAddressIsReplacedOnlyByANonEmptyText) {
    RegistryFile file(R"({"EG_rest_api":"https://localhost:8443","EG_websocket_public_api":""})");
    std::string rest = "https://www.okx.com";
    std::string public_address = "wss://ws.okx.com:8443/ws/v5/public";
    std::string private_address = "wss://ws.okx.com:8443/ws/v5/private";
    apply_address_override(*file.registry, "EG_rest_api", rest);
    apply_address_override(*file.registry, "EG_websocket_public_api", public_address);
    apply_address_override(*file.registry, "EG_websocket_private_api", private_address);
    EXPECT_EQ(rest, "https://localhost:8443");
    EXPECT_EQ(public_address, "wss://ws.okx.com:8443/ws/v5/public");
    EXPECT_EQ(private_address, "wss://ws.okx.com:8443/ws/v5/private");
}

struct NoTextCase {
    const char* name;
    std::string key;
    std::string registry;
};

void PrintTo(const NoTextCase& each, std::ostream* out) { *out << each.name; }

class VenueSettingsNoText : public ::testing::TestWithParam<NoTextCase> {};

TEST_P(VenueSettingsNoText, IsAnErrorNamingTheKey) {
    RegistryFile file(GetParam().registry);
    try {
        std::string address = "https://www.okx.com";
        apply_address_override(*file.registry, GetParam().key, address);
        read_api_credentials(*file.registry);
        FAIL() << "no error";
    } catch (const tavro::exception& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find('"' + GetParam().key + '"'), std::string::npos) << text;
        EXPECT_NE(text.find("type must be string"), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VenueSettingsNoText,
    ::testing::Values(NoTextCase{"RestNumber", "EG_rest_api", R"({"EG_rest_api":5})"},
                      NoTextCase{"PublicBoolean", "EG_websocket_public_api",
                                 R"({"EG_websocket_public_api":true})"},
                      NoTextCase{"PrivateObject", "EG_websocket_private_api",
                                 R"({"EG_websocket_private_api":{}})"},
                      NoTextCase{"KeyNull", "api_key", R"({"api_key":null})"},
                      NoTextCase{"SecretNumber", "api_secret", R"({"api_secret":42})"},
                      NoTextCase{"PassphraseList", "api_passphrase", R"({"api_passphrase":[]})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro::adapters
