// Input: expected address, expected command, then the received bytes.
#include "rawframe.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const QByteArray raw(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    RawFrame expected;
    const QByteArray frame = buildRawFrame(expected, data[0], data[1], raw.left(0xFFFF));
    const RawFrame echo = parseRawFrame(expected, frame);
    if (!echo.ok || echo.data != expected.data || rebuildRawFrame(expected) != frame)
        std::abort();

    const RawFrame result = parseRawFrame(expected, raw);
    if (result.ok != result.error.isEmpty())
        std::abort();
    if (result.ok) {
        // A good answer is a whole frame at the front of the input.
        RawFrame answer;
        const QByteArray again = buildRawFrame(answer, data[0], data[1], result.data);
        if (!raw.startsWith(again))
            std::abort();
    } else if (!result.data.isEmpty() || result.command != 0) {
        std::abort();
    }
    return 0;
}
