#include "FuzzSupport.h"

#include "core/documents/ImageSniffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const bool image = ImageSniffer::isImage(input);
    // Only the first 12 bytes count.
    FUZZ_CHECK(ImageSniffer::isImage(input.left(12)) == image);
    return 0;
}
