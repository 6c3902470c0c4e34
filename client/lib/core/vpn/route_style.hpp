#pragma once
// Which of the two route lists a start request carries.

namespace velmo::client {

// excluded: the tunnel takes all IPv4 traffic except the excluded list; included: only the included list.
enum class RouteStyle { excluded, included };

}  // namespace velmo::client
