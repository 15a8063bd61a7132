// Platform::IsConsole and ConsoleColumns: a file is no console; a pseudo-terminal is one, as wide as it
// was made.

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/Console.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#endif

using namespace BrisvelBoard;

namespace {

// Runs both console queries on real streams, expecting false and width 0 for a temporary file,
// true and the width set for a pseudo-terminal. Outside Windows, a helper class opens the master
// and slave ends, sets the window size on the slave, then wraps it in the stream the test queries.
// The master stays open until the helper is destroyed.
TEST(Console, AFileIsNone) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(Platform::IsConsole(file));
    EXPECT_EQ(Platform::ConsoleColumns(file), 0);
    std::fclose(file);
}

#ifndef _WIN32
// A pseudo-terminal's far end, as a stream, with the width it was given.
class PseudoTerminalStream {
public:
    explicit PseudoTerminalStream(unsigned short columns) {
        m_nMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
        // A failure at any step leaves the stream null, which the test's ASSERT_NE reports; the
        // destructor still closes a master that was opened.
        if (m_nMaster < 0 || ::grantpt(m_nMaster) != 0 || ::unlockpt(m_nMaster) != 0) {
            return;
        }
        int slave = ::open(::ptsname(m_nMaster), O_RDWR | O_NOCTTY);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        if (slave >= 0 && ::ioctl(slave, TIOCSWINSZ, &size) == 0) {
            m_pStream = ::fdopen(slave, "w");
        } else if (slave >= 0) {
            ::close(slave);
        }
    }
    ~PseudoTerminalStream() {
        // fclose also closes the slave descriptor, which the stream owns since fdopen, so only the
        // master needs its own close.
        if (m_pStream != nullptr) {
            std::fclose(m_pStream);
        }
        if (m_nMaster >= 0) {
            ::close(m_nMaster);
        }
    }
    FILE* Stream() const { return m_pStream; }

private:
    int m_nMaster = -1;
    FILE* m_pStream = nullptr;
};

TEST(Console, APseudoTerminalIsOneAsWideAsItWasMade) {
    for (unsigned short columns : {40, 123, 300}) {
        PseudoTerminalStream terminal(columns);
        ASSERT_NE(terminal.Stream(), nullptr);
        EXPECT_TRUE(Platform::IsConsole(terminal.Stream()));
        EXPECT_EQ(Platform::ConsoleColumns(terminal.Stream()), columns);
    }
}
#endif

}  // namespace
