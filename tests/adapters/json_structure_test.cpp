/*
 * Runs tables of JSON texts through is_well_formed and through VenueFrame, which opens a text with
 * simdjson. The first tests pin which texts pass, how deep nesting may go and which keys reach the
 * caller's vector. The VenueFrame tests then check the error for each kind of broken text, and
 * that frames open at the same time keep their own text and keys.
 */
#include "adapters/json_structure.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "adapters/venue_frame.hpp"

namespace tavro::adapters {
namespace {

using namespace std::string_literals;

TEST(JsonStructure, TellsWellFormedTextsFromBrokenOnes) {
    struct Case {
        std::string text;
        bool well_formed;
    };
    // Rows with a NUL byte need the s suffix. Built from a plain literal, the string would stop at
    // the NUL, and the "[1]" row would turn into a well-formed text.
    const Case cases[] = {
        {R"({"arg":{"channel":"books5"},"data":[{"asks":[["5","1","0","1"]],"bids":[]}]})", true},
        {" \t\r\n{ \"a\" : [ 1 , true , null , \"x\\\"}\" ] } \n", true},
        {"\xEF\xBB\xBF{}", true},
        {"5", true},
        {"[]", true},
        {R"("text")", true},
        // The frames that once threw the on-demand parser off its feet.
        {R"({"arg":{"channel":"books5"},"data":[{"ts":"0","asks":[["5","0"}],"bids":[]}]})", false},
        {R"({"arg":{"channel":"x"d}})", false},
        {"{\"arg\":{\"channel\":\"\"\0}}"s, false},
        {"", false},
        {"   ", false},
        {"{", false},
        {"{}}", false},
        {"[1,]", false},
        {"[,1]", false},
        {"{\"a\":1,}", false},
        {"{\"a\" 1}", false},
        {"{\"a\":}", false},
        {"{1:2}", false},
        {"[1 2]", false},
        {"[\"a\"\"b\"]", false},
        {"{\"a\":1}{}", false},
        {"[}", false},
        {"{]", false},
        {"\"unclosed", false},
        // Bytes outside strings that the parser's first pass takes for a colon or a comma.
        {"{\"a\":1\x1a}", false},
        {"[1\x0c2]", false},
        {"[tru\x01e]", false},
        {"[\xc3\xa9]", false},
        {"[1]\x00"s, false},
        {"\"escape at the end\\", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_well_formed(c.text), c.well_formed) << c.text;
    }
}

TEST(JsonStructure, NestsNoDeeperThanTheParserReads) {
    // nested(2) is "[[]]", so depth counts the brackets open at once. The two checks below pin the
    // limit from both sides.
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    EXPECT_TRUE(is_well_formed(nested(MAX_JSON_DEPTH)));
    EXPECT_FALSE(is_well_formed(nested(MAX_JSON_DEPTH + 1)));
}

TEST(JsonStructure, RecordsTheKeysOfTheTopLevelObjectOnly) {
    struct Case {
        std::string text;
        std::vector<std::string_view> keys;
    };
    const Case cases[] = {
        {R"({"arg":{"channel":"books5"},"data":[{"asks":[]}],"event":"x"})",
         {"arg", "data", "event"}},
        {" { \"a\" : 1 , \"a\":{\"b\":{\"c\":2}} } ", {"a", "a"}},
        {R"({"e\"v":1,"":2,"\u0061":3})", {R"(e\"v)", "", R"(\u0061)"}},
        {"\xEF\xBB\xBF{\"id\":1}", {"id"}},
        {R"([{"a":1},{"b":2}])", {}},
        {R"("key")", {}},
        {"{}", {}},
    };
    for (const Case& c : cases) {
        // The leftover entry proves that the call empties the vector, even for a text whose top
        // level is an array or a string.
        std::vector<std::string_view> keys{"stale"};
        EXPECT_TRUE(is_well_formed(c.text, &keys)) << c.text;
        EXPECT_EQ(keys, c.keys) << c.text;
    }
}

TEST(VenueFrame, OpensOnlyAWellFormedText) {
    struct Case {
        std::string text;
        simdjson::error_code error;
    };
    // In the last row quotes and braces all pair up; the stray d after "x" is what breaks it.
    const Case cases[] = {
        {R"({"event":"login"})", simdjson::SUCCESS},
        {"", simdjson::EMPTY},
        {"{\"event\":\"\xff\"}", simdjson::UTF8_ERROR},
        {R"({"event":"login)", simdjson::UNCLOSED_STRING},
        {R"({"arg":{"channel":"x"d}})", simdjson::TAPE_ERROR},
    };
    for (const Case& c : cases) {
        VenueFrame frame(c.text);
        EXPECT_EQ(frame.error, c.error) << c.text;
        // The text stays readable after a failed opening too.
        EXPECT_EQ(frame.text(), c.text);
    }
}

TEST(VenueFrame, KeepsTheTopLevelKeysOfItsOwnText) {
    const auto recorded = VenueFrame::Keys::recorded;
    VenueFrame outer(R"({"id":"outer","data":[]})", recorded);
    ASSERT_EQ(outer.error, simdjson::SUCCESS);
    {
        // inner comes and goes between the opening of outer and the reading of outer's keys, so
        // key storage shared between frames would show up below.
        VenueFrame inner(R"({"event":"login"})", recorded);
        EXPECT_EQ(inner.top_level_keys(), std::vector<std::string_view>{"event"});
    }
    EXPECT_EQ(outer.top_level_keys(), (std::vector<std::string_view>{"id", "data"}));
    VenueFrame unopened(R"({"event":"login)", recorded);
    EXPECT_NE(unopened.error, simdjson::SUCCESS);
    // "event" is complete before the text breaks off, yet a frame that failed to open offers no
    // keys.
    EXPECT_TRUE(unopened.top_level_keys().empty());
    // Without the recorded flag the list stays empty even for a good text, so an empty list alone
    // does not mean an object without keys.
    VenueFrame skipped(R"({"event":"login"})");
    EXPECT_EQ(skipped.error, simdjson::SUCCESS);
    EXPECT_TRUE(skipped.top_level_keys().empty());
}

TEST(VenueFrame, AFrameOpenedWhileAnotherIsOpenKeepsItsOwnText) {
    VenueFrame outer(R"({"id":"outer"})");
    {
        // The inner text is longer than the outer one, so it would overwrite the whole of a buffer
        // they shared.
        VenueFrame inner(R"({"id":"inner","more":[1,2,3]})");
        EXPECT_EQ(std::string_view(inner.document["id"].get_string()), "inner");
    }
    EXPECT_EQ(std::string_view(outer.document["id"].get_string()), "outer");
    VenueFrame next(R"({"id":"next"})");
    EXPECT_EQ(std::string_view(next.document["id"].get_string()), "next");
}

}  // namespace
}  // namespace tavro::adapters
