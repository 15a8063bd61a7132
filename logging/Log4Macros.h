#pragma once

// How the system's modules call LogLibrary: the instance is fetched anew at every call site and each
// level is tested before anything is formatted.

#include "logging/Log4.h"

namespace Log4Detail {
constexpr const char* BaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') {
            base = p + 1;
        }
    }
    return base;
}
}  // namespace Log4Detail

#define LOG4_MODULE_FILE (::Log4Detail::BaseName(__FILE__))

#define LOG4_WRITE(Level, ...)                                                                               \
    do {                                                                                                     \
        ::Log4* log4_instance_ = ::Log4::Instance();                                                         \
        if (log4_instance_ != nullptr && log4_instance_->Is##Level##Enabled()) {                             \
            log4_instance_->Write##Level##Log(LOG4_MODULE_FILE, __PRETTY_FUNCTION__, __LINE__, __VA_ARGS__); \
        }                                                                                                    \
    } while (0)

#define LOG_DEBUG(...) LOG4_WRITE(Debug, __VA_ARGS__)
#define LOG_INFO(...) LOG4_WRITE(Info, __VA_ARGS__)
#define LOG_WARN(...) LOG4_WRITE(Warn, __VA_ARGS__)
#define LOG_ERROR(...) LOG4_WRITE(Error, __VA_ARGS__)

// A trace scope for the enclosing operation: opened where declared, its end text set by
// LOG_TRACE_END, closed when the scope object goes.
class Log4TraceScope {
public:
    Log4TraceScope(const char* file, const char* function, int line) : m_file(file), m_function(function) {
        ::Log4* log = ::Log4::Instance();
        if (log != nullptr && log->IsTraceEnabled()) {
            m_cover = log->TraceBegin(file, function, line);
        }
    }
    template <typename... Args>
    void End(int line, const char* format, Args... args) {
        if (m_cover) {
            if constexpr (sizeof...(Args) == 0) {
                m_cover->SetTraceEndMsg("%s", format);
            } else {
                m_cover->SetTraceEndMsg(format, args...);
            }
            m_cover->SetTraceEndPos(m_file, m_function, line);
        }
    }

private:
    const char* m_file;
    const char* m_function;
    std::shared_ptr<ClosedCover> m_cover;
};

#define LOG_TRACE_SCOPE() Log4TraceScope log4_trace_(LOG4_MODULE_FILE, __PRETTY_FUNCTION__, __LINE__)
#define LOG_TRACE_END(...) log4_trace_.End(__LINE__, __VA_ARGS__)
