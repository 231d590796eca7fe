#pragma once
// The snapshot ids each stored chat file names, with the file's identity
// (device, inode, size, modification and change times to the nanosecond)
// at the moment they were known: a prune takes a file's ids from here
// instead of reading the file again while the file at the path is still
// exactly the one recorded. Any difference (another copy wrote it, it was
// renamed, touched or edited in place) or an identity that cannot be taken
// means the file is read as it is now.
//
// A wrong record would let the prune delete a snapshot a chat still names,
// so a record holds exactly the ids the file's bytes name, taken as the
// prune takes them (`snapshot_ids_named`): the writer records the record it
// has just written with the identity of the file it renamed into place;
// the prune records what it read from a file whose identity was the same
// before and after the read and whose change time was already in the past
// when the read began (a change within the same clock tick could leave the
// identity as it was).
//
// Threads: any (the writer's thread, the loader, the UI thread); one lock.
#include <QString>
#include <map>
#include <mutex>
#include <set>

#include "core/session/stored_identity.h"

namespace zelo::session {

class StoredChatIds {
 public:
  // The file at `path` is `identity` and names `ids`; a record without an
  // identity is dropped.
  void note(const QString& path, const StoredIdentity& identity, std::set<QString> ids);
  // Nothing is known of the file at `path` any more.
  void forget(const QString& path);
  // Adds the ids the file at `path` names to `ids` when its record is of
  // exactly `identity`; false (nothing added) otherwise.
  bool add_named(const QString& path, const StoredIdentity& identity, std::set<QString>& ids) const;

 private:
  struct Record {
    StoredIdentity identity;
    std::set<QString> ids;
  };
  mutable std::mutex mutex_;
  // By the cleaned absolute path.
  std::map<QString, Record> records_;
};

}  // namespace zelo::session
