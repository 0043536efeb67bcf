// The tool's command-line shapes, through the built binary.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "expected_text.h"
#include "temp_dir.h"
#include "tool_runner.h"

namespace nvram_test {
namespace {

// A command line the tool answers with its usage text, and the name its test goes by.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

// The usage text goes to standard output, with nothing on standard error and exit status 0 even
// though the arguments are wrong.
TEST_P(UsageTest, PrintsUsageAndTouchesNoRecord) {
  TempDir store;
  const ToolResult result = RunTool(GetParam().args, store.path());
  EXPECT_EQ(result.out, kUsageText);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  // An empty listing shows that the run created no file of any kind in the store.
  EXPECT_EQ(ListDir(store.path()), std::vector<std::string>{});
}

// The cases fail in different ways: an unknown option, a wrong number of arguments, or the right
// number with a product name that is not accepted.
INSTANTIATE_TEST_SUITE_P(
    MalformedCommandLines, UsageTest,
    ::testing::Values(
        UsageCase{"NoArgument", {}}, UsageCase{"UnknownOption", {"-x"}},
        UsageCase{"WriteAlone", {"-w"}},
        UsageCase{"ReadWithExtraArgument", {"-r", "x"}},
        UsageCase{"WriteWithProductOnly", {"-w", "cadmira"}},
        UsageCase{"ReadWithThreeArguments", {"-r", "cadmira", "x"}},
        UsageCase{"WriteWithFourArguments", {"-w", "cadmira", "x", "y"}},
        UsageCase{"MisspeltProductShownByOldUsage", {"-w", "pegar", "x"}},
        UsageCase{"ProductInOtherCase", {"-w", "Vornak", "x"}},
        UsageCase{"EmptyProduct", {"-w", "", "x"}}),
    [](const ::testing::TestParamInfo<UsageCase>& info) {
      return info.param.name;
    });

}  // namespace
}  // namespace nvram_test
