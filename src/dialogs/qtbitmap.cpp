/*
 * Copies a bitmap pixel by pixel into a 32-bit QImage with its own memory, so later changes to the
 * bitmap do not show; an empty one gives a null QImage.
 */
#include "qtbitmap.h"

QImage ToQImage(const Bitmap& bitmap) {
    if (bitmap.empty()) {
        return QImage();
    }
    QImage image(bitmap.width(), bitmap.height(), QImage::Format_RGB32);
    for (std::int32_t r = 0; r < bitmap.height(); ++r) {
        const Colour* in = bitmap.row(r);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(r));
        for (std::int32_t c = 0; c < bitmap.width(); ++c) {
            out[c] = qRgb(int(RedOf(in[c])), int(GreenOf(in[c])), int(BlueOf(in[c])));
        }
    }
    return image;
}
