// The word lookup over the product table.
#include "product_table.h"

#include <string.h>

bool ProductTypeFromWord(const char* word, PRODUCT_TYPE_T* type) {
  // In type order, so the first row whose word is equal wins.
  for (const ProductDefinition& product : kProductTable) {
    if (strcmp(word, product.word) == 0) {
      *type = product.type;
      return true;
    }
  }
  return false;
}
