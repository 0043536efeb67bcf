// The record store of this process, behind the C entry points of the NVRAM
// and file-operation libraries (nvram_lib.cc, file_op_lib.cc).
#ifndef NVRAM_STANDIN_PROCESS_STORE_H_
#define NVRAM_STANDIN_PROCESS_STORE_H_

#include "record_store.h"

namespace nvram_standin {

// The store of this process, made at its first use, on the real file
// system, in the directory NVRAM_STORE_DIR, or the compiled-in default
// (default_store_dir.h) when it is unset or empty. A relative path is
// resolved once, then, against the working directory of that first call:
// the store stays at that absolute path whatever the program's chdir()
// does later. When the working directory cannot be told then (getcwd
// fails), the store names no directory and every call fails.
RecordStore& ProcessStore();
// Makes the C entry points use `store`; nullptr goes back to the process
// store. For tests.
void SetProcessStoreForTesting(RecordStore* store);

}  // namespace nvram_standin

#endif  // NVRAM_STANDIN_PROCESS_STORE_H_
