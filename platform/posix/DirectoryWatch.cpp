#include "platform/DirectoryWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/ErrorCodes.h"

namespace BrisvelBoard {
namespace Platform {

namespace {

// Room for many records at once; a single record needs at most sizeof(inotify_event) + NAME_MAX + 1.
constexpr size_t WB_BUFFER_SIZE = 64 * 1024;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_nFd(fd) {}
    ~FileDescriptor() { Reset(-1); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_nFd; }
    int Release() {
        int fd = m_nFd;
        m_nFd = -1;
        return fd;
    }
    void Reset(int fd) {
        if (m_nFd >= 0) {
            close(m_nFd);
        }
        m_nFd = fd;
    }

private:
    int m_nFd;
};

int MapWatchError(int nativeError) {
    switch (nativeError) {
        case ENOENT:
            return ERR_PATH_NOT_FOUND;
        case ENOTDIR:
            return ERR_DIRECTORY;
        case EACCES:
        case EPERM:
            return ERR_ACCESS_DENIED;
        case ENOSYS:
            return ERR_NOT_SUPPORTED;
        default:
            return MapNativeError(nativeError);
    }
}

}  // namespace

struct DirectoryWatch::State {
    FileDescriptor wake;
    int nWakeError = 0;
    FileDescriptor notify;
    std::vector<char> buffer;
};

DirectoryWatch::DirectoryWatch() : m_state(std::make_unique<State>()) {
    m_state->wake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (m_state->wake.Get() < 0) {
        m_state->nWakeError = errno;
    }
}

DirectoryWatch::~DirectoryWatch() = default;

bool DirectoryWatch::Open(const std::string& directory, int& error) {
    if (m_state->wake.Get() < 0) {
        // Without a way to end the wait, a watch could never be closed: refuse it.
        error = MapWatchError(m_state->nWakeError);
        return false;
    }
    FileDescriptor notify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (notify.Get() < 0) {
        error = MapWatchError(errno);
        return false;
    }
    // IN_MODIFY comes with every write and truncation. IN_CLOSE_WRITE is left out: it also comes when a
    // file opened for writing is closed unwritten, so creating an empty file would look like a change.
    uint32_t mask = IN_MODIFY | IN_ONLYDIR | IN_EXCL_UNLINK;
    if (inotify_add_watch(notify.Get(), directory.c_str(), mask) < 0) {
        error = MapWatchError(errno);
        return false;
    }
    m_state->notify.Reset(notify.Release());
    m_state->buffer.assign(WB_BUFFER_SIZE, 0);
    error = ERR_SUCCESS;
    return true;
}

WatchStatus DirectoryWatch::ReadChanges(std::vector<DirectoryChange>& changes, int& error) {
    changes.clear();
    error = ERR_SUCCESS;
    for (;;) {
        pollfd fds[2] = {{m_state->wake.Get(), POLLIN, 0}, {m_state->notify.Get(), POLLIN, 0}};
        int ready = poll(fds, m_state->notify.Get() >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = MapWatchError(errno);
            return WatchStatus::WaitFailed;
        }
        if (fds[0].revents != 0) {
            return WatchStatus::Woken;  // the counter is left set: later reads answer Woken as well
        }
        if (m_state->notify.Get() < 0) {
            continue;
        }
        if ((fds[1].revents & (POLLERR | POLLNVAL)) != 0) {
            error = ERR_INVALID_HANDLE;
            return WatchStatus::RequestFailed;
        }
        ssize_t length = read(m_state->notify.Get(), m_state->buffer.data(), m_state->buffer.size());
        if (length < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            error = MapWatchError(errno);
            return WatchStatus::RequestFailed;
        }
        bool overflow = false;
        bool removed = false;
        size_t offset = 0;
        while (offset + sizeof(inotify_event) <= static_cast<size_t>(length)) {
            inotify_event record;
            std::memcpy(&record, m_state->buffer.data() + offset, sizeof(record));
            const char* name = m_state->buffer.data() + offset + sizeof(inotify_event);
            offset += sizeof(inotify_event) + record.len;
            if ((record.mask & IN_Q_OVERFLOW) != 0) {
                overflow = true;
            } else if ((record.mask & IN_IGNORED) != 0) {
                removed = true;  // the directory was deleted or its file system unmounted
            } else if ((record.mask & IN_ISDIR) == 0 && (record.mask & IN_MODIFY) != 0 && record.len > 0) {
                changes.push_back({FileAction::Modified, std::string(name, strnlen(name, record.len))});
            }
        }
        if (overflow) {
            changes.clear();
            error = ERR_NOTIFY_ENUM_DIR;
            return WatchStatus::Overflow;
        }
        if (removed) {
            changes.clear();
            error = ERR_ACCESS_DENIED;
            return WatchStatus::RequestFailed;
        }
        return WatchStatus::Changes;
    }
}

void DirectoryWatch::Wake() {
    if (m_state->wake.Get() >= 0) {
        uint64_t one = 1;
        ssize_t written = write(m_state->wake.Get(), &one, sizeof(one));
        (void)written;  // only fails when the counter is already near its maximum: still readable
    }
}

}  // namespace Platform
}  // namespace BrisvelBoard
