#include "identity.h"

#include <stdio.h>
#include <stdlib.h>

#include "expected_text.h"

namespace nvram_test {
namespace {

// `value` in `count` decimal digits, the lowest ones.
std::string Digits(uint64_t value, int count) {
  std::string text(static_cast<size_t>(count), '0');
  for (int i = count - 1; i >= 0; --i, value /= 10) {
    text[static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
  }
  return text;
}

// `count` hexadecimal digits of both cases, with dashes among them when
// `with_dashes`, drawn from `state`.
std::string Hex(uint64_t state, size_t count, bool with_dashes) {
  static const char kHex[] = "0123456789abcdefABCDEF";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const unsigned pick = static_cast<unsigned>(state >> 33);
    text.push_back(with_dashes && pick % 11 == 0 ? '-' : kHex[pick % 22]);
  }
  return text;
}

}  // namespace

std::string ConfigFields::Joined() const {
  return sn + "," + ver + "," + bt + "," + wifi + "," + flag + "," + key;
}

std::string Identity::ProductWord() const { return kProductWords[type]; }

ConfigFields Identity::Fields() const {
  return {sn, Digits(version, 6), AddressText(bt), AddressText(wifi), flag,
          key};
}

Identity MakeIdentity(int seed, PRODUCT_TYPE_T type) {
  Identity id;
  id.type = type;
  const uint64_t s = static_cast<uint64_t>(seed) * 2654435761u + 12345u;
  // One case per product, no default: a product left out here is a
  // -Wswitch warning, and at run time stops the test that asked for it
  // instead of taking another product's serial number.
  switch (type) {
    case PRODUCT_TYPE_VORNAK:
      id.sn = "QD03" + Digits(s, 12 + seed % 3);
      break;
    case PRODUCT_TYPE_TESSIL:
      id.sn = "QD04" + Digits(s, 12);
      break;
    case PRODUCT_TYPE_BROM:
      id.sn = "QD06" + Digits(s, 12 + seed % 3);
      break;
    case PRODUCT_TYPE_PELGAR:
      id.sn = "PW01" + Digits(s, 12);
      break;
    case PRODUCT_TYPE_ZUNTA:
      id.sn = "HM038410K27ZT" + Digits(s, 3) + "aZ9q";
      break;
    case PRODUCT_TYPE_DREX:
      id.sn = "47158" + Digits(s, 13);
      break;
    case PRODUCT_TYPE_SABRIX:
      id.sn = "LB07" + Digits(s, 12);
      break;
    case PRODUCT_TYPE_CDM:
      id.sn = "CDM" + Digits(s, 12 + seed % 3);
      break;
    case PRODUCT_TYPE_TOTAL:
      break;
  }
  if (id.sn.empty()) {
    fprintf(stderr, "MakeIdentity: no serial-number form for product type %u\n",
            static_cast<unsigned>(type));
    abort();
  }
  id.version = 100001 + static_cast<uint32_t>((s * 7919u) % 899998u);
  for (size_t i = 0; i < kAddressSize; ++i) {
    id.bt[i] = static_cast<uint8_t>(static_cast<uint8_t>(s >> (8 * i)) ^ 0x5a);
    id.wifi[i] = static_cast<uint8_t>(
        static_cast<uint8_t>((s * 31 + 7) >> (8 * i)) ^ 0xa5);
  }
  id.flag = Hex(s ^ 0x1111, 36, true);
  id.key = Hex(s ^ 0x2222, 72, true);
  return id;
}

}  // namespace nvram_test
