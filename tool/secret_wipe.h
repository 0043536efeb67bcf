// Wiping the bytes of a key or flag before their memory is given back, so
// that a later allocation of this process, or a core file, does not find
// them. explicit_bzero: the compiler keeps it though the bytes are not read
// again.
#ifndef NVRAM_HELPER_SECRET_WIPE_H_
#define NVRAM_HELPER_SECRET_WIPE_H_

#include <stddef.h>

#include <string>

// Zeroes `size` bytes at `bytes` (nullptr: none).
void WipeBytes(void* bytes, size_t size);

// Every byte the string's buffer holds, beyond its size too (a shorter
// value assigned later keeps the tail of a longer one), then empties it.
void WipeString(std::string* text);

#endif  // NVRAM_HELPER_SECRET_WIPE_H_
