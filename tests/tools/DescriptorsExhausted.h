#pragma once

// The process's descriptors taken away for a test of what a program does at its descriptor limit
// (POSIX by nature).

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace BrisvelBoard {
namespace Tools {

// The process's descriptors, all taken for as long as it lives (the soft limit lowered to what is open
// plus a few, and those few taken), then given back with the limit.
class DescriptorsExhausted {
public:
    DescriptorsExhausted() {
        getrlimit(RLIMIT_NOFILE, &m_previous);
        rlimit lowered = m_previous;
        lowered.rlim_cur = std::min<rlim_t>(m_previous.rlim_cur, 4096);
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (;;) {
            int fd = dup(0);
            if (fd < 0) {
                break;
            }
            m_fds.push_back(fd);
        }
    }
    ~DescriptorsExhausted() { Release(); }
    void Release() {
        for (int fd : m_fds) {
            close(fd);
        }
        m_fds.clear();
        setrlimit(RLIMIT_NOFILE, &m_previous);
    }
    bool Exhausted() const { return !m_fds.empty(); }

private:
    rlimit m_previous{};
    std::vector<int> m_fds;
};

}  // namespace Tools
}  // namespace BrisvelBoard
