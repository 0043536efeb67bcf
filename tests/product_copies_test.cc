// The copies of the product list outside the tests' own vocabulary, each
// held to the tool's product table: the fuzz harness's serial-number forms,
// its dictionary and seeds, the README's usage line and the manual page's
// usage text and product table. A product added to the tool and left out of
// any of them fails here, by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "config_string.h"
#include "front_end.h"
#include "product_table.h"
#include "serial_forms.h"
#include "temp_dir.h"
#include "tool_runner.h"

namespace nvram_test {
namespace {

using nvram_fuzz::kSerialForms;
using nvram_fuzz::SerialForm;

static_assert(std::size(kSerialForms) == std::size(kProductTable));

// A file of the source tree, whole; an empty string when it cannot be read
// (and then the test that asked fails on its content).
std::string SourceFile(const std::string& path) {
  std::ifstream file(std::string(NVRAM_SOURCE_DIR) + "/" + path,
                     std::ios::binary);
  EXPECT_TRUE(file.is_open()) << path;
  return std::string((std::istreambuf_iterator<char>(file)),
                     std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "vornak/tessil/...": every word in type order, as the usage line has them.
std::string WordList() {
  std::string list;
  for (const ProductDefinition& product : kProductTable) {
    if (!list.empty()) list += '/';
    list += product.word;
  }
  return list;
}

// The pattern head that a serial-number form stands for.
std::string HeadOf(const SerialForm& form) {
  std::string head = std::string("^(") + form.prefix +
                     (form.alnum ? "[0-9a-zA-Z]" : "[0-9]") + "{" +
                     std::to_string(form.min_digits);
  if (form.max_digits != form.min_digits) {
    head += "," + std::to_string(form.max_digits);
  }
  return head + "},[0-9]{6}";
}

// The manual page's words for what follows a prefix.
std::string ManualTextOf(const SerialForm& form) {
  const std::string count = form.min_digits == form.max_digits
                                ? "exactly " + std::to_string(form.min_digits)
                                : std::to_string(form.min_digits) + " to " +
                                      std::to_string(form.max_digits);
  return count +
         (form.alnum ? " letters (either case) or digits" : " decimal digits");
}

TEST(ProductCopiesTest, FuzzSerialFormsAreTheToolsPatternHeads) {
  for (size_t i = 0; i < std::size(kProductTable); ++i) {
    SCOPED_TRACE(kProductTable[i].word);
    EXPECT_EQ(HeadOf(kSerialForms[i]), regex_strings[i]);
  }
}

TEST(ProductCopiesTest, FuzzDictionaryHoldsEveryWordAndPrefix) {
  const std::vector<std::string> lines =
      Lines(SourceFile("fuzz/do_write.dict"));
  auto holds = [&](const std::string& token) {
    return std::find(lines.begin(), lines.end(), "\"" + token + "\"") !=
           lines.end();
  };
  for (size_t i = 0; i < std::size(kProductTable); ++i) {
    EXPECT_TRUE(holds(kProductTable[i].word)) << kProductTable[i].word;
    EXPECT_TRUE(holds(kSerialForms[i].prefix)) << kSerialForms[i].prefix;
  }
}

// fuzz/seeds/do_write/<word>: "<word> <CONFIG_STRING>", a string the tool's
// check mode accepts for that product.
TEST(ProductCopiesTest, EveryProductHasAFuzzSeedThatTheToolAccepts) {
  TempDir store;
  for (const ProductDefinition& product : kProductTable) {
    const std::string word = product.word;
    SCOPED_TRACE(word);
    const std::string seed = SourceFile("fuzz/seeds/do_write/" + word);
    ASSERT_EQ(seed.compare(0, word.size() + 1, word + " "), 0) << seed;
    const ToolResult result =
        RunTool({"-c", word, seed.substr(word.size() + 1)}, store.path());
    EXPECT_EQ(result.out, "Check NVRAM Success\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
  }
}

TEST(ProductCopiesTest, ReadmeUsageLineListsEveryWordInTypeOrder) {
  const std::string line =
      "    nvram_helper -w <" + WordList() + "> <CONFIG_STRING>|-";
  const std::vector<std::string> lines = Lines(SourceFile("README.md"));
  EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
      << "README.md has no line\n"
      << line;
}

// The display of the usage text (from its "\-w <" line to ".Ed"), its
// first line broken at "\e" and its dashes escaped, is what ShowHelp prints.
TEST(ProductCopiesTest, ManualUsageTextIsWhatTheToolPrints) {
  const std::vector<std::string> lines =
      Lines(SourceFile("man/nvram_helper.1"));
  auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.compare(0, 5, "\\-w <") == 0;
  });
  ASSERT_TRUE(at != lines.begin() && at != lines.end());
  ASSERT_EQ(*(at - 1), ".Bd -literal");
  std::string shown;
  for (; at != lines.end() && *at != ".Ed"; ++at) {
    std::string line = *at;
    for (size_t dash; (dash = line.find("\\-")) != std::string::npos;) {
      line.erase(dash, 1);
    }
    const bool broken =
        line.size() >= 2 && line.compare(line.size() - 2, 2, "\\e") == 0;
    shown += broken ? line.substr(0, line.size() - 2) : line + "\n";
  }
  CaptureStdout capture;
  ShowHelp();
  EXPECT_EQ(shown, capture.Finish());
}

TEST(ProductCopiesTest, ManualProductTableHasARowPerProductInTypeOrder) {
  std::vector<std::string> rows;
  for (const std::string& line : Lines(SourceFile("man/nvram_helper.1"))) {
    if (line.compare(0, 7, ".It Cm ") == 0) rows.push_back(line);
  }
  std::vector<std::string> expected;
  for (size_t i = 0; i < std::size(kProductTable); ++i) {
    expected.push_back(std::string(".It Cm ") + kProductTable[i].word +
                       " Ta Li " + kSerialForms[i].prefix + " Ta " +
                       ManualTextOf(kSerialForms[i]));
  }
  EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace nvram_test
