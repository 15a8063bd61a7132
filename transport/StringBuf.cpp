/*
 * Collects received bytes in one growing block and cuts length-prefixed frames,
 * "\n<digits>\n<payload>", out of it. The read and write areas start at the same address, and the
 * unread bytes lie between gptr() and pptr(). Writes end by moving egptr() up to pptr(), which is
 * what lets ExtractFrame() see the new bytes. Extraction only advances gptr(); the space is
 * reclaimed later, when a write finds the block full.
 */
#include "transport/StringBuf.h"

#include <algorithm>
#include <cstring>

namespace BrisvelBoard {

namespace {

constexpr int MAX_LENGTH_DIGITS = 7;

}  // namespace

StringBuf::StringBuf() : m_data(new char[INITIAL_CAPACITY]()), m_nCapacity(INITIAL_CAPACITY) {
    setbuf(m_data.get(), static_cast<std::streamsize>(INITIAL_CAPACITY));
}

StringBuf::~StringBuf() = default;

std::streambuf* StringBuf::setbuf(char_type* s, std::streamsize n) {
    setg(s, s, s);
    setp(s, s + n);
    m_nCapacity = static_cast<size_t>(n);
    return this;
}

void StringBuf::Grow(size_t minimum) {
    size_t capacity = std::max(minimum, m_nCapacity * 2);
    std::unique_ptr<char[]> block(new char[capacity]());
    // The old bytes are found through eback(), not m_data, because setbuf() may have installed a
    // caller's block. Positions are saved as offsets, since replacing m_data can free the memory
    // they point into.
    char* old = eback();
    size_t readAt = static_cast<size_t>(gptr() - old);
    size_t writeAt = static_cast<size_t>(pptr() - old);
    std::memcpy(block.get(), old, writeAt);
    m_data = std::move(block);
    m_nCapacity = capacity;
    char* base = m_data.get();
    setg(base, base + readAt, base + writeAt);
    setp(base, base + capacity);
    pbump(static_cast<int>(writeAt));
}

StringBuf::int_type StringBuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    if (pptr() == epptr()) {
        size_t consumed = Consumed();
        if (consumed > COMPACT_THRESHOLD) {
            // Reclaim the consumed front: the unconsumed bytes move there, in order.
            char* base = eback();
            // Measured up to pptr(), not egptr(): xsputn() may have copied bytes that the read
            // area does not cover yet.
            size_t unread = static_cast<size_t>(pptr() - gptr());
            std::memmove(base, gptr(), unread);
            std::memset(base + unread, 0, m_nCapacity - unread);
            setg(base, base, base + unread);
            setp(base, base + m_nCapacity);
            pbump(static_cast<int>(unread));
        } else {
            Grow(m_nCapacity + GROWTH_STEP);
        }
    }
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    setg(eback(), gptr(), pptr());
    return c;
}

std::streamsize StringBuf::xsputn(const char_type* s, std::streamsize n) {
    std::streamsize done = 0;
    while (done < n) {
        std::streamsize room = epptr() - pptr();
        if (room == 0) {
            // One byte through overflow() makes room for the next chunk. to_int_type() keeps a
            // 0xFF byte distinct from eof, which overflow() would not store.
            overflow(traits_type::to_int_type(s[done]));
            ++done;
            continue;
        }
        std::streamsize chunk = std::min(room, n - done);
        std::memcpy(pptr(), s + done, static_cast<size_t>(chunk));
        pbump(static_cast<int>(chunk));
        done += chunk;
    }
    setg(eback(), gptr(), pptr());
    return n;
}

// An empty result means either no complete frame or a frame of length 0; the return value of
// ExtractFrame() tells them apart.
std::string StringBuf::ExtractPacket(std::string* discard) {
    std::string payload;
    ExtractFrame(payload, discard);
    return payload;
}

bool StringBuf::ExtractFrame(std::string& payload, std::string* discard) {
    payload.clear();
    if (discard != nullptr) {
        discard->clear();
    }
    char* const end = egptr();
    // `read` stays on the opening newline while digits are collected, so a stray byte rejects the
    // whole header: "\n12x" discards all four bytes. An eighth digit counts as stray too.
    char* read = gptr();  // start of the unconsumed bytes
    int phase = 0;        // 0: looking for the opening "\n"; 1: collecting digits
    int digits = 0;
    size_t length = 0;
    for (char* p = read; p < end; ++p) {
        const char b = *p;
        if (b == '\n') {
            if (phase == 0) {
                phase = 1;
                continue;
            }
            if (digits == 0) {
                // "\n\n": the earlier one opened nothing; this one is the new opening "\n".
                read = p;
                continue;
            }
            // With "\n5\nhel" only 3 of 5 bytes are there, so nothing is consumed and the next
            // call parses the header again.
            if (static_cast<size_t>(end - (p + 1)) < length) {
                setg(eback(), read, end);  // incomplete: the header stays for the next call
                return false;
            }
            payload.assign(p + 1, length);
            setg(eback(), p + 1 + length, end);
            return true;
        }
        if (phase == 1 && b >= '0' && b <= '9' && digits < MAX_LENGTH_DIGITS) {
            length = length * 10 + static_cast<size_t>(b - '0');
            ++digits;
            continue;
        }
        // Stray data: everything from the read position through this byte.
        if (discard != nullptr) {
            discard->append(read, p + 1);
        }
        read = p + 1;
        phase = 0;
        digits = 0;
        length = 0;
    }
    // Stray bytes are consumed even without a frame, so they are reported once, while an
    // unfinished header such as "\n1" stays unread.
    setg(eback(), read, end);
    return false;
}

// Also drops a partly received frame; the write position does not move, so later bytes start
// afresh.
std::string StringBuf::DiscardUnread() {
    std::string rest(gptr(), egptr());
    setg(eback(), egptr(), egptr());
    return rest;
}

}  // namespace BrisvelBoard
