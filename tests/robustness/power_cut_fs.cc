/*
 * Models which store contents could survive if the power failed before a file-system call, while
 * the calls themselves act on real files. Before takes a snapshot and saves data that the coming
 * call may put out of reach; After applies the call's effect to the model once its result is
 * known. File identities are indexes into inodes_, which only grows, so names, descriptors and
 * pending operations can share them. Applying all of pending_ in order to durable_names_ gives
 * current_names_, and Snapshot builds the states in between from that.
 */
#include "power_cut_fs.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include "temp_dir.h"

namespace nvram_test {
namespace {

nvram_posix::StoreFs& Real() { return nvram_posix::PosixFs(); }

// Uses plain system calls rather than this StoreFs, so reading files for a snapshot adds no step.
// When the open fails, *data is left as it was.
bool ReadPath(const std::string& path, std::string* data) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  data->clear();
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) {
    data->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// Data that is neither what was there nor what was meant to be there.
std::string Garble(const std::string& data) {
  // The size is kept, so only a look at the content tells the copy from real data: "AB" becomes
  // the bytes 0xe7 0xe4.
  std::string out(data.rbegin(), data.rend());
  for (char& c : out) c = static_cast<char>(c ^ 0xa5);
  return out;
}

}  // namespace

// Whatever is on disk at construction counts as durable, both names and data, so the store must be
// prepared before this object is made.
PowerCutFs::PowerCutFs(const std::string& dir) : dir_(dir) {
  parent_ = dir_.substr(0, dir_.rfind('/'));
  // For a directory such as "/store" the cut at the last slash leaves nothing, and the parent is
  // the root.
  if (parent_.empty()) parent_ = "/";
  std::vector<std::string> names;
  dir_exists_now_ = Real().ListDir(dir_, "", &names);
  dir_durable_ = dir_exists_now_;
  for (const std::string& name : names) {
    Inode inode;
    std::string data;
    ReadPath(dir_ + "/" + name, &data);
    inode.durable = data;
    inodes_.push_back(inode);
    current_names_[name] = static_cast<int>(inodes_.size() - 1);
  }
  durable_names_ = current_names_;
}

std::string PowerCutFs::NameIn(const std::string& path) const {
  // With dir_ "/t/store", "/t/store/a.bin" gives "a.bin", while "/t/store", "/t/store2/a" and
  // "/t/store/x/y" all give "".
  if (path.size() <= dir_.size() + 1 ||
      path.compare(0, dir_.size(), dir_) != 0 || path[dir_.size()] != '/') {
    return "";
  }
  const std::string name = path.substr(dir_.size() + 1);
  return name.find('/') == std::string::npos ? name : "";
}

// Tries the inode's current name, then an open descriptor, which still reaches a file that has
// lost its name, and last the copy saved before the name or descriptor went away.
std::string PowerCutFs::CurrentData(int inode) {
  std::string data;
  for (const auto& entry : current_names_) {
    if (entry.second == inode && ReadPath(dir_ + "/" + entry.first, &data)) {
      return data;
    }
  }
  for (const auto& fd : fds_) {
    // A write-only descriptor is read back through a new open of the file.
    if (fd.second.kind == FdKind::kFile && fd.second.inode == inode &&
        ReadPath("/proc/self/fd/" + std::to_string(fd.first), &data)) {
      return data;
    }
  }
  return inodes_[static_cast<size_t>(inode)].last_known;
}

void PowerCutFs::Snapshot() {
  std::map<int, std::string> current;
  for (size_t i = 0; i < inodes_.size(); ++i) {
    current[static_cast<int>(i)] = CurrentData(static_cast<int>(i));
  }
  // The key holds each size as well as the name and data, so two different sets of files cannot
  // run together into the same key.
  auto add = [&](CrashState state) {
    std::string key = state.dir_exists ? "D" : "-";
    for (const auto& file : state.files) {
      key += file.first + '\0' + std::to_string(file.second.size()) + '\0' +
             file.second;
    }
    // A state seen before is checked at its latest step only: the later the
    // cut, the more writes were acknowledged, so the stricter the check.
    auto seen = seen_.find(key);
    if (seen != seen_.end()) {
      states_[seen->second].step = state.step;
      states_[seen->second].how = state.how;
      return;
    }
    seen_[key] = states_.size();
    states_.push_back(std::move(state));
  };
  if (!dir_durable_) {
    CrashState gone;
    gone.step = steps_;
    gone.dir_exists = false;
    gone.how = "the store directory itself lost";
    add(gone);
  }
  // Without a directory the lost store recorded above is the only possible outcome.
  if (!dir_exists_now_) return;

  const char* const modes[] = {"lost", "garbled", "kept"};
  // Two pending operations give three prefixes (none, the first, both), and with three data modes
  // nine candidate states, of which add keeps the distinct ones.
  for (size_t kept_ops = 0; kept_ops <= pending_.size(); ++kept_ops) {
    std::map<std::string, int> names = durable_names_;
    for (size_t i = 0; i < kept_ops; ++i) {
      const NameOp& op = pending_[i];
      if (op.kind == OpKind::kRename) names.erase(op.from);
      if (op.kind == OpKind::kUnlink) {
        names.erase(op.name);
      } else {
        // Reached by links and renames alike; a rename onto an existing name replaces its inode
        // here, as it does on disk.
        names[op.name] = op.inode;
      }
    }
    for (int mode = 0; mode < 3; ++mode) {
      CrashState state;
      state.step = steps_;
      state.how =
          "power cut before call " + std::to_string(steps_) + ": " +
          std::to_string(kept_ops) + " of " + std::to_string(pending_.size()) +
          " unsynced name operations kept, unsynced data " + modes[mode];
      for (const auto& entry : names) {
        const Inode& inode = inodes_[static_cast<size_t>(entry.second)];
        const std::string& now = current[entry.second];
        std::string data = now;
        // Only data that differs from the last fsync, or was never synced, depends on the mode.
        // "kept" needs no branch because data already starts as the current content.
        if (!inode.durable || *inode.durable != now) {
          if (mode == 0) data = inode.durable ? *inode.durable : "";
          if (mode == 1) data = Garble(now);
        }
        state.files[entry.first] = data;
      }
      add(std::move(state));
    }
  }
}

void PowerCutFs::Step() {
  // Must come before the increment, or each state would carry the number of the following call.
  Snapshot();
  ++steps_;
}

// A removed or replaced file can still turn up in a crash state, since durable_names_ may name it
// until the directory is synced. Its content therefore has to be read before the call takes the
// name away.
void PowerCutFs::KeepLastKnown(const std::string& name) {
  auto named = current_names_.find(name);
  if (named != current_names_.end()) {
    inodes_[static_cast<size_t>(named->second)].last_known =
        CurrentData(named->second);
  }
}

bool PowerCutFs::Before(Call& call) {
  Step();
  switch (call.kind) {
    case Kind::kOpen: {
      const std::string name = NameIn(*call.path);
      opened_existing_ = !name.empty() && current_names_.count(name) > 0;
      break;
    }
    case Kind::kClose: {
      auto open_fd = fds_.find(call.fd);
      if (open_fd != fds_.end() && open_fd->second.kind == FdKind::kFile) {
        // For a file that no longer has a name, this descriptor may be the last way to read it.
        inodes_[static_cast<size_t>(open_fd->second.inode)].last_known =
            CurrentData(open_fd->second.inode);
      }
      break;
    }
    case Kind::kRename:
      KeepLastKnown(NameIn(*call.to));
      break;
    case Kind::kUnlink:
      KeepLastKnown(NameIn(*call.path));
      break;
    default:
      break;
  }
  return true;
}

void PowerCutFs::After(const Call& call, long result) {
  switch (call.kind) {
    case Kind::kOpen: {
      if (result < 0) return;
      const int fd = static_cast<int>(result);
      const std::string& path = *call.path;
      const std::string name = NameIn(path);
      // The inode stays -1 for anything but a store file, so check for kFile before using it as an
      // index.
      OpenFd open_fd{FdKind::kOther, -1};
      if (path == dir_) {
        open_fd.kind = FdKind::kStoreDir;
      } else if (path == parent_) {
        open_fd.kind = FdKind::kParentDir;
      } else if (!name.empty()) {
        open_fd.kind = FdKind::kFile;
        if (opened_existing_) {
          open_fd.inode = current_names_[name];
        } else {
          // A new file starts with no durable data, and its name is pending until the store
          // directory is synced.
          inodes_.push_back(Inode());
          open_fd.inode = static_cast<int>(inodes_.size() - 1);
          current_names_[name] = open_fd.inode;
          pending_.push_back({OpKind::kLink, name, "", open_fd.inode});
        }
      }
      fds_[fd] = open_fd;
      break;
    }
    case Kind::kFsync: {
      auto open_fd = fds_.find(call.fd);
      if (result != 0 || open_fd == fds_.end()) return;
      switch (open_fd->second.kind) {
        case FdKind::kStoreDir:
          // Syncing the directory settles names only; a file that was not itself fsynced can still
          // come out empty or garbled under its durable name.
          durable_names_ = current_names_;
          pending_.clear();
          break;
        case FdKind::kParentDir:
          if (dir_exists_now_) dir_durable_ = true;
          break;
        case FdKind::kFile:
          inodes_[static_cast<size_t>(open_fd->second.inode)].durable =
              CurrentData(open_fd->second.inode);
          break;
        case FdKind::kOther:
          break;
      }
      break;
    }
    case Kind::kClose:
      if (result == 0) fds_.erase(call.fd);
      break;
    case Kind::kRename: {
      const std::string from_name = NameIn(*call.path);
      const std::string to_name = NameIn(*call.to);
      if (result == 0 && current_names_.count(from_name)) {
        // The inode moves with the name, so data synced under a temporary name stays durable under
        // the final one.
        const int inode = current_names_[from_name];
        current_names_.erase(from_name);
        current_names_[to_name] = inode;
        pending_.push_back({OpKind::kRename, to_name, from_name, inode});
      }
      break;
    }
    case Kind::kUnlink: {
      const std::string name = NameIn(*call.path);
      auto gone = current_names_.find(name);
      if (result == 0 && gone != current_names_.end()) {
        // The operation has to be queued before the erase, which invalidates the iterator that
        // supplies the inode.
        pending_.push_back({OpKind::kUnlink, name, "", gone->second});
        current_names_.erase(gone);
      }
      break;
    }
    case Kind::kMkdir:
      if (result == 0 && *call.path == dir_) {
        dir_exists_now_ = true;
        dir_durable_ = false;
      }
      break;
    default:
      break;
  }
}

}  // namespace nvram_test
