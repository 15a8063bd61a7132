#include "logging/Log4.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <thread>
#include <vector>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "logging/Log4Flush.h"
#include "platform/CodePage.h"
#include "platform/LocalPort.h"
#include "platform/Mutex.h"
#include "platform/ProcessExit.h"

namespace {

constexpr size_t kRotateBytes = 10 * 1024 * 1024;
constexpr size_t kRotateFiles = 5;
// How long the flush at the library's end waits for the sink's lock.
constexpr std::chrono::milliseconds kEndFlushBound{200};

// The logger's one sink: the file's or the stream's (of the kind without a lock of its own) under a
// lock of the library's. The flush at the library's end waits for that lock only so long: on Windows
// the system has ended the process's other threads by then, wherever they were, and one that was
// writing a line keeps the lock for ever.
class GuardedSink final : public spdlog::sinks::sink {
public:
    explicit GuardedSink(std::unique_ptr<spdlog::sinks::sink> inner) : m_pInner(std::move(inner)) {}

    void log(const spdlog::details::log_msg& msg) override {
        BrisvelBoard::MutexLock lock(m_mutex);
        m_pInner->log(msg);
    }
    void flush() override {
        BrisvelBoard::MutexLock lock(m_mutex);
        m_pInner->flush();
    }
    void set_pattern(const std::string& pattern) override {
        BrisvelBoard::MutexLock lock(m_mutex);
        m_pInner->set_pattern(pattern);
    }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        BrisvelBoard::MutexLock lock(m_mutex);
        m_pInner->set_formatter(std::move(formatter));
    }

    // Flushes unless the lock stays taken for `bound` (then nothing is written). It asks for the lock
    // again every millisecond rather than waiting on it with a time-out: this runs once, at the exit,
    // and ThreadSanitizer does not see a lock taken by a timed wait.
    void FlushWithin(std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!m_mutex.TryLock()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        try {
            m_pInner->flush();
        } catch (...) {
            m_mutex.Unlock();
            throw;
        }
        m_mutex.Unlock();
    }

private:
    BrisvelBoard::Mutex m_mutex;
    const std::unique_ptr<spdlog::sinks::sink> m_pInner PT_GUARDED_BY(m_mutex);
};

// The level a LOG4_LEVEL text names; false for a text that names none.
bool LevelFromText(const std::string& text, Log4::Level& level) {
    std::string value(text);
    for (char& c : value) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (value == "trace") {
        level = Log4::LEVEL_TRACE;
    } else if (value == "debug") {
        level = Log4::LEVEL_DEBUG;
    } else if (value == "info") {
        level = Log4::LEVEL_INFO;
    } else if (value == "warn" || value == "warning") {
        level = Log4::LEVEL_WARN;
    } else if (value == "error") {
        level = Log4::LEVEL_ERROR;
    } else if (value == "off" || value == "none") {
        level = Log4::LEVEL_OFF;
    } else {
        return false;
    }
    return true;
}

// A setting the library cannot follow is said once, on standard error, whatever the log's destination.
void SaySetting(const std::string& text) {
    std::fprintf(stderr, "LogLibrary: %s\n", text.c_str());
    std::fflush(stderr);
}

// The level LOG4_LEVEL names; info when it is unset or empty, and when it names no level (said once).
Log4::Level LevelFromEnvironment() {
    const char* text = std::getenv("LOG4_LEVEL");
    Log4::Level level = Log4::LEVEL_INFO;
    if (text != nullptr && *text != '\0' && !LevelFromText(text, level)) {
        SaySetting(std::string("LOG4_LEVEL \"") + text +
                   "\" is not one of trace, debug, info, warn, error, off; logging at info");
        level = Log4::LEVEL_INFO;
    }
    return level;
}

// Why the log file cannot be opened for appending, as the C library tells it; `fallback` when it can be
// opened now.
std::string OpenFailure(const char* path, const std::string& fallback) {
    errno = 0;
    std::FILE* file = std::fopen(path, "ab");
    if (file != nullptr) {
        std::fclose(file);
        return fallback;
    }
    return errno != 0 ? std::string(std::strerror(errno)) : fallback;
}

