#pragma once

// The interface of LogLibrary, the logging library of the suite.
//
// Configuration comes from the environment, read once when the library is first used:
//   LOG4_LEVEL  trace | debug | info | warn | error | off   (default info)
//   LOG4_FILE   path of a size-rotated log file              (default: standard error)
// A level it does not know, or a file it cannot open, is said in one line on standard error, and the
// default is taken.
// Lines reach the file at least once a second, at once for warn and error, and at a normal exit.
// Every operation is safe from any thread and never throws.

#include <functional>
#include <memory>
#include <string>

#if defined(_WIN32)
#if defined(LOG4_BUILDING_LIBRARY)
#define LOG4_API __declspec(dllexport)
#else
#define LOG4_API __declspec(dllimport)
#endif
#else
#define LOG4_API __attribute__((visibility("default")))
#endif

#if defined(__GNUC__)
#define LOG4_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define LOG4_PRINTF(fmt, args)
#endif

// One open trace scope. The traced operation sets its end text and position once when it returns;
// releasing the last reference writes the end line.
class LOG4_API ClosedCover {
public:
    ClosedCover(const char* file, const char* function, int line);
    virtual ~ClosedCover();
    ClosedCover(const ClosedCover&) = delete;
    ClosedCover& operator=(const ClosedCover&) = delete;

    virtual void SetTraceEndMsg(const char* format, ...) LOG4_PRINTF(2, 3);
    virtual void SetTraceEndPos(const char* file, const char* function, int line);

private:
    std::string m_strFile;
    std::string m_strFunction;
    int m_nLine;
    std::string m_strEndMsg;
};

class LOG4_API Log4 {
public:
    enum Level { LEVEL_TRACE = 0, LEVEL_DEBUG, LEVEL_INFO, LEVEL_WARN, LEVEL_ERROR, LEVEL_OFF };

    // The logger; null only if it could not be set up (then nothing is logged).
    static Log4* Instance();

    bool IsTraceEnabled() const;
    bool IsDebugEnabled() const;
    bool IsInfoEnabled() const;
    bool IsWarnEnabled() const;
    bool IsErrorEnabled() const;

    // One log line each; `file` is the calling module's file name, `function` the calling operation.
    void WriteDebugLog(const char* file, const char* function, int line, const char* format, ...)
        LOG4_PRINTF(5, 6);
    void WriteInfoLog(const char* file, const char* function, int line, const char* format, ...)
        LOG4_PRINTF(5, 6);
    void WriteWarnLog(const char* file, const char* function, int line, const char* format, ...)
        LOG4_PRINTF(5, 6);
    void WriteErrorLog(const char* file, const char* function, int line, const char* format, ...)
        LOG4_PRINTF(5, 6);
    void WriteInfoLog(const char* file, const char* function, int line, const wchar_t* format, ...);
    void WriteErrorLog(const char* file, const char* function, int line, const wchar_t* format, ...);

    // Opens a trace scope (writes its start line at trace level); may return an empty reference.
    std::shared_ptr<ClosedCover> TraceBegin(const char* file, const char* function, int line);

    // A free local TCP port number for a client channel to bind before it connects; 0 if none.
    int AssignPort();

    // Writes what is buffered to the file now. The library does so by itself at least once a second,
    // at every warn or error line and when the process ends normally.
    void Flush();

    // Changes the level at run time (the environment gives the initial one).
    void SetLevel(Level level);
    Level GetLevel() const;

    // Observer of every line written, with its level and its message text (without the prefix of time,
    // thread and position). For tests and tools; an empty function removes it.
    using Observer = std::function<void(Level level, const std::string& text)>;
    void SetObserver(Observer observer);

    // Writes a line that was formatted already (used by the trace scopes and the wide forms).
    void WriteFormatted(Level level, const char* file, const char* function, int line,
                        const std::string& text);

private:
    Log4();
    ~Log4();
    struct Impl;
    Impl* m_pImpl;
};
