// A StoreFs that keeps, next to the real files, a model of what a power cut
// would leave of them, and at every call records the states the store could
// be found in if the power failed just before that call.
//
// The model, for one flat store directory:
//  - File data is durable once the file was fsynced; until then a power cut
//    leaves the durable data, nothing (a new file), a garbled copy, or by
//    luck the current data. Data written with plain write() on a descriptor
//    the store handed out is modelled too: an fsync takes the content read
//    back through that descriptor as durable.
//  - Creating, renaming and removing names is durable once the directory was
//    fsynced. Until then a power cut keeps any prefix of those operations,
//    in order, as a journalling file system does.
//  - A store directory that the run created is itself durable only once its
//    parent was fsynced; until then a power cut may lose all of it.
#ifndef NVRAM_TESTS_ROBUSTNESS_POWER_CUT_FS_H_
#define NVRAM_TESTS_ROBUSTNESS_POWER_CUT_FS_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "forwarding_fs.h"

namespace nvram_test {

// What the store directory holds after a power cut.
struct CrashState {
  int step = 0;            // the call that the power cut came before
  bool dir_exists = true;  // false: the store directory itself was lost
  std::map<std::string, std::string> files;
  std::string how;  // how the cut treated what was not durable
};

class PowerCutFs final : public ForwardingFs {
 public:
  explicit PowerCutFs(const std::string& dir);

  // Calls made so far; a state recorded at step n is the store as a power
  // cut before call n leaves it.
  int steps() const { return steps_; }
  // Every distinct crash state recorded so far (and one for "now").
  const std::vector<CrashState>& states() const { return states_; }
  void RecordStateNow() { Snapshot(); }

 private:
  // Every call is a step; those that name, rename, remove or sync files
  // move the model.
  bool Before(Call& call) override;
  void After(const Call& call, long result) override;

  struct Inode {
    std::optional<std::string> durable;  // unset: never fsynced
    std::string last_known;  // current data when it was last unlinked
  };
  enum class OpKind { kLink, kRename, kUnlink };
  struct NameOp {
    OpKind kind;
    std::string name;  // the new name (link, rename) or the removed one
    std::string from;  // rename only
    int inode;
  };
  enum class FdKind { kFile, kStoreDir, kParentDir, kOther };
  struct OpenFd {
    FdKind kind;
    int inode;
  };

  void Step();
  void Snapshot();
  // Keeps the current data of the inode that `name` names, if any, as its
  // last known data.
  void KeepLastKnown(const std::string& name);
  // The name of `path` in the store directory, or "" for any other path.
  std::string NameIn(const std::string& path) const;
  std::string CurrentData(int inode);

  std::string dir_;
  std::string parent_;
  int steps_ = 0;
  bool dir_exists_now_ = false;
  bool dir_durable_ = true;
  std::vector<Inode> inodes_;
  std::map<std::string, int> current_names_;
  std::map<std::string, int> durable_names_;
  std::vector<NameOp> pending_;
  std::map<int, OpenFd> fds_;
  std::vector<CrashState> states_;
  std::map<std::string, size_t> seen_;  // serialised state -> index
  bool opened_existing_ = false;  // the name an Open gets existed before it
};

}  // namespace nvram_test

#endif  // NVRAM_TESTS_ROBUSTNESS_POWER_CUT_FS_H_
