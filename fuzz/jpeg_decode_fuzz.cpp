// The calibration picture's JPEG decoder on any bytes: it never ends the
// process, never allocates for a side beyond 8192, and whatever it gives
// back is a whole RGB picture within that bound.
#include "panel/diagnostics/CalToPrint.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QImage image = DecodeJpeg(data, size);
    if (image.isNull()) return 0;
    if (image.width() < 1 || image.height() < 1 || image.width() > 8192 || image.height() > 8192 ||
        image.format() != QImage::Format_RGB888)
        std::abort();
    return 0;
}
