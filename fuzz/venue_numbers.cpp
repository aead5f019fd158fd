// The venue number readers of the parser's values: a number the venue writes in a JSON string
// (every string-quoted price and size of OKX, Bybit and KuCoin) and one it writes as a JSON
// number. Every number they take is the correctly rounded reading of its text, to the bit, as
// std::from_chars reads it (a zero of either sign as +0), and the string reader takes no text
// that the exact reading refuses. The parser refuses some texts the exact reading takes (a zero
// with an exponent beyond 64 bits): a refusal is not a fault.
#include "adapters/venue_numbers.hpp"

#include <simdjson.h>

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"

namespace {

using tavro::fuzz::require;

// Bytes that would end the string or the number early, or change the document around it: such
// an input is read only for survival.
bool changes_the_document(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) <= ' ' ||
            std::string_view("\"\\,:[]{}").find(c) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

std::uint64_t bits(double number) { return std::bit_cast<std::uint64_t>(number); }

// `number`, taken from `text`, is the one std::from_chars reads from the whole text.
void require_correctly_rounded(std::string_view text, double number, const char* reader) {
    double expected = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), expected);
    require(error == std::errc() && end == text.data() + text.size(),
            (std::string(reader) + " took a number std::from_chars refuses").c_str());
    require(bits(number) == bits(tavro::adapters::positive_zero(expected)),
            (std::string(reader) + " took another number than std::from_chars reads").c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro::adapters;
    const std::string_view text = tavro::fuzz::text_of(data, size);
    const bool checked = !changes_the_document(text);
    simdjson::ondemand::parser parser;

    const simdjson::padded_string in_string("{\"n\":\"" + std::string(text) + "\"}");
    auto string_document = parser.iterate(in_string);
    simdjson::ondemand::value value;
    if (!string_document["n"].get(value)) {
        double number = 0;
        const bool taken = read_number_in_string(value, Sign::any, number) == simdjson::SUCCESS;
        if (taken && checked) {
            require_correctly_rounded(text, number, "read_number_in_string");
            const std::optional<double> exact = parse_decimal(text);
            require(exact && bits(number) == bits(*exact),
                    "read_number_in_string took a number parse_decimal does not read");
        }
    }

    const simdjson::padded_string bare("[" + std::string(text) + "]");
    auto bare_document = parser.iterate(bare);
    if (!bare_document.at(0).get(value)) {
        const std::optional<double> number = exact_number(value);
        if (number && checked) require_correctly_rounded(text, *number, "exact_number");
    }
    return 0;
}
