// What the tool prints for an identity, composed from the literal texts of
// expected_text.h: the head of every write command's output, the echoes a
// write prints, the whole output of a write that succeeds, and the read
// report of a store that holds the identity.
#ifndef NVRAM_TESTS_EXPECTED_OUTPUT_H_
#define NVRAM_TESTS_EXPECTED_OUTPUT_H_

#include <string>

#include "front_end.h"
#include "identity.h"

namespace nvram_test {

// The pattern of `type` and the size text that start every write command's
// output, with no line end between them or after them.
std::string WriteHead(PRODUCT_TYPE_T type);
// Both address echoes, the Bluetooth address first, each on its own line.
std::string AddressEchoes(const Identity& id);
// What writing the Wi-Fi MAC address prints, with no line end.
std::string WifiMacLine(const Identity& id);
// Everything a write run of `id` prints when every record write succeeds.
std::string SuccessOutput(const Identity& id);
// Everything "-r" prints for a store that holds `id`.
std::string ReadReport(const Identity& id);

}  // namespace nvram_test

#endif  // NVRAM_TESTS_EXPECTED_OUTPUT_H_
