// The products the tool knows, one row each: what differs between them,
// their type, their command-line word and the rule of their serial number.
// The word lookup, the usage text and each product's pattern (its head,
// regex_strings, and the tail all products share, config_string.h) are built
// from these rows, so a product is defined by its enumerator in
// PRODUCT_TYPE_T and its row here; the build fails when the two disagree.
#ifndef NVRAM_HELPER_PRODUCT_TABLE_H_
#define NVRAM_HELPER_PRODUCT_TABLE_H_

#include <stddef.h>

#include <iterator>

#include "front_end.h"

struct ProductDefinition {
  PRODUCT_TYPE_T type;
  // Matched exactly: byte for byte, case-sensitive, whole argument.
  const char* word;
  // The serial number's piece of the pattern: its prefix, in upper case as
  // written, and what follows it. Letters and digits only, so that "-g"
  // holds a stored serial number to those bytes (config_string.h).
  const char* serial_rule;
};

// In type order: row i defines product type i.
inline constexpr ProductDefinition kProductTable[] = {
    {PRODUCT_TYPE_VORNAK, "vornak", "QD03[0-9]{12,14}"},
    {PRODUCT_TYPE_TESSIL, "tessil", "QD04[0-9]{12}"},
    {PRODUCT_TYPE_BROM, "brom", "QD06[0-9]{12,14}"},
    {PRODUCT_TYPE_PELGAR, "pelgar", "PW01[0-9]{12}"},
    {PRODUCT_TYPE_ZUNTA, "zunta", "HM038410K27ZT[0-9a-zA-Z]{7}"},
    {PRODUCT_TYPE_DREX, "drex", "47158[0-9]{13}"},
    {PRODUCT_TYPE_SABRIX, "sabrix", "LB07[0-9]{12}"},
    {PRODUCT_TYPE_CDM, "cadmira", "CDM[0-9]{12,14}"},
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

// A serial rule opens with its literal prefix: a serial number of one
// product never reads as another's.
constexpr bool SerialRulesOpenWithAPrefix() {
  for (const ProductDefinition& row : kProductTable) {
    const char c = row.serial_rule[0];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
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
static_assert(product_table_checks::SerialRulesOpenWithAPrefix(),
              "every serial rule opens with its literal prefix");

#endif  // NVRAM_HELPER_PRODUCT_TABLE_H_
