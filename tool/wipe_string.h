// Wiping a text that held the key (or the whole configuration line) before
// its memory is given back.
#ifndef NVRAM_HELPER_WIPE_STRING_H_
#define NVRAM_HELPER_WIPE_STRING_H_

#include <string>

// `*text`, every byte it has held room for, overwritten with zeros (a
// write the compiler keeps), and then emptied; its room stays.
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

#endif  // NVRAM_HELPER_WIPE_STRING_H_
