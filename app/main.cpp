#include "app/entry.hpp"
#include "app/venue_choice.hpp"

int main(int argc, char** argv) {
    return tavro::app::run_entry(argc, argv, tavro::app::make_venue_adapter);
}
