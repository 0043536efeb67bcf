// The products the tool knows, one row each: its type, its command-line word
// and the head of its configuration-string pattern. The word lookup, the
// usage text and the pattern table are all built from these rows, so a
// product is defined by its enumerator in PRODUCT_TYPE_T and its row here;
// the build fails when the two disagree.
#ifndef NVRAM_HELPER_PRODUCT_TABLE_H_
#define NVRAM_HELPER_PRODUCT_TABLE_H_

#include <stddef.h>

#include <iterator>

#include "front_end.h"

struct ProductDefinition {
  PRODUCT_TYPE_T type;
  // Matched exactly: byte for byte, case-sensitive, whole argument.
  const char* word;
  // The anchor, the opening of the group that the common tail closes, the
  // product's serial-number form and the six-digit information version.
  const char* pattern_head;
};

// In type order: row i defines product type i.
inline constexpr ProductDefinition kProductTable[] = {
    {PRODUCT_TYPE_VORNAK, "vornak", "^(QD03[0-9]{12,14},[0-9]{6}"},
    {PRODUCT_TYPE_TESSIL, "tessil", "^(QD04[0-9]{12},[0-9]{6}"},
    {PRODUCT_TYPE_BROM, "brom", "^(QD06[0-9]{12,14},[0-9]{6}"},
    {PRODUCT_TYPE_PELGAR, "pelgar", "^(PW01[0-9]{12},[0-9]{6}"},
    {PRODUCT_TYPE_ZUNTA, "zunta", "^(HM038410K27ZT[0-9a-zA-Z]{7},[0-9]{6}"},
    {PRODUCT_TYPE_DREX, "drex", "^(47158[0-9]{13},[0-9]{6}"},
    {PRODUCT_TYPE_SABRIX, "sabrix", "^(LB07[0-9]{12},[0-9]{6}"},
    {PRODUCT_TYPE_CDM, "cadmira", "^(CDM[0-9]{12,14},[0-9]{6}"},
};

namespace product_table_checks {

constexpr bool SameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

constexpr bool RowsInTypeOrder() {
  for (size_t i = 0; i < std::size(kProductTable); ++i) {
    if (kProductTable[i].type != i) return false;
  }
  return true;
}

// A word given twice would leave the later product unreachable.
constexpr bool WordsDistinctAndNonEmpty() {
  for (size_t i = 0; i < std::size(kProductTable); ++i) {
    if (kProductTable[i].word[0] == '\0') return false;
    for (size_t j = 0; j < i; ++j) {
      if (SameText(kProductTable[i].word, kProductTable[j].word)) return false;
    }
  }
  return true;
}

// The common tail ends with the ")" that closes the group each head opens.
constexpr bool HeadsOpenTheGroup() {
  for (const ProductDefinition& row : kProductTable) {
    if (row.pattern_head[0] != '^' || row.pattern_head[1] != '(') return false;
  }
  return true;
}

}  // namespace product_table_checks

// Maps a command-line word, matched exactly, to its product type by the rows
// above. Returns false for a word that names no product.
bool ProductTypeFromWord(const char* word, PRODUCT_TYPE_T* type);

static_assert(std::size(kProductTable) == PRODUCT_TYPE_TOTAL,
              "one row of kProductTable per product type, no more");
static_assert(product_table_checks::RowsInTypeOrder(),
              "row i of kProductTable defines product type i");
static_assert(product_table_checks::WordsDistinctAndNonEmpty(),
              "every product has a word of its own");
static_assert(product_table_checks::HeadsOpenTheGroup(),
              "every pattern head starts with \"^(\"");

#endif  // NVRAM_HELPER_PRODUCT_TABLE_H_
