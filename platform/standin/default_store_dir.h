// The stand-in's default store directory: the one a process uses when
// NVRAM_STORE_DIR is unset or empty.
//
// It is compiled in, in an object of its own (default_store_dir.cc), so
// that the same stand-in is linked with either of two defaults: the build
// tree's tool and library keep their records in the build tree, the
// installed ones in a system directory (platform/CMakeLists.txt).
#ifndef NVRAM_STANDIN_DEFAULT_STORE_DIR_H_
#define NVRAM_STANDIN_DEFAULT_STORE_DIR_H_

namespace nvram_standin {

// The compiled-in NVRAM_STANDIN_DEFAULT_DIR, a NUL-terminated string in
// static storage (whole in the binary, which the build's checks look for).
const char* DefaultStoreDir();

}  // namespace nvram_standin

#endif  // NVRAM_STANDIN_DEFAULT_STORE_DIR_H_