spdlog::level::level_enum ToSpd(Log4::Level level) {
    switch (level) {
        case Log4::LEVEL_TRACE:
            return spdlog::level::trace;
        case Log4::LEVEL_DEBUG:
            return spdlog::level::debug;
        case Log4::LEVEL_INFO:
            return spdlog::level::info;
        case Log4::LEVEL_WARN:
            return spdlog::level::warn;
        case Log4::LEVEL_ERROR:
            return spdlog::level::err;
        default:
            return spdlog::level::off;
    }
}

// "void BrisvelBoard::Processor::Run(int)" -> "BrisvelBoard::Processor::Run".
std::string QualifiedName(const char* function) {
    if (function == nullptr) {
        return std::string();
    }
    std::string text(function);
    size_t paren = text.find('(');
    if (paren != std::string::npos) {
        text.erase(paren);
    }
    // The name starts after the last blank that is not inside template brackets.
    int depth = 0;
    // With "std::map<int, int> A::F" the blank after the comma is at depth 1 and is skipped, the
    // one after the bracket is at depth 0, so "A::F" remains.
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '<')
            ++depth;
        if (c == '>')
            --depth;
        if (c == ' ' && depth == 0)
            start = i + 1;
    }
    return text.substr(start);
}

std::string VFormat(const char* format, va_list args) {
    if (format == nullptr) {
        return std::string();
    }
    char stackBuffer[1024];
    // The first pass consumes its argument list, so it works on a copy and leaves args usable for
    // the second pass.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(stackBuffer, sizeof(stackBuffer), format, copy);
    va_end(copy);
    if (n < 0) {
        return std::string(format);
    }
    // A length of 1023 still fits with its terminator; from 1024 on, the text is formatted again
    // into a string of exactly n + 1 characters, whose terminator is then cut off.
    if (static_cast<size_t>(n) < sizeof(stackBuffer)) {
        return std::string(stackBuffer, static_cast<size_t>(n));
    }
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&out[0], out.size(), format, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Unlike vsnprintf, vswprintf reports a buffer that is too small only as a negative value, without
// the needed length, so the buffer doubles from 512 up to 1048576 characters at the twelfth
// attempt. The bound also ends the loop when the failure has another cause, such as a conversion
// error; the raw format is then returned.
std::string VFormatWide(const wchar_t* format, va_list args) {
    if (format == nullptr) {
        return std::string();
    }
    std::vector<wchar_t> buffer(512);
    for (int attempt = 0; attempt < 12; ++attempt) {
        va_list copy;
        va_copy(copy, args);
        int n = std::vswprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (n >= 0) {
            return BrisvelBoard::Platform::WideToUtf8(std::wstring(buffer.data(), static_cast<size_t>(n)));
        }
        buffer.resize(buffer.size() * 2);
    }
    return BrisvelBoard::Platform::WideToUtf8(format);
}

// A process that ended without a normal exit may have left its last line without its line end; the
// first line of the next one must not go onto it (a record starts only at the start of a line).
void EndTornLine(const char* path) {
    std::FILE* file = std::fopen(path, "rb+");
    if (file == nullptr) {
        return;
    }
    if (std::fseek(file, -1, SEEK_END) == 0 && std::fgetc(file) != '\n' &&
        std::fseek(file, 0, SEEK_END) == 0) {
        std::fputc('\n', file);
    }
    std::fclose(file);
}

// The flusher of the one logger. It ends among the process's exit handlers, while the process's threads
// still run: the system ends what is left at the exit wherever it is, and Windows (Wine too) does so
// before the library's statics go; a thread ended that way while it was still starting has taken a
// whole process down under Wine after its last line.
std::atomic<Log4Detail::FlushPolicy*> g_pFlushBeforeExit{nullptr};
// The sink of the one logger, for the flush at the library's end.
std::atomic<GuardedSink*> g_pSink{nullptr};

void EndFlushingBeforeExit() {
    if (Log4Detail::FlushPolicy* flush = g_pFlushBeforeExit.exchange(nullptr)) {
        try {
            flush->Stop();
        } catch (...) {
        }
    }
}

}  // namespace

