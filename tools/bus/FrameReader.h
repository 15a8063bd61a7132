#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace BrisvelBoard {
namespace Tools {

// The receiving side of the bus framing for the tools: bytes of one TCP stream go in, complete frame
// payloads come out. A frame is "\n", 1 to 7 decimal digits giving the payload length, "\n", then the
// payload; anything else between frames is stray data, thrown away. The scan is the transport's own
// (StringBuf), so the router and the simulator read the stream exactly as the plug-in does.
class FrameReader {
public:
    FrameReader();
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    void Append(const char* data, size_t length);
    void Append(const std::string& bytes) { Append(bytes.data(), bytes.size()); }

    // The payload of the next complete frame; false when none is complete yet. `discarded`, when given,
    // receives the stray bytes this call threw away (in stream order; it is emptied first). An empty
    // frame ("\n0\n") yields true with an empty payload.
    bool Next(std::string& payload, std::string* discarded = nullptr);

    // Bytes received and not consumed yet.
    size_t Pending() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace Tools
}  // namespace BrisvelBoard
