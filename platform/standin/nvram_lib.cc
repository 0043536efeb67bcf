// The NVRAM library's entry points, served by the process's record store.
#include "nvram_lib.h"

#include "process_store.h"

extern "C" F_ID NVM_GetFileDesc(int file_lid, int* rec_size, int* rec_num,
                                bool is_read) {
  return nvram_standin::ProcessStore().Open(file_lid, rec_size, rec_num,
                                            is_read);
}

extern "C" bool NVM_CloseFileDesc(F_ID file_id) {
  return nvram_standin::ProcessStore().Close(file_id);
}
