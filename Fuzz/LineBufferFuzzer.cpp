// The socket server's framing: bytes arrive in reads of any size and leave as
// lines. Whatever the split, the lines handed out plus what is pending must
// be exactly the bytes that went in, and no line may hold a line feed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "OrvanoHelper/LineBuffer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte sets the read size, as a peer's timing would.
    const std::size_t readSize = 1 + data[0] % 64;
    const std::size_t limit = 4096;
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

    orvano::LineBuffer buffer(limit);
    std::string seen;
    for (std::size_t offset = 0; offset < input.size(); offset += readSize) {
        std::string chunk = input.substr(offset, readSize);
        if (!buffer.append(chunk)) {
            return 0;  // dropped: nothing more is read from this peer
        }
        while (auto line = buffer.nextLine()) {
            if (line->find('\n') != std::string::npos) {
                std::abort();
            }
            seen += *line;
            seen += '\n';
        }
        if (buffer.pendingBytes() >= limit) {
            std::abort();
        }
        if (seen.size() + buffer.pendingBytes() != std::min(input.size(), offset + readSize)) {
            std::abort();
        }
    }
    if (input.compare(0, seen.size(), seen) != 0) {
        std::abort();
    }
    return 0;
}
