#pragma once

#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>

namespace BrisvelBoard {

// The receive stream of a channel: received bytes are appended through an output stream bound to this
// buffer, and complete frames are taken out of it with ExtractPacket.
//
// A frame is "\n", 1 to 7 decimal digits giving the payload length L, "\n", then exactly L payload
// bytes. Anything between frames that does not fit this grammar is stray data: it is consumed and
// reported through the discard text, and scanning goes on at the next byte.
//
// The get area holds the unconsumed bytes (read position .. read end); the put area ends at the end
// of the block, and the read end always equals the write position. The block starts at 10240 zeroed
// bytes and never shrinks. When it is full and more than 5120 bytes at its front are consumed, the
// unconsumed bytes are moved to the front; otherwise it grows (at least by 10240 bytes, and at least
// doubling, so that a large frame is assembled in linear time).
//
// One thread at a time: whoever finishes the channel's receive writes it, a completion worker or, when
// the owner receives on its own thread (ReceiveOnOwnerThread), the owner's receiving thread; and the
// worker handling a new connection discards what the previous one cut off. A channel has at most one
// receive outstanding, and hands it between the two, so they never overlap.
class StringBuf : public std::streambuf {
public:
    static constexpr size_t INITIAL_CAPACITY = 10240;
    static constexpr size_t GROWTH_STEP = 10240;
    static constexpr size_t COMPACT_THRESHOLD = 5120;

    StringBuf();
    ~StringBuf() override;
    StringBuf(const StringBuf&) = delete;
    StringBuf& operator=(const StringBuf&) = delete;

    // The payload of the next complete frame, or an empty text when none is complete (an empty frame
    // also reads as empty here; see ExtractFrame). When `discard` is given it is emptied first and then
    // receives every byte this call threw away as stray data, in stream order.
    std::string ExtractPacket(std::string* discard = nullptr);
    // The same scan, telling an empty frame apart: true when a frame was consumed (its payload, maybe
    // empty, in `payload`), false when no complete frame is available.
    bool ExtractFrame(std::string& payload, std::string* discard = nullptr);
    // Consumes every unconsumed byte (the rest of an incomplete frame) and returns them.
    std::string DiscardUnread();

    size_t Capacity() const { return m_nCapacity; }
    size_t Unread() const { return static_cast<size_t>(egptr() - gptr()); }
    size_t Consumed() const { return static_cast<size_t>(gptr() - eback()); }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char_type* s, std::streamsize n) override;
    std::streambuf* setbuf(char_type* s, std::streamsize n) override;

private:
    void Grow(size_t minimum);

    std::unique_ptr<char[]> m_data;
    size_t m_nCapacity = 0;
};

}  // namespace BrisvelBoard
