// Clearing the bytes of the device's identity (its key and flag above all)
// before the memory that held them is freed or goes out of scope, in a way
// that the compiler cannot leave out as a dead store: what the library
// frees must not hand the key on to whatever the program allocates next,
// nor leave it in a core dump.
#ifndef NVRAM_POSIX_WIPE_H_
#define NVRAM_POSIX_WIPE_H_

#include <stddef.h>
#include <string.h>

#include <string>

namespace nvram_posix {

// Sets the `size` bytes at `bytes` to zero; never optimised away.
inline void Wipe(void* bytes, size_t size) {
  if (size != 0) explicit_bzero(bytes, size);
}

// Clears every byte that `text` owns, up to its capacity (what an earlier,
// longer content left there too, whether in the object itself or on the
// heap), and leaves it empty. Its buffer is kept: nothing is freed.
inline void WipeString(std::string* text) {
  text->resize(text->capacity());
  Wipe(&(*text)[0], text->size());
  text->clear();
}

// Makes `to` a copy of the `size` bytes at `from`. What `to` held is
// cleared first, so that neither the tail of a longer content stays behind
// in its buffer nor the buffer is freed uncleared when it must grow.
inline void AssignWiping(std::string* to, const char* from, size_t size) {
  WipeString(to);
  to->assign(from, size);
}

// Clears `text` (WipeString) when it goes out of scope.
class WipedOnExit {
 public:
  explicit WipedOnExit(std::string* text) : text_(text) {}
  ~WipedOnExit() { WipeString(text_); }
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;

 private:
  std::string* text_;
};

// Clears the object `*object` (a record of the stack, say) when it goes out
// of scope.
template <typename T>
class WipedObjectOnExit {
 public:
  explicit WipedObjectOnExit(T* object) : object_(object) {}
  ~WipedObjectOnExit() { Wipe(object_, sizeof(T)); }
  WipedObjectOnExit(const WipedObjectOnExit&) = delete;
  WipedObjectOnExit& operator=(const WipedObjectOnExit&) = delete;

 private:
  T* object_;
};

}  // namespace nvram_posix

#endif  // NVRAM_POSIX_WIPE_H_
