#include "ipn/topic_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "foundation/exception.hpp"
#include "ipn/events_catalogue.hpp"

namespace {

std::string read_document(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(TopicTable, TheDocumentCarriesTheTableOfTheCatalogue) {
    const std::string document = read_document(TAVRO_TEST_DATA_DIR "/../../docs/ipn.md");
    ASSERT_FALSE(document.empty()) << "docs/ipn.md cannot be read";
    EXPECT_EQ(tavro::ipn::topic_table_of(document), tavro::ipn::topic_table())
        << "docs/ipn.md lags the event catalogue: run ipn-topic-table docs/ipn.md";
}

TEST(TopicTable, HasOneRowPerEventWithItsTopicCodeAndMeaning) {
    const std::string table = tavro::ipn::topic_table();
    for (const auto& entry : tavro::ipn::catalogue()) {
        EXPECT_FALSE(tavro::ipn::event_meaning(entry.name).empty()) << entry.name;
    }
    // Two rows as a reader finds them: a command by its unsigned topic and signed code, and a
    // bus event by its "#" topic.
    EXPECT_NE(table.find("| @58254 | -7282 | `Set_Instrument` | in | String | "), std::string::npos)
        << table;
    EXPECT_NE(table.find("| #1 | 1 | `ev_ipn_handshake` | both | Bus string list | "),
              std::string::npos)
        << table;
    std::size_t rows = 0;
    for (const char c : table) rows += c == '\n';
    EXPECT_EQ(rows, tavro::ipn::catalogue().size() + 2);
}

TEST(TopicTable, RewritingADocumentReplacesOnlyTheTextBetweenTheMarkers) {
    const std::string document = "intro\n" + std::string(tavro::ipn::TOPIC_TABLE_BEGIN) +
                                 "\n| stale |\n" + std::string(tavro::ipn::TOPIC_TABLE_END) +
                                 "\nafter\n";
    const std::string rewritten = tavro::ipn::with_topic_table(document);
    EXPECT_EQ(rewritten, "intro\n" + std::string(tavro::ipn::TOPIC_TABLE_BEGIN) + "\n" +
                             tavro::ipn::topic_table() + std::string(tavro::ipn::TOPIC_TABLE_END) +
                             "\nafter\n");
    EXPECT_EQ(tavro::ipn::with_topic_table(rewritten), rewritten);
    EXPECT_THROW(tavro::ipn::with_topic_table("no markers"), tavro::exception);
}

}  // namespace
