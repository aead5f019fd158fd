// ipn-topic-table: writes the IPN topic table from the event catalogue. Without an argument it
// prints the table; with a document's path it replaces the table between the document's two
// markers, so that docs/ipn.md follows the catalogue:
//   ipn-topic-table docs/ipn.md
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "ipn/topic_table.hpp"

int main(int argc, char** argv) {
    try {
        if (argc == 1) {
            std::cout << tavro::ipn::topic_table();
            return EXIT_SUCCESS;
        }
        if (argc != 2) {
            std::cerr << "usage: ipn-topic-table [DOCUMENT]\n";
            return EXIT_FAILURE;
        }
        std::ifstream input(argv[1], std::ios::binary);
        if (!input) {
            std::cerr << "ipn-topic-table: cannot read " << argv[1] << '\n';
            return EXIT_FAILURE;
        }
        std::ostringstream document;
        document << input.rdbuf();
        const std::string updated = tavro::ipn::with_topic_table(document.str());
        if (updated == document.str()) return EXIT_SUCCESS;
        std::ofstream output(argv[1], std::ios::binary | std::ios::trunc);
        output << updated;
        if (!output) {
            std::cerr << "ipn-topic-table: cannot write " << argv[1] << '\n';
            return EXIT_FAILURE;
        }
        std::cout << "ipn-topic-table: " << argv[1] << " now follows the catalogue\n";
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        std::cerr << "ipn-topic-table: " << error.what() << '\n';
        return EXIT_FAILURE;
    }
}
