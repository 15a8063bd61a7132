/*
 * Listens on a loopback port, has a host started that connects back to it, and floods that host
 * with events while sampling its resident memory. A writer thread sends the events; the calling
 * thread first reads nothing for nSilentMs, then reads the responses and checks their order. The
 * two threads share the socket and two atomics, the count of events written and the write failure.
 * Once the writer runs, every return goes through finish, which shuts the connection down before
 * it joins the thread.
 */
#include "bench/HostFlood.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "bench/ProcessStats.h"
#include "runtime/Package.h"
#include "tools/bus/BusPeer.h"
#include "tools/bus/FrameReader.h"
#include "tools/bus/TcpSocket.h"

namespace BrisvelBench {

namespace {

namespace Tools = BrisvelBoard::Tools;
using Clock = std::chrono::steady_clock;

// Has to agree with the %07zu in FloodSequence and the zeros of the marker's sequence; seven
// digits number events up to 9999999.
constexpr size_t FLOOD_SEQUENCE_DIGITS = 7;
// Frames are gathered up to this size, so that small events don't cost a system call each.
constexpr size_t FLOOD_WRITE_CHUNK = 256 * 1024;
constexpr int FLOOD_CONNECT_WAIT_MS = 10000;
constexpr int FLOOD_STALL_MS = 60000;  // neither a response nor room to write for this long ends the row
// Also the receive timeout of the connection: a quiet socket still lets the read loop come round
// to its memory and stall checks.
constexpr int FLOOD_SAMPLE_MS = 50;

// Frames of one event template, each with its own sequence ("SEQF" and seven digits, so that every
// frame has the same length).
class EventFrames {
public:
    EventFrames(const FloodOptions& options, bool bWantResponse, const std::string& sequence) {
        BrisvelBoard::Parameter body;
        body.Set("Action", options.strAction);
        BrisvelBoard::Parameter fields;
        fields.Set("Bench", 1);
        body.Set("Parameter", fields);
        BrisvelBoard::Package event =
            Tools::BusPeer::MakeRequest(options.strSender, options.strReceiver, "Event", body, bWantResponse);
        event.Set("Sequence", sequence);
        m_strFrame = event.ToPacket();
        // The frame is built once and only its digits are patched later. An 11-character sequence
        // found at offset 40 has its digits at 40 + 11 - 7 = 44.
        m_nDigits = m_strFrame.find(sequence) + sequence.size() - FLOOD_SEQUENCE_DIGITS;
    }
    void Append(std::string& out, size_t number) const {
        // Taken before the frame is added, since the offset counts from where this frame starts in
        // the batch.
        size_t at = out.size() + m_nDigits;
        out += m_strFrame;
        // Fills the digits from the last to the first: 42 writes '2', then '4', then five zeros,
        // so nothing of the template's number remains.
        for (size_t i = FLOOD_SEQUENCE_DIGITS; i-- > 0; number /= 10) {
            out[at + i] = static_cast<char>('0' + number % 10);
        }
    }

private:
    std::string m_strFrame;
    size_t m_nDigits = 0;  // offset of the sequence's digits in the frame
};

// Gives the same text that Append patches into a frame, SEQF0000042 for 42, so a response can be
// compared with the event it answers.
std::string FloodSequence(size_t number) {
    char text[16];
    std::snprintf(text, sizeof(text), "SEQF%07zu", number);
    return text;
}

void SetReceiveTimeout(int fd, int milliseconds) {
    timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

}  // namespace

FloodResult FloodHost(const FloodOptions& options, const HostStarter& startHost) {
    FloodResult result;
    // Port 0 lets the kernel pick a free port, so the address is handed to the host only after
    // ListenTcp has run.
    Tools::TcpAddress address{"127.0.0.1", 0};
    Tools::FileDescriptor listener = Tools::ListenTcp(address, result.strError);
    if (!listener.IsValid()) {
        return result;
    }
    Tools::HostProcess host;
    pid_t pid = -1;
    if (!startHost(address.ToString(), host, pid, result.strError)) {
        return result;
    }
    std::string status;
    // For failures between the host's start and the writer's; it has no thread to join.
    auto fail = [&](const std::string& why) {
        result.strError = why;
        host.Stop(10000, status);
        host.Remove();
        return result;
    };

    pollfd ready{listener.Get(), POLLIN, 0};
    // A bare accept would wait forever for a host that never connects.
    if (::poll(&ready, 1, FLOOD_CONNECT_WAIT_MS) != 1) {
        return fail("the plug-in did not connect");
    }
    Tools::FileDescriptor conn(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn.IsValid()) {
        return fail("accept: " + Tools::LastSocketError());
    }
    int on = 1;
    setsockopt(conn.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    SetReceiveTimeout(conn.Get(), FLOOD_SAMPLE_MS);

    // The registration comes first.
    Tools::FrameReader reader;
    std::string payload;
    char buffer[64 * 1024];
    auto readSome = [&]() -> bool {  // false when the connection is gone
        ssize_t n = ::recv(conn.Get(), buffer, sizeof(buffer), 0);
        if (n > 0) {
            reader.Append(buffer, static_cast<size_t>(n));
            return true;
        }
        // A timeout or a signal counts as still connected, so callers must keep their own
        // deadline; a return of 0 from recv means the peer has closed.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    };
    Clock::time_point waitUntil = Clock::now() + std::chrono::milliseconds(FLOOD_CONNECT_WAIT_MS);
    while (!reader.Next(payload)) {
        if (!readSome() || Clock::now() > waitUntil) {
            return fail("no registration from the plug-in");
        }
    }
    // Read after the registration and before the first event, as the baseline for the peak.
    result.nStartKb = ResidentKb(pid);

    // The flood, on a thread of its own: it blocks whenever the host stops reading.
    const EventFrames events(options, options.bWantResponse, FloodSequence(0));
    // Always asks for a response: events sent without that wish leave no other sign that the host
    // has worked through them.
    const EventFrames marker(options, true, "SEQM0000000");
    std::atomic<bool> bWriteFailed{false};
    std::atomic<size_t> nWritten{0};  // events handed to the socket: the host reads on
    Clock::time_point start = Clock::now();
    std::thread writer([&]() {
        std::string out;
        out.reserve(FLOOD_WRITE_CHUNK + 4096);
        for (size_t i = 0; i < options.nEvents; ++i) {
            events.Append(out, i);
            // The last event flushes a partly filled batch, so the buffer is empty when the marker
            // is added.
            if (out.size() >= FLOOD_WRITE_CHUNK || i + 1 == options.nEvents) {
                if (!Tools::SendAll(conn.Get(), out.data(), out.size())) {
                    bWriteFailed = true;
                    return;
                }
                out.clear();
                // Set only after the whole batch is sent, so the count moves in steps of a batch,
                // not of an event.
                nWritten = i + 1;
            }
        }
        if (!options.bWantResponse) {
            marker.Append(out, 0);
            bWriteFailed = !Tools::SendAll(conn.Get(), out.data(), out.size());
        }
    });
    auto overLimit = [&]() {
        // A limit of 0 switches the check off.
        if (options.nRssLimitKb != 0 && ResidentKb(pid) > options.nRssLimitKb) {
            result.bStopped = true;
            return true;
        }
        return false;
    };
    const std::string stopped =
        "stopped: the host passed " + std::to_string(options.nRssLimitKb / 1024) + " MB of resident memory";
    auto finish = [&](const std::string& why) {
        // The peak has to be read while the process still exists, before Stop.
        result.nPeakKb = PeakResidentKb(pid);
        result.dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        result.strError = why;
        result.bOk = why.empty();
        conn.Shutdown();  // a writer blocked in a send returns
        // The writer uses this function's locals by reference, and destroying a std::thread that
        // is still joinable ends the program.
        writer.join();
        host.Stop(10000, status);
        host.Remove();
        return result;
    };

    // Silence: nothing is read, the memory is watched.
    while (Clock::now() - start < std::chrono::milliseconds(options.nSilentMs)) {
        if (overLimit()) {
            return finish(stopped);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(FLOOD_SAMPLE_MS));
    }

    // Then everything: the responses in order (or the one response to the marker).
    const size_t expected = options.bWantResponse ? options.nEvents : 1;
    // The stall clock starts after the silence, so a long nSilentMs doesn't count as a stall.
    Clock::time_point lastProgress = Clock::now();
    Clock::time_point lastSample = lastProgress;
    size_t lastWritten = nWritten;
    while (result.nAnswered < expected) {
        if (Clock::now() - lastSample > std::chrono::milliseconds(FLOOD_SAMPLE_MS)) {
            lastSample = Clock::now();
            if (overLimit()) {
                return finish(stopped);
            }
            if (nWritten != lastWritten) {  // ignored events are answered by nothing but their reading
                lastWritten = nWritten;
                lastProgress = lastSample;
            }
        }
        if (Clock::now() - lastProgress > std::chrono::milliseconds(FLOOD_STALL_MS)) {
            return finish("no progress for " + std::to_string(FLOOD_STALL_MS / 1000) + " s after " +
                          std::to_string(result.nAnswered) + " of " + std::to_string(expected) +
                          (bWriteFailed ? " (the flood could not be written)" : ""));
        }
        // Frames already buffered are used up before the socket is read again; after a mere
        // timeout the loop goes back to the checks above.
        if (!reader.Next(payload)) {
            if (!readSome()) {
                return finish("the plug-in closed the connection after " + std::to_string(result.nAnswered) +
                              " responses");
            }
            continue;
        }
        BrisvelBoard::Package response;
        response.Parse(payload);
        if (response.GetMsgType() != "Response") {
            continue;  // the plug-in's own requests are not the flood's
        }
        // The count of answers is also the next number due: after three answers only SEQF0000003
        // is accepted, so a lost, repeated or swapped response ends the run.
        std::string want = options.bWantResponse ? FloodSequence(result.nAnswered) : "SEQM0000000";
        if (response.GetSequence() != want || response.GetResult() != "Success") {
            return finish("response " + std::to_string(result.nAnswered) + " is " + response.GetSequence() +
                          " (" + response.GetResult() + "), not " + want);
        }
        ++result.nAnswered;
        lastProgress = Clock::now();
    }
    return finish("");
}

}  // namespace BrisvelBench
