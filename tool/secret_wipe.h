// Wiping the bytes of a key or flag (or of a whole configuration line)
// before their memory is given back, so that a later allocation of this
// process, or a core file, does not find them. The clearing itself is the
// platform layer's (wipe.h, which the library uses too); these are its
// out-of-line forms for the front end, which calls them in many places.
#ifndef NVRAM_HELPER_SECRET_WIPE_H_
#define NVRAM_HELPER_SECRET_WIPE_H_

#include <stddef.h>

#include <string>

// Zeroes `size` bytes at `bytes` (nullptr: none); never optimised away.
void WipeBytes(void* bytes, size_t size);

// Every byte the string's buffer holds, beyond its size too (a shorter
// value assigned later keeps the tail of a longer one), then empties it;
// its room stays.
void WipeString(std::string* text);

// Wipes the text it names when it goes out of scope, whatever the way out.
class WipeAtExit {
 public:
  explicit WipeAtExit(std::string* text) : text_(text) {}
  ~WipeAtExit() { WipeString(text_); }
  WipeAtExit(const WipeAtExit&) = delete;
  WipeAtExit& operator=(const WipeAtExit&) = delete;

 private:
  std::string* text_;
};

#endif  // NVRAM_HELPER_SECRET_WIPE_H_
