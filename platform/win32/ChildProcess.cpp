/*
 * Starts a child process on Windows with redirected standard streams, reads its output, and waits
 * for it or ends it. Start builds the pipes, command line and environment, creates the child
 * suspended, puts it in a job object and only then lets it run. Poll, Wait, Signal and Kill all go
 * through State::Collect, which records the exit status once. State owns the handles, and each
 * Start replaces it.
 */
#include "platform/ChildProcess.h"

#include <cwctype>

#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/win32/WindowsHeaders.h"

namespace BrisvelBoard {
namespace Platform {

using Win32::KernelHandle;

namespace {

constexpr DWORD KILLED_EXIT_CODE = 128 + 9;  // as a shell tells a process ended by SIGKILL

std::string LastErrorText() {
    // Taken first, because the calls below may overwrite the thread's last error.
    DWORD code = GetLastError();
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
    if (text != nullptr) {
        LocalFree(text);
    }
    // System messages end in a line break. Code 5 becomes, on an English system, "Access is
    // denied. (5)"; a code without a text becomes "error (N)".
    while (!wide.empty() && std::iswspace(wide.back())) {
        wide.pop_back();
    }
    return (wide.empty() ? std::string("error") : WideToAnsi(wide)) + " (" + std::to_string(code) + ")";
}

// One argument as the C runtime's command-line parser reads it back.
void AppendArgument(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) {
        line += L' ';
    }
    // Backslashes are special to the parser only before a quote, so an argument without blanks or
    // quotes goes in unchanged. An empty one must be quoted or it would vanish.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote each backslash is doubled and one more escapes the quote: one backslash
        // and a quote become three backslashes and a quote. Before any other character they stay
        // as they are.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // Trailing backslashes meet the closing quote, so they are doubled; otherwise the last would
    // escape it and the argument would run on into the next.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// This process's environment with `overrides` ("NAME=value") put over it, as CreateProcessW's block.
std::wstring Environment(const std::vector<std::string>& overrides) {
    std::vector<std::wstring> wideOverrides;
    for (const std::string& entry : overrides) {
        wideOverrides.push_back(AnsiToWide(entry));
    }
    std::wstring block;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* e = strings; e != nullptr && *e != L'\0'; e += wcslen(e) + 1) {
        std::wstring entry(e);
        // Names such as "=C:" (a drive's current folder) start with '='.
        size_t equals = entry.find(L'=', 1);
        // The '=' is part of the comparison, so an override "PATH=x" replaces "Path=..." (case is
        // ignored) but not "PATHEXT=...".
        size_t length = equals != std::wstring::npos ? equals + 1 : entry.size();
        bool bReplaced = false;
        for (const std::wstring& o : wideOverrides) {
            bReplaced = bReplaced || _wcsnicmp(o.c_str(), entry.c_str(), length) == 0;
        }
        if (!bReplaced) {
            block += entry;
            block += L'\0';
        }
    }
    if (strings != nullptr) {
        FreeEnvironmentStringsW(strings);
    }
    for (const std::wstring& o : wideOverrides) {
        block += o;
        block += L'\0';
    }
    // The block is a run of terminated strings; this extra terminator marks its end.
    block += L'\0';
    return block;
}

// A handle the child inherits: the null device or `path` opened for writing (made empty).
HANDLE OpenForChild(const std::string& path, bool bRead) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (path.empty()) {
        return CreateFileW(L"NUL", bRead ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr);
    }
    return CreateFileW(AnsiToWide(path).c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A pipe whose `childEnd` the child inherits and whose other end stays with this process alone.
bool MakePipe(KernelHandle& read, KernelHandle& write, bool bChildReads) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE hRead = nullptr;
    HANDLE hWrite = nullptr;
    if (!CreatePipe(&hRead, &hWrite, &inherit, 0)) {
        return false;
    }
    read.Reset(hRead);
    write.Reset(hWrite);
    // Both ends are created inheritable, so the kept one has to lose the flag. If the child
    // inherited the write end of its own input, it would never see end of file there.
    return SetHandleInformation(bChildReads ? hWrite : hRead, HANDLE_FLAG_INHERIT, 0) != 0;
}

}  // namespace

struct ChildProcess::State {
    KernelHandle process;
    KernelHandle job;
    KernelHandle input;
    KernelHandle output;
    DWORD nId = 0;
    bool bEnded = false;
    std::string strStatus;
    int nExitCode = -1;

