// The stream framing as a channel drives it: received chunks are appended through an output stream
// bound to the channel's StringBuf, and every complete frame is taken out after each chunk. Whatever
// the chunking, the frames, the discarded bytes and the unread rest must be those of the whole stream
// read at once by the frame grammar ("\n", 1 to 7 digits, "\n", that many payload bytes).

#include <ostream>
#include <string>
#include <vector>

#include "fuzz/FuzzTargets.h"
#include "transport/StringBuf.h"

namespace BrisvelFuzz {

namespace {

struct Reading {
    std::vector<std::string> frames;
    std::string discarded;
    size_t nConsumed = 0;
};

// The grammar read over the whole stream, straight from its definition.
Reading ReadWhole(const std::string& s) {
    Reading out;
    size_t r = 0;
    for (;;) {
        bool bOpen = false;
        std::string digits;
        bool bFrame = false;
        size_t p = r;
        while (p < s.size()) {
            char b = s[p];
            if (b == '\n') {
                if (!bOpen) {
                    bOpen = true;
                    ++p;
                } else if (digits.empty()) {
                    r = p;  // the earlier "\n" goes unreported; this one opens the frame
                    ++p;
                } else {
                    size_t length = std::stoul(digits);
                    if (s.size() - (p + 1) < length) {
                        break;
                    }
                    out.frames.push_back(s.substr(p + 1, length));
                    r = p + 1 + length;
                    bFrame = true;
                    break;
                }
            } else if (bOpen && b >= '0' && b <= '9' && digits.size() < 7) {
                digits += b;
                ++p;
            } else {
                out.discarded += s.substr(r, p + 1 - r);
                r = p + 1;
                p = r;
                bOpen = false;
                digits.clear();
            }
        }
        if (!bFrame) {
            break;
        }
    }
    out.nConsumed = r;
    return out;
}

}  // namespace

int FuzzFraming(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // data[0]: how many chunk-size bytes follow (1 to 8); each gives a chunk size, used in turn.
    size_t nSizes = (data[0] % 8) + 1;
    if (size < 1 + nSizes) {
        return 0;
    }
    std::vector<size_t> sizes;
    for (size_t i = 0; i < nSizes; ++i) {
        uint8_t b = data[1 + i];
        sizes.push_back(b < 200 ? static_cast<size_t>(b) + 1 : static_cast<size_t>(b - 199) * 1024);
    }
    const std::string stream(reinterpret_cast<const char*>(data) + 1 + nSizes, size - 1 - nSizes);

    BrisvelBoard::StringBuf buffer;
    std::ostream out(&buffer);
    Reading chunked;
    size_t offset = 0;
    size_t turn = 0;
    std::string payload;
    std::string discard;
    while (offset < stream.size()) {
        size_t length = std::min(sizes[turn++ % sizes.size()], stream.size() - offset);
        out.write(stream.data() + offset, static_cast<std::streamsize>(length));
        Check(static_cast<bool>(out), "appending to the stream buffer never fails");
        offset += length;
        for (;;) {
            bool bFrame = buffer.ExtractFrame(payload, &discard);
            chunked.discarded += discard;
            if (!bFrame) {
                break;
            }
            chunked.frames.push_back(payload);
        }
        Check(buffer.Consumed() <= buffer.Capacity() && buffer.Unread() <= buffer.Capacity(),
              "read positions stay inside the block");
    }
    Reading whole = ReadWhole(stream);
    Check(chunked.frames == whole.frames, "the frames do not depend on the chunking");
    Check(chunked.discarded == whole.discarded, "the discarded bytes do not depend on the chunking");
    Check(buffer.Unread() == stream.size() - whole.nConsumed, "the unread rest is the incomplete tail");
    std::string rest = buffer.DiscardUnread();
    Check(rest == stream.substr(whole.nConsumed), "DiscardUnread hands back exactly the incomplete tail");
    Check(buffer.Unread() == 0 && !buffer.ExtractFrame(payload), "nothing is left after DiscardUnread");
    return 0;
}

}  // namespace BrisvelFuzz
