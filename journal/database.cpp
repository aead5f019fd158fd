/*
 * Creates the single connection holder on first use and hands it out.
 */
#include "journal/database.hpp"

namespace tavro::database {

db& db::instance() {
    static db the_db;
    return the_db;
}

}  // namespace tavro::database