struct Log4::Impl {
    std::atomic<int> level{LEVEL_INFO};
    std::shared_ptr<spdlog::logger> logger;
    std::unique_ptr<Log4Detail::FlushPolicy> flush;
    BrisvelBoard::Mutex observerMutex;
    std::atomic<bool> hasObserver{false};  // read without the lock, before it is taken
    Observer observer GUARDED_BY(observerMutex);
};

Log4::Log4() : m_pImpl(new Impl) {
    m_pImpl->level = LevelFromEnvironment();
    const char* file = std::getenv("LOG4_FILE");
    try {
        std::unique_ptr<spdlog::sinks::sink> sink;
        if (file != nullptr && *file != '\0') {
            EndTornLine(file);
            try {
                sink =
                    std::make_unique<spdlog::sinks::rotating_file_sink_st>(file, kRotateBytes, kRotateFiles);
            } catch (const spdlog::spdlog_ex& e) {
                SaySetting(std::string("LOG4_FILE \"") + file + "\" cannot be opened: " +
                           OpenFailure(file, e.what()) + "; logging to standard error");
            }
        }
        if (!sink) {
            sink = std::make_unique<spdlog::sinks::stderr_sink_st>();
        }
        auto guarded = std::make_shared<GuardedSink>(std::move(sink));
        m_pImpl->logger = std::make_shared<spdlog::logger>("Log4", guarded);
        m_pImpl->logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%L] [%t] %v");
        m_pImpl->logger->set_level(spdlog::level::trace);
        m_pImpl->flush = std::make_unique<Log4Detail::FlushPolicy>(m_pImpl->logger);
        g_pSink.store(guarded.get());
        g_pFlushBeforeExit.store(m_pImpl->flush.get());
        BrisvelBoard::Platform::AtProcessExit(&EndFlushingBeforeExit);
    } catch (...) {
        g_pSink.store(nullptr);
        g_pFlushBeforeExit.store(nullptr);
        m_pImpl->flush.reset();
        m_pImpl->logger.reset();
    }
}

Log4::~Log4() {
    delete m_pImpl;
}

namespace {

// The logger is never destroyed (threads of the host may still log while the process exits); what
// it holds in its buffer is written out when the process ends normally: once the flusher has ended
// (EndFlushingBeforeExit) and again here, for the lines written after that, unless a thread the
// system ended while it wrote keeps the sink's lock.
struct FlushAtExit {
    ~FlushAtExit() {
        if (GuardedSink* sink = g_pSink.load()) {
            try {
                sink->FlushWithin(kEndFlushBound);
            } catch (...) {
            }
        }
    }
} g_flushAtExit;

}  // namespace

Log4* Log4::Instance() {
    static Log4* s_instance = [] {
        try {
            return new Log4();
        } catch (...) {
            return static_cast<Log4*>(nullptr);
        }
    }();
    return s_instance;
}

void Log4::Flush() {
    try {
        if (m_pImpl->logger) {
            m_pImpl->logger->flush();
        }
    } catch (...) {
    }
}

bool Log4::IsTraceEnabled() const {
    return m_pImpl->level.load(std::memory_order_relaxed) <= LEVEL_TRACE;
}
bool Log4::IsDebugEnabled() const {
    return m_pImpl->level.load(std::memory_order_relaxed) <= LEVEL_DEBUG;
}
bool Log4::IsInfoEnabled() const {
    return m_pImpl->level.load(std::memory_order_relaxed) <= LEVEL_INFO;
}
bool Log4::IsWarnEnabled() const {
    return m_pImpl->level.load(std::memory_order_relaxed) <= LEVEL_WARN;
}
bool Log4::IsErrorEnabled() const {
    return m_pImpl->level.load(std::memory_order_relaxed) <= LEVEL_ERROR;
}

void Log4::SetLevel(Level level) {
    m_pImpl->level.store(level);
}
Log4::Level Log4::GetLevel() const {
    return static_cast<Level>(m_pImpl->level.load());
}

void Log4::SetObserver(Observer observer) {
    BrisvelBoard::MutexLock lock(m_pImpl->observerMutex);
    m_pImpl->observer = std::move(observer);
    m_pImpl->hasObserver = static_cast<bool>(m_pImpl->observer);
}

