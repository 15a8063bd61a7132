#pragma once

#include <memory>
#include <string>
#include <vector>

namespace BrisvelBoard {
namespace Platform {

// What happened to a file (the FILE_ACTION_* numbers).
enum class FileAction { Added = 1, Removed = 2, Modified = 3, RenamedOld = 4, RenamedNew = 5 };

// One change record: the action and the file's name relative to the watched directory, in the narrow
// code page.
struct DirectoryChange {
    FileAction action;
    std::string strName;
};

// Outcome of one ReadChanges.
enum class WatchStatus {
    Changes,        // `changes` holds the records of one batch, in the order they happened (maybe none)
    Overflow,       // more changed than could be kept (ERR_NOTIFY_ENUM_DIR, 1022): the batch is lost
    Woken,          // Wake() was called
    WaitFailed,     // waiting itself failed; `error` says why; the watch can be read again
    RequestFailed,  // the change request failed (ERR_NOT_SUPPORTED when the file system cannot deliver
                    // change notifications); the watch is unusable
};

// A non-recursive watch over one directory for changes of the content (last write) of the files in it,
// as ReadDirectoryChangesW with FILE_NOTIFY_CHANGE_LAST_WRITE and no subtree. Only FileAction::Modified
// records are delivered; creations, deletions, renames and anything inside subdirectories are not. On
// POSIX: inotify with IN_MODIFY (every write or truncation), IN_Q_OVERFLOW as Overflow, and an eventfd for
// Wake.
//
// One thread opens and reads the watch; Wake may be called from any thread at any time after
// construction, also before Open or while nobody reads. Once woken, every ReadChanges answers Woken.
class DirectoryWatch {
public:
    DirectoryWatch();
    ~DirectoryWatch();
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    // Starts watching `directory`. False with a system error code (ERR_PATH_NOT_FOUND, ERR_DIRECTORY,
    // ERR_ACCESS_DENIED, ...) when it cannot be watched.
    bool Open(const std::string& directory, int& error);
    // Waits without time limit for the next batch of changes, or for Wake. `changes` is replaced.
    WatchStatus ReadChanges(std::vector<DirectoryChange>& changes, int& error);
    // Makes the pending and every later ReadChanges return Woken. Never fails.
    void Wake();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace Platform
}  // namespace BrisvelBoard
