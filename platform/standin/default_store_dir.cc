#include "default_store_dir.h"

// The build names the directory: there is no sensible default of its own.
#ifndef NVRAM_STANDIN_DEFAULT_DIR
#error "NVRAM_STANDIN_DEFAULT_DIR must name the default store directory"
#endif

namespace nvram_standin {
namespace {

constexpr char kDefaultStoreDir[] = NVRAM_STANDIN_DEFAULT_DIR;

}  // namespace

const char* DefaultStoreDir() { return kDefaultStoreDir; }

}  // namespace nvram_standin