void Log4::WriteFormatted(Level level, const char* file, const char* function, int line,
                          const std::string& text) {
    if (level < static_cast<Level>(m_pImpl->level.load(std::memory_order_relaxed))) {
        return;
    }
    try {
        if (m_pImpl->logger) {
            m_pImpl->logger->log(ToSpd(level), "[{}:{}:{}] {}", file ? file : "", QualifiedName(function),
                                 line, text);
        }
        if (m_pImpl->hasObserver.load(std::memory_order_acquire)) {
            BrisvelBoard::MutexLock lock(m_pImpl->observerMutex);
            if (m_pImpl->observer) {
                m_pImpl->observer(level, text);
            }
        }
    } catch (...) {
        // Logging never takes its caller down.
    }
}

#define LOG4_WRITE_VARIADIC(LEVEL, FORMATTER) \
    va_list args;                             \
    va_start(args, format);                   \
    std::string text;                         \
    try {                                     \
        text = FORMATTER(format, args);       \
    } catch (...) {                           \
    }                                         \
    va_end(args);                             \
    WriteFormatted(LEVEL, file, function, line, text);

void Log4::WriteDebugLog(const char* file, const char* function, int line, const char* format, ...) {
    LOG4_WRITE_VARIADIC(LEVEL_DEBUG, VFormat)
}
void Log4::WriteInfoLog(const char* file, const char* function, int line, const char* format, ...) {
    LOG4_WRITE_VARIADIC(LEVEL_INFO, VFormat)
}
void Log4::WriteWarnLog(const char* file, const char* function, int line, const char* format, ...) {
    LOG4_WRITE_VARIADIC(LEVEL_WARN, VFormat)
}
void Log4::WriteErrorLog(const char* file, const char* function, int line, const char* format, ...) {
    LOG4_WRITE_VARIADIC(LEVEL_ERROR, VFormat)
}
void Log4::WriteInfoLog(const char* file, const char* function, int line, const wchar_t* format, ...) {
    LOG4_WRITE_VARIADIC(LEVEL_INFO, VFormatWide)
}
void Log4::WriteErrorLog(const char* file, const char* function, int line, const wchar_t* format,
                         ...){LOG4_WRITE_VARIADIC(LEVEL_ERROR, VFormatWide)}

// The caller keeps the result for as long as the traced scope lasts, and gets null when tracing is
// off. The leaving line passes the level check again, so it is dropped if the level was raised
// meanwhile.
std::shared_ptr<ClosedCover> Log4::TraceBegin(const char* file, const char* function, int line) {
    if (!IsTraceEnabled()) {
        return nullptr;
    }
    try {
        WriteFormatted(LEVEL_TRACE, file, function, line, "Enter");
        return std::make_shared<ClosedCover>(file, function, line);
    } catch (...) {
        return nullptr;
    }
}

// Returns 0 when the search for a port throws.
int Log4::AssignPort() {
    try {
        return BrisvelBoard::Platform::FindFreeLocalPort();
    } catch (...) {
        return 0;
    }
}

ClosedCover::ClosedCover(const char* file, const char* function, int line)
    : m_strFile(file ? file : ""), m_strFunction(function ? function : ""), m_nLine(line) {}

// The catch is needed because an exception leaving a destructor would terminate the process.
ClosedCover::~ClosedCover() {
    try {
        Log4* log = Log4::Instance();
        if (log != nullptr) {
            log->WriteFormatted(Log4::LEVEL_TRACE, m_strFile.c_str(), m_strFunction.c_str(), m_nLine,
                                "Leave: " + m_strEndMsg);
        }
    } catch (...) {
    }
}

// The last call wins; if formatting throws, the earlier message stays.
void ClosedCover::SetTraceEndMsg(const char* format, ...) {
    va_list args;
    va_start(args, format);
    try {
        m_strEndMsg = VFormat(format, args);
    } catch (...) {
    }
    va_end(args);
}

// Replaces the position given at entry, so the leaving line can name the place where the scope was
// left.
void ClosedCover::SetTraceEndPos(const char* file, const char* function, int line) {
    try {
        m_strFile = file ? file : "";
        m_strFunction = function ? function : "";
        m_nLine = line;
    } catch (...) {
    }
}
