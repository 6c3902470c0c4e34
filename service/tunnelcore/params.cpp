/*
 * Returns a value-initialized Params, which holds the type's own defaults.
 */
#include "service/tunnelcore/tunnel_library.hpp"

namespace velmo::tunnelcore {

Params NewParams() { return Params{}; }

}  // namespace velmo::tunnelcore
