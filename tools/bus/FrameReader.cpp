#include "tools/bus/FrameReader.h"

#include "transport/StringBuf.h"

namespace BrisvelBoard {
namespace Tools {

// The tools read the bus exactly as a channel of the plug-in does: through the transport's StringBuf.
struct FrameReader::Impl {
    StringBuf buffer;
};

FrameReader::FrameReader() : m_pImpl(std::make_unique<Impl>()) {}
FrameReader::~FrameReader() = default;

void FrameReader::Append(const char* data, size_t length) {
    m_pImpl->buffer.sputn(data, static_cast<std::streamsize>(length));
}

size_t FrameReader::Pending() const {
    return m_pImpl->buffer.Unread();
}

bool FrameReader::Next(std::string& payload, std::string* discarded) {
    return m_pImpl->buffer.ExtractFrame(payload, discarded);
}

}  // namespace Tools
}  // namespace BrisvelBoard
