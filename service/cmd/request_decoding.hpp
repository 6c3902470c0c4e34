#pragma once
// Bodies of the start routes. The first JSON value of the body is decoded and anything after it ignored;
// keys match without regard to letter case and the last matching key wins; unknown keys are skipped;
// null leaves a field as it is; any other value of the wrong type fails the whole body.
#include <cstddef>
#include <string_view>

#include "common/result.hpp"
#include "service/cmd/requests.hpp"

namespace velmo::cmd {

// Bodies are read through this limit and no further: a first value that ends within it decodes, whatever
// would follow; one that needs more fails.
inline constexpr size_t kBodyLimit = 65536;

[[nodiscard]] Result<WgRequest> decodeWgRequest(std::string_view body);
[[nodiscard]] Result<XrayRequest> decodeXrayRequest(std::string_view body);

}  // namespace velmo::cmd
