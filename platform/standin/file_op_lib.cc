// The file-operation library's entry point, served by the process's record
// store.
#include "file_op_lib.h"

#include "process_store.h"

extern "C" int FileOp_BackupToBinRegion_All(void) {
  return nvram_standin::ProcessStore().Backup();
}
