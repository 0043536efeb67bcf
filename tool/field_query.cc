// "-g": one identity field for the device's own scripts.
#include "mw/utils/NVRamHelper"

#include <stdio.h>

#include <string>

#include "config_string.h"
#include "secret_wipe.h"
#include "station_modes.h"

using kelo_middleware::NVRamHelper;

namespace {

// The field names, as the message about an unknown one lists them.
std::string FieldNames() {
  std::string names;
  for (const FieldDefinition& row : kConfigFields) {
    if (!names.empty()) names += ", ";
    names += row.name;
  }
  return names;
}

// What a script must not take from the stored value: a line break or an
// escape would reach its variables or its terminal. A byte no write stores
// (one its field's rule does not allow) shows a damaged record, or one
// written by something other than a write of a configuration string.
enum class StoredValue { kPrintable, kControlByte, kOtherByte };

StoredValue Examine(const FieldDefinition& row, const std::string& value) {
  StoredValue found = StoredValue::kPrintable;
  for (const char c : value) {
    if (IsControlByte(c)) return StoredValue::kControlByte;
    if (!IsStoredByte(row.stored_bytes, static_cast<unsigned char>(c))) {
      found = StoredValue::kOtherByte;
    }
  }
  return found;
}

int Answer(const FieldDefinition& row, const IdentityRead& id) {
  std::string value;
  if (!row.print(id, &value)) {
    static_cast<void>(
        fprintf(stderr, "nvram_helper: no %s is stored\n", row.name));
    return 1;
  }
  switch (Examine(row, value)) {
    case StoredValue::kPrintable:
      break;
    case StoredValue::kControlByte:
      static_cast<void>(
          fprintf(stderr, "nvram_helper: the stored %s holds a control byte\n",
                  row.name));
      WipeString(&value);
      return 1;
    case StoredValue::kOtherByte:
      static_cast<void>(fprintf(
          stderr, "nvram_helper: the stored %s holds a byte no write stores\n",
          row.name));
      WipeString(&value);
      return 1;
  }
  static_cast<void>(printf("%s\n", value.c_str()));
  WipeString(&value);
  return AnswerStatus(0);
}

}  // namespace

int DoGet(const char* field) {
  const FieldDefinition* row = FieldNamed(field);
  if (row == nullptr) {
    static_cast<void>(fprintf(stderr,
                              "nvram_helper: unknown field \"%s\" (%s)\n",
                              field, FieldNames().c_str()));
    return 2;
  }
  NVRamHelper::SilenceOutput();
  const IdentityRead id = ReadIdentity();
  if (!id.ok) {
    static_cast<void>(
        fputs("nvram_helper: cannot read the identity\n", stderr));
    return 1;
  }
  return Answer(*row, id);
}
