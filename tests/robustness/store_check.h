// What a record store may hold while and after identities are written into
// it: every record file whole, each identity field taken from one of the
// identities written (or the base content), every other byte unchanged.
#ifndef NVRAM_TESTS_ROBUSTNESS_STORE_CHECK_H_
#define NVRAM_TESTS_ROBUSTNESS_STORE_CHECK_H_

#include <stdint.h>

#include <set>
#include <string>
#include <vector>

#include "store_files.h"

namespace nvram_test {

class FieldSets {
 public:
  explicit FieldSets(const Records& base);
  void Add(const Identity& id);

  // Empty when `bytes` is a whole `name` record made of known fields, else
  // what is wrong with it.
  std::string CheckRecord(const std::string& name,
                          const std::string& bytes) const;
  // Checks the read report of "-r" the same way; empty when it is whole.
  std::string CheckReadReport(const std::string& out) const;

 private:
  Records base_;
  std::set<std::string> wifi_, bt_, text_;
  std::set<uint32_t> version_;
};

// The report "-r" prints for a store whose Wi-Fi, Bluetooth and
// product-information records are these, success or not.
std::string ReadReportOf(const Records& records);

}  // namespace nvram_test

#endif  // NVRAM_TESTS_ROBUSTNESS_STORE_CHECK_H_
