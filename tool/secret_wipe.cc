// Wiping a key's or flag's bytes, through the platform layer's clearing.
#include "secret_wipe.h"

#include <string>

#include "wipe.h"

void WipeBytes(void* bytes, size_t size) {
  if (bytes != nullptr) nvram_posix::Wipe(bytes, size);
}

void WipeString(std::string* text) { nvram_posix::WipeString(text); }
