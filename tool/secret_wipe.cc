// Wiping a key's or flag's bytes.
#include "secret_wipe.h"

#include <string.h>

#include <string>

void WipeBytes(void* bytes, size_t size) {
  if (bytes != nullptr) explicit_bzero(bytes, size);
}

void WipeString(std::string* text) {
  text->resize(text->capacity());
  WipeBytes(text->data(), text->size());
  text->clear();
}
