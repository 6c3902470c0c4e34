// The renderer rule on made-up systems: a /dev of the test's own and an environment of its own.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "host/graphics_choice.hpp"
#include "tests/support/temp_dir.hpp"

namespace velmo::host {
namespace {

struct Case {
  // Becomes part of the gtest name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  std::vector<const char*> devices;  // files under /dev
  std::map<std::string, std::string> environment;
  bool software;
};

class GraphicsChoiceTest : public testing::TestWithParam<Case> {};

// Each case gets a fresh device folder and its own variable lookup, so the real /dev and the
// environment of the test run don't reach the rule through them.
TEST_P(GraphicsChoiceTest, SoftwareRendererExactlyWhereOpenGlIsASoftwareRasterizer) {
  const Case& c = GetParam();
  test_support::TempDir dev("velmo-dev");
  for (const char* device : c.devices) {
    // For "dri/renderD128" this makes the dri folder; for "nvidiactl" the parent is the temporary
    // folder itself, which already exists.
    std::filesystem::create_directories((dev.path() / device).parent_path());
    // The unnamed stream closes at the end of the statement, so the file is there before the rule
    // looks for it.
    std::ofstream(dev.path() / device).put('\0');
  }
  const GraphicsSystem system{[&](const char* name) -> std::optional<std::string> {
                                const auto found = c.environment.find(name);
                                // Unset gives nullopt and set-but-empty gives an empty string;
                                // EmptyChoiceIsNoChoice expects both to count as no choice.
                                if (found == c.environment.end()) return std::nullopt;
                                return found->second;
                              },
                              dev.path()};
  EXPECT_EQ(preferSoftwareRenderer(system), c.software);
}

// The cases come in contrasts: with a render node, LIBGL_ALWAYS_SOFTWARE "1" gives true and "0"
// gives false; without devices the answer is true until QT_QUICK_BACKEND is "rhi".
INSTANTIATE_TEST_SUITE_P(
    Systems, GraphicsChoiceTest,
    testing::Values(
        Case{"NoGpu", {}, {}, true}, Case{"DriFolderWithoutNodes", {"dri/by-path/placeholder"}, {}, true},
        Case{"RenderNode", {"dri/renderD128"}, {}, false}, Case{"CardNodeOnly", {"dri/card0"}, {}, false},
        Case{"NvidiaProprietary", {"nvidiactl"}, {}, false},
        Case{"MesaToldSoftware", {"dri/renderD128"}, {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true},
        Case{"MesaSoftwareSwitchedOff", {"dri/renderD128"}, {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, false},
        Case{"GalliumLlvmpipe", {"dri/renderD128"}, {{"GALLIUM_DRIVER", "llvmpipe"}}, true},
        Case{"GalliumHardware", {"dri/renderD128"}, {{"GALLIUM_DRIVER", "radeonsi"}}, false},
        Case{"UserChoseQuickBackend", {}, {{"QT_QUICK_BACKEND", "rhi"}}, false},
        Case{"UserChoseRhiBackend", {}, {{"QSG_RHI_BACKEND", "opengl"}}, false},
        Case{"EmptyChoiceIsNoChoice", {}, {{"QSG_RHI_BACKEND", ""}}, true}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace velmo::host
