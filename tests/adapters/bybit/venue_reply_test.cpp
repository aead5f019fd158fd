#include "adapters/bybit/venue_reply.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "adapters/bybit/account_records.hpp"
#include "adapters/bybit/instrument_records.hpp"
#include "adapters/bybit/position_records.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters::bybit {
namespace {

struct Reader {
    const char* context;
    std::function<void(const std::string&)> read;
};

const std::vector<Reader> READERS{
    {"tavro::adapters::bybit::read_instruments()",
     [](const std::string& text) { read_instruments(text, Category::linear); }},
    {"tavro::adapters::bybit::read_account_name()",
     [](const std::string& text) { read_account_name(text); }},
    {"tavro::adapters::bybit::read_wallet()",
     [](const std::string& text) { read_wallet(text, std::string("USDT")); }},
    {"tavro::adapters::bybit::read_positions()",
     [](const std::string& text) { read_positions(text); }},
};

struct EnvelopeCase {
    const char* name;
    std::string reply;
    // The start of the message every reader fails with.
    std::string message;
};

void PrintTo(const EnvelopeCase& c, std::ostream* out) { *out << c.name; }

class BybitReplyEnvelope : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(BybitReplyEnvelope, FailsEveryReaderWithItsMessage) {
    for (const Reader& reader : READERS) {
        try {
            reader.read(GetParam().reply);
            ADD_FAILURE() << reader.context << " did not fail";
        } catch (const tavro::exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind(GetParam().message, 0), 0u)
                << reader.context << ": " << e.what();
            EXPECT_EQ(e.stacktrace, std::vector<std::string>{reader.context});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BybitReplyEnvelope,
    ::testing::Values(
        EnvelopeCase{"RefusedWithAMessage",
                     R"({"retCode":10003,"retMsg":"API key is invalid.","result":{}})",
                     "API key is invalid."},
        EnvelopeCase{"RefusedWithoutAMessage", R"({"retCode":10002,"result":{}})",
                     "Wrong server response format"},
        EnvelopeCase{"RefusedWithAMessageThatIsNoText", R"({"retCode":1,"retMsg":7})",
                     "Wrong server response format"},
        EnvelopeCase{"CodeAsAText", R"({"retCode":"0","retMsg":"OK","result":{"list":[]}})", "OK"},
        EnvelopeCase{"NoCode", R"({"retMsg":"OK","result":{"list":[]}})", "OK"},
        EnvelopeCase{"NegativeCode", R"({"retCode":-1,"retMsg":"OK","result":{"list":[]}})", "OK"},
        // Fractions the parser alone reads as 0.
        EnvelopeCase{"CodeBelowTheSmallestDouble",
                     R"({"retCode":1e-400,"retMsg":"OK","result":{"list":[]}})", "OK"},
        EnvelopeCase{"LongCodeBelowTheSmallestDouble",
                     R"({"retCode":0.10000000000000000000000000000000000e-330,"retMsg":"OK",)"
                     R"("result":{"list":[]}})",
                     "OK"},
        EnvelopeCase{"NotAnObject", R"([{"retCode":0}])", "Wrong server response format"},
        EnvelopeCase{"HtmlErrorPage", "<html><body>502 Bad Gateway</body></html>",
                     "The reply is not JSON: "},
        EnvelopeCase{"EmptyBody", "", "The reply is not JSON: "},
        EnvelopeCase{"CutShort", R"({"retCode":0,"retMsg":"OK","result":{"list":[)",
                     "The reply is not JSON: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BybitReplyEnvelope, ACodeOfZeroWrittenAsAFractionIsSuccess) {
    EXPECT_EQ(read_account_name(R"({"retCode":0.0,"result":{"note":"desk"}})"), "desk");
}

}  // namespace
}  // namespace tavro::adapters::bybit
