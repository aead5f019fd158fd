#include "adapters/moving_method.hpp"

namespace tavro {

std::string moving_method_label(MovingMethod method) {
    switch (method) {
        case MovingMethod::maker:
            return "maker";
        case MovingMethod::maker_tick:
            return "maker tick";
    }
    return "undefined";
}

}  // namespace tavro
