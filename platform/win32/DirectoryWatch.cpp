#include "platform/DirectoryWatch.h"

#include <cstring>

#include "platform/CodePage.h"
#include "platform/ErrorCodes.h"
#include "platform/win32/WindowsHeaders.h"

namespace BrisvelBoard {
namespace Platform {

namespace {

// Room for many records at once (the system keeps what comes between two reads; 64 KB is also the
// most a network share delivers).
constexpr DWORD WB_BUFFER_BYTES = 64 * 1024;

int MapWatchError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return ERR_PATH_NOT_FOUND;
        case ERROR_INVALID_FUNCTION:
            return ERR_NOT_SUPPORTED;
        default:
            return MapNativeError(static_cast<int>(error));
    }
}

}  // namespace

// One overlapped ReadDirectoryChangesW is kept pending on the directory from Open on, so that changes
// between two reads are held by the system; a manual-reset event stands for Wake.
struct DirectoryWatch::State {
    Win32::KernelHandle wake;
    Win32::KernelHandle directory;
    Win32::KernelHandle ioEvent;
    OVERLAPPED overlapped{};
    std::vector<DWORD> buffer;  // DWORD-aligned, as the records must be
    bool bPending = false;
    DWORD nRequestError = ERROR_SUCCESS;  // the last re-issue failed: the next read reports it
    std::wstring strDirectory;

    ~State() {
        if (bPending) {
            // The system writes into the buffer until the request is done: cancel it and wait for it.
            CancelIoEx(directory.Get(), &overlapped);
            DWORD bytes = 0;
            GetOverlappedResult(directory.Get(), &overlapped, &bytes, TRUE);
        }
    }

    DWORD Issue() {
        ResetEvent(ioEvent.Get());
        std::memset(&overlapped, 0, sizeof(overlapped));
        overlapped.hEvent = ioEvent.Get();
        if (!ReadDirectoryChangesW(directory.Get(), buffer.data(), WB_BUFFER_BYTES, FALSE,
                                   FILE_NOTIFY_CHANGE_LAST_WRITE, nullptr, &overlapped, nullptr)) {
            bPending = false;
            return GetLastError();
        }
        bPending = true;
        return ERROR_SUCCESS;
    }

    bool IsDirectory(const std::wstring& name) const {
        DWORD attributes = GetFileAttributesW((strDirectory + L"\\" + name).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
};

DirectoryWatch::DirectoryWatch() : m_state(std::make_unique<State>()) {
    m_state->wake.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

DirectoryWatch::~DirectoryWatch() = default;

bool DirectoryWatch::Open(const std::string& directory, int& error) {
    if (!m_state->wake.IsValid()) {
        // Without a way to end the wait, a watch could never be closed: refuse it.
        error = ERR_INVALID_HANDLE;
        return false;
    }
    std::wstring wide = AnsiToWide(directory);
    while (wide.size() > 1 && (wide.back() == L'\\' || wide.back() == L'/')) {
        wide.pop_back();
    }
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = MapWatchError(GetLastError());
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = ERR_DIRECTORY;
        return false;
    }
    Win32::KernelHandle handle(
        CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!handle.IsValid()) {
        error = MapWatchError(GetLastError());
        return false;
    }
    Win32::KernelHandle ioEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!ioEvent.IsValid()) {
        error = MapWatchError(GetLastError());
        return false;
    }
    if (m_state->bPending) {
        CancelIoEx(m_state->directory.Get(), &m_state->overlapped);
        DWORD bytes = 0;
        GetOverlappedResult(m_state->directory.Get(), &m_state->overlapped, &bytes, TRUE);
        m_state->bPending = false;
    }
    m_state->directory.Reset(handle.Release());
    m_state->ioEvent.Reset(ioEvent.Release());
    m_state->strDirectory = wide;
    m_state->buffer.assign(WB_BUFFER_BYTES / sizeof(DWORD), 0);
    m_state->nRequestError = ERROR_SUCCESS;
    DWORD issued = m_state->Issue();
    if (issued != ERROR_SUCCESS) {
        error = MapWatchError(issued);
        return false;
    }
    error = ERR_SUCCESS;
    return true;
}

WatchStatus DirectoryWatch::ReadChanges(std::vector<DirectoryChange>& changes, int& error) {
    changes.clear();
    error = ERR_SUCCESS;
    if (WaitForSingleObject(m_state->wake.Get(), 0) == WAIT_OBJECT_0) {
        return WatchStatus::Woken;
    }
    if (!m_state->bPending) {
        if (!m_state->directory.IsValid()) {
            // Never opened: only Wake can end the wait.
            WaitForSingleObject(m_state->wake.Get(), INFINITE);
            return WatchStatus::Woken;
        }
        error = MapWatchError(m_state->nRequestError != ERROR_SUCCESS ? m_state->nRequestError
                                                                      : ERROR_INVALID_HANDLE);
        return WatchStatus::RequestFailed;
    }
    HANDLE handles[2] = {m_state->wake.Get(), m_state->ioEvent.Get()};
    DWORD waited = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (waited == WAIT_OBJECT_0) {
        return WatchStatus::Woken;
    }
    if (waited != WAIT_OBJECT_0 + 1) {
        error = MapWatchError(GetLastError());
        return WatchStatus::WaitFailed;
    }
    DWORD bytes = 0;
    BOOL done = GetOverlappedResult(m_state->directory.Get(), &m_state->overlapped, &bytes, FALSE);
    m_state->bPending = false;
    if (!done) {
        DWORD failure = GetLastError();
        if (failure == ERROR_NOTIFY_ENUM_DIR) {
            m_state->nRequestError = m_state->Issue();
            error = ERR_NOTIFY_ENUM_DIR;
            return WatchStatus::Overflow;
        }
        // The directory went away (access denied on a deleted directory) or the request broke.
        m_state->nRequestError = failure;
        error = MapWatchError(failure);
        return WatchStatus::RequestFailed;
    }
    // Take the batch out, then ask again at once so that nothing between two reads is missed.
    std::vector<DWORD> batch(m_state->buffer.begin(),
                             m_state->buffer.begin() + (bytes + sizeof(DWORD) - 1) / sizeof(DWORD));
    m_state->nRequestError = m_state->Issue();
    if (bytes == 0) {
        error = ERR_NOTIFY_ENUM_DIR;  // more changed than the buffer could hold
        return WatchStatus::Overflow;
    }
    const char* base = reinterpret_cast<const char*>(batch.data());
    size_t offset = 0;
    for (;;) {
        if (offset + sizeof(FILE_NOTIFY_INFORMATION) > bytes) {
            break;
        }
        const FILE_NOTIFY_INFORMATION* record =
            reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
        std::wstring name(record->FileName, record->FileNameLength / sizeof(wchar_t));
        if (record->Action == FILE_ACTION_MODIFIED && !name.empty() &&
            name.find_first_of(L"\\/") == std::wstring::npos && !m_state->IsDirectory(name)) {
            changes.push_back({FileAction::Modified, WideToAnsi(name)});
        }
        if (record->NextEntryOffset == 0) {
            break;
        }
        offset += record->NextEntryOffset;
    }
    return WatchStatus::Changes;
}

void DirectoryWatch::Wake() {
    if (m_state->wake.IsValid()) {
        SetEvent(m_state->wake.Get());
    }
}

}  // namespace Platform
}  // namespace BrisvelBoard