    // Returns true when there is nothing left to wait for: no process was started, or its end is
    // already recorded. False means that it still runs after the timeout. The first call that sees
    // the end fills in the status, and later calls leave it alone.
    bool Collect(DWORD timeoutMs) {
        if (!process.IsValid() || bEnded) {
            return true;
        }
        DWORD rc = WaitForSingleObject(process.Get(), timeoutMs);
        if (rc == WAIT_TIMEOUT) {
            return false;
        }
        bEnded = true;
        DWORD code = 0;
        if (rc != WAIT_OBJECT_0 || !GetExitCodeProcess(process.Get(), &code)) {
            strStatus = "lost: " + LastErrorText();
            nExitCode = -1;
        } else {
            strStatus = "exit code " + std::to_string(code);
            // Large codes turn negative here but not in the text: 0xC0000005 is "exit code
            // 3221225477" in strStatus and -1073741819 in nExitCode.
            nExitCode = static_cast<int>(code);
        }
        return true;
    }
};

ChildProcess::ChildProcess() : m_pState(new State) {}

ChildProcess::~ChildProcess() {
    Kill();
}

bool ChildProcess::Start(const Options& options, std::string& error) {
    // A previous child is ended and its status and pipes are dropped, even if this start then
    // fails.
    Kill();
    m_pState = std::make_unique<State>();
    State& s = *m_pState;
    if (options.args.empty()) {
        error = "no program to start";
        return false;
    }
    const std::string cannot = "cannot start " + options.args[0] + ": ";
    // The child's ends are locals, so every return closes this process's copies. After a
    // successful start that matters for Read: the output pipe breaks only once no write end is
    // open, and a copy kept here would hold it open.
    KernelHandle childInput;
    KernelHandle childOutput;
    KernelHandle childError;
    if (options.bPipeInput ? !MakePipe(childInput, s.input, true)
                           : !(childInput.Reset(OpenForChild("", true)), childInput.IsValid())) {
        error = cannot + "standard input: " + LastErrorText();
        return false;
    }
    if (options.bPipeOutput
            ? !MakePipe(s.output, childOutput, false)
            : !(childOutput.Reset(OpenForChild(options.strOutputFile, false)), childOutput.IsValid())) {
        error = cannot + "standard output: " + LastErrorText();
        return false;
    }
    HANDLE hError = nullptr;
    if (options.bInheritError || options.bErrorToOutput) {
        // bInheritError wins when both flags are set. The source is duplicated to get an
        // inheritable handle; if there is no source or the copy fails, the child starts without a
        // standard error.
        HANDLE source = options.bInheritError ? GetStdHandle(STD_ERROR_HANDLE) : childOutput.Get();
        if (source != nullptr && source != INVALID_HANDLE_VALUE &&
            DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &hError, 0, TRUE,
                            DUPLICATE_SAME_ACCESS)) {
            childError.Reset(hError);
        }
    } else {
        childError.Reset(OpenForChild(options.strErrorFile, false));
        if (!childError.IsValid()) {
            error = cannot + "standard error: " + LastErrorText();
            return false;
        }
    }

    std::wstring commandLine;
    for (const std::string& arg : options.args) {
        AppendArgument(commandLine, AnsiToWide(arg));
    }
    std::wstring environment = Environment(options.env);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput.Get();
    startup.hStdOutput = childOutput.Get();
    startup.hStdError = childError.IsValid() ? childError.Get() : nullptr;
    PROCESS_INFORMATION info{};
    // The program is named explicitly, so the search path is not consulted. CreateProcessW may
    // write to the command line, hence the mutable buffer. The new process group carries the
    // child's id, which is what Signal addresses with Ctrl+Break.
    if (!CreateProcessW(AnsiToWide(options.args[0]).c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT,
                        &environment[0], nullptr, &startup, &info)) {
        error = cannot + LastErrorText();
        // Without a child the kept pipe ends are of no use; once closed, Read answers -1.
        s.input.Reset();
        s.output.Reset();
        return false;
    }
    s.process.Reset(info.hProcess);
    KernelHandle thread(info.hThread);
    s.nId = info.dwProcessId;
    // Every process of the job ends when its last handle closes: this object's, or this process's end.
    s.job.Reset(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!s.job.IsValid() ||
        !SetInformationJobObject(s.job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits)) ||
        !AssignProcessToJobObject(s.job.Get(), s.process.Get())) {
        // A parent in a job of its own that forbids nesting: the child runs, ended alone.
        s.job.Reset();
    }
    // Only now may the child run: any process it starts from here on is born into the job and ends
    // with it.
    ResumeThread(thread.Get());
    return true;
}

