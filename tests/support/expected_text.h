// Texts the tool prints, written out literally for tests to compare
// against: the usage text and the pattern a write prints for each product.
// Header-only and free of GoogleTest, so that the fuzz targets use it too.
//
// These are deliberate copies of what the tool defines (its product table,
// tool/product_table.h, and the pattern tail): a test that built them from
// the tool's own tables would only restate it. A new product gets its word
// and pattern head here by hand; product_table_test compares them whole
// with the tool's rows, and the usage text with what the tool prints.
#ifndef NVRAM_TESTS_EXPECTED_TEXT_H_
#define NVRAM_TESTS_EXPECTED_TEXT_H_

#include <iterator>
#include <string>

#include "front_end.h"

namespace nvram_test {

// What the tool prints for a command line it does not take.
constexpr char kUsageText[] =
    "-w <vornak/tessil/brom/pelgar/zunta/drex/sabrix/cadmira> <CONFIG_STRING>"
    " : Write Config To NVRAM\n"
    "-r : Read Config From NVRAM\n";

// The product words of the command line, by product type.
constexpr const char* kProductWords[] = {
    "vornak", "tessil", "brom", "pelgar", "zunta", "drex", "sabrix", "cadmira"};

// The start of each product's pattern, by product type: its serial number
// and the version digits.
constexpr const char* kPatternHeads[] = {
    "^(QD03[0-9]{12,14},[0-9]{6}",
    "^(QD04[0-9]{12},[0-9]{6}",
    "^(QD06[0-9]{12,14},[0-9]{6}",
    "^(PW01[0-9]{12},[0-9]{6}",
    "^(HM038410K27ZT[0-9a-zA-Z]{7},[0-9]{6}",
    "^(47158[0-9]{13},[0-9]{6}",
    "^(LB07[0-9]{12},[0-9]{6}",
    "^(CDM[0-9]{12,14},[0-9]{6}",
};

// Each list is as long as it is written: a row left out is a short list,
// never a row of zeros.
constexpr int kProductCount = static_cast<int>(std::size(kProductWords));
static_assert(std::size(kProductWords) == PRODUCT_TYPE_TOTAL,
              "one word per product type");
static_assert(std::size(kPatternHeads) == PRODUCT_TYPE_TOTAL,
              "one pattern head per product type");

// The rest of every pattern: both addresses, the flag and the key.
constexpr char kPatternTail[] =
    ",(?:(?:[0-9a-fA-F]{2}:){5}[0-9a-fA-F]{2},){2}[0-9a-fA-F-]{36},"
    "[0-9a-fA-F-]{72})$";

// The pattern a write of product type `type` prints, with no line end.
inline std::string PatternText(int type) {
  return std::string(kPatternHeads[type]) + kPatternTail;
}

}  // namespace nvram_test

#endif  // NVRAM_TESTS_EXPECTED_TEXT_H_
