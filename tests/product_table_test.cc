// The tool's product table against the tests' literal copies of the words
// and pattern heads: a row changed, added, dropped or moved in the tool
// without the same change in tests/support/expected_text.h fails here.
#include "product_table.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "config_string.h"
#include "expected_text.h"
#include "front_end.h"

namespace nvram_test {
namespace {

TEST(ProductTableTest, RowsAreTheProductsTheTestsKnow) {
  ASSERT_EQ(std::size(kProductTable), static_cast<size_t>(kProductCount));
  for (size_t i = 0; i < std::size(kProductTable); ++i) {
    SCOPED_TRACE("product type " + std::to_string(i));
    EXPECT_EQ(kProductTable[i].type, i);
    EXPECT_STREQ(kProductTable[i].word, kProductWords[i]);
    EXPECT_STREQ(regex_strings[i], kPatternHeads[i]);
  }
}

// The words the tests know select their product through the tool's lookup,
// and a word one byte longer or shorter selects none.
TEST(ProductTableTest, EveryWordSelectsItsType) {
  for (int i = 0; i < kProductCount; ++i) {
    const std::string word = kProductWords[i];
    SCOPED_TRACE(word);
    PRODUCT_TYPE_T type = PRODUCT_TYPE_TOTAL;
    ASSERT_TRUE(ProductTypeFromWord(word.c_str(), &type));
    EXPECT_EQ(type, static_cast<PRODUCT_TYPE_T>(i));
    EXPECT_FALSE(ProductTypeFromWord((word + "x").c_str(), &type));
    EXPECT_FALSE(ProductTypeFromWord(word.substr(1).c_str(), &type));
  }
}

}  // namespace
}  // namespace nvram_test