bool ChildProcess::IsStarted() const {
    return m_pState->process.IsValid();
}

int ChildProcess::Id() const {
    return m_pState->process.IsValid() ? static_cast<int>(m_pState->nId) : -1;
}

// Returns the number of bytes read, 0 when nothing came within the timeout, or -1 when there is no
// output pipe or it has broken. A timeout of 0 still looks once.
int ChildProcess::Read(char* buffer, size_t size, unsigned timeoutMs) {
    State& s = *m_pState;
    if (!s.output.IsValid()) {
        return -1;
    }
    // An anonymous pipe has no overlapped reads: what waits is asked for, a few milliseconds apart.
    const uint64_t deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(s.output.Get(), nullptr, 0, nullptr, &available, nullptr)) {
            s.output.Reset();
            return -1;
        }
        if (available > 0) {
            DWORD n = 0;
            // Asking for no more than is already there keeps ReadFile from blocking past the
            // deadline.
            DWORD wanted = static_cast<DWORD>(size < available ? size : available);
            if (!ReadFile(s.output.Get(), buffer, wanted, &n, nullptr) || n == 0) {
                s.output.Reset();
                return -1;
            }
            return static_cast<int>(n);
        }
        if (GetTickCount64() >= deadline) {
            return 0;
        }
        ::Sleep(5);
    }
}

void ChildProcess::CloseInput() {
    // Closes the only write end this process holds, which the child sees as end of file on its
    // input.
    m_pState->input.Reset();
}

void ChildProcess::CloseOutput() {
    m_pState->output.Reset();
}

bool ChildProcess::Poll() {
    return m_pState->Collect(0);
}

bool ChildProcess::Wait(unsigned timeoutMs) {
    return m_pState->Collect(timeoutMs);
}

bool ChildProcess::Signal(int signal) {
    State& s = *m_pState;
    // A child that has already ended gets no signal, and its status is recorded on the way.
    if (!s.process.IsValid() || s.Collect(0)) {
        return false;
    }
    if (signal == 2) {  // SIGINT
        // A child waiting in WaitStopSignal has its stop event; any other console program gets Ctrl+Break.
        KernelHandle stop(OpenEventW(EVENT_MODIFY_STATE, FALSE, Win32::StopEventName(s.nId).c_str()));
        if (stop.IsValid()) {
            return SetEvent(stop.Get()) != 0;
        }
        return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, s.nId) != 0;
    }
    // Any other signal ends the child at once, with the exit code a shell would show: 15 gives
    // 143. With a job, the child's own descendants end too.
    UINT code = static_cast<UINT>(128 + signal);
    return s.job.IsValid() ? TerminateJobObject(s.job.Get(), code) != 0
                           : TerminateProcess(s.process.Get(), code) != 0;
}

int ChildProcess::StopRequestSignal() {
    return 2;  // SIGINT: Ctrl+Break for the child's process group
}

// Ends a running child and waits until it is gone, so its status is recorded on return. If the
// child had already ended, descendants still in the job are left until the job handle closes with
// the State.
void ChildProcess::Kill() {
    State& s = *m_pState;
    if (s.process.IsValid() && !s.Collect(0)) {
        if (s.job.IsValid()) {
            TerminateJobObject(s.job.Get(), KILLED_EXIT_CODE);
        } else {
            TerminateProcess(s.process.Get(), KILLED_EXIT_CODE);
        }
        s.Collect(INFINITE);
    }
}

const std::string& ChildProcess::Status() const {
    return m_pState->strStatus;
}

int ChildProcess::ExitCode() const {
    // Stays -1 until the end is recorded, and also when the status was lost; Status tells these
    // apart, being empty in the first case.
    return m_pState->nExitCode;
}

// Nothing to do here: the system closes this process's job handles when it ends, and the
// kill-on-close limit then ends the children held in those jobs.
void ChildProcess::EndChildrenWithThisProcess() {}

}  // namespace Platform
}  // namespace BrisvelBoard
