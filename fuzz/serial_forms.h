// The serial-number form of each product, as the write harness checks a
// string by hand: a copy of the tool's pattern heads (regex_strings,
// tool/config_string.h), read by hand. product_copies_test holds every row to
// the tool's table in the default test build.
#ifndef NVRAM_FUZZ_SERIAL_FORMS_H_
#define NVRAM_FUZZ_SERIAL_FORMS_H_

#include <iterator>

#include "front_end.h"

namespace nvram_fuzz {

struct SerialForm {
  const char* prefix;
  int min_digits;
  int max_digits;
  bool alnum;  // the serial number goes on in letters or digits, not digits
};

// By product type.
inline constexpr SerialForm kSerialForms[] = {
    {"QD03", 12, 14, false},        // PRODUCT_TYPE_VORNAK
    {"QD04", 12, 12, false},        // PRODUCT_TYPE_TESSIL
    {"QD06", 12, 14, false},        // PRODUCT_TYPE_BROM
    {"PW01", 12, 12, false},        // PRODUCT_TYPE_PELGAR
    {"HM038410K27ZT", 7, 7, true},  // PRODUCT_TYPE_ZUNTA
    {"47158", 13, 13, false},       // PRODUCT_TYPE_DREX
    {"LB07", 12, 12, false},        // PRODUCT_TYPE_SABRIX
    {"CDM", 12, 14, false},         // PRODUCT_TYPE_CDM
};

static_assert(std::size(kSerialForms) == PRODUCT_TYPE_TOTAL,
              "one serial-number form per product");

}  // namespace nvram_fuzz

#endif  // NVRAM_FUZZ_SERIAL_FORMS_H_
