// Wiping a text.
#include "wipe_string.h"

#include <string.h>

#include <string>

void WipeString(std::string* text) {
  // The bytes past the end too: a text that was longer left them there.
  text->resize(text->capacity());
  explicit_bzero(text->data(), text->size());
  text->clear();
}
