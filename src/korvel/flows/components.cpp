#include "korvel/flows/components.hpp"

namespace korvel {

Components& installed_components() {
    static Components c;
    return c;
}

}  // namespace korvel
