#pragma once
// The version of the running app as the settings screen and the problem report show it.

#include <QString>

namespace velmo::client {

// The version, a space and the build number in parentheses ("0.1.12 (23)"); empty when the build
// carries no version.
[[nodiscard]] QString packageVersionText();

}  // namespace velmo::client
