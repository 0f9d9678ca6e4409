#include "front/api.hpp"

namespace orbisk::front {

int API(const Conf&) { return 1; }

}  // namespace orbisk::front
