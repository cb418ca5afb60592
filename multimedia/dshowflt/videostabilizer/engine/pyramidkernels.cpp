#include "pyramidkernels.h"

#include <cstddef>
#include <cstring>

namespace vstab {

void ExtractGrey(const unsigned char* frame, int frameHeight, int stride, const RECT& roi, int* out) {
    for (int row = frameHeight - roi.bottom; row < frameHeight - roi.top; ++row) {
        const unsigned char* pixel = frame + static_cast<ptrdiff_t>(row) * stride + 3 * roi.left;
        for (int x = roi.left; x < roi.right; ++x, pixel += 3) {
            *out++ = pixel[0] + pixel[1] + 2 * pixel[2];
        }
    }
}

// The 5x5 kernel, grouped by distance from the centre:
// 164 centre, 102 direct neighbours, 64 diagonals, 20 two steps along an
// axis, 13 knight's moves, 3 corners; the weights sum to 1024.
static int ReducePixel(const int* centre, int w) {
    const int* up2 = centre - 2 * w;
    const int* up1 = centre - w;
    const int* down1 = centre + w;
    const int* down2 = centre + 2 * w;
    const int direct = up1[0] + down1[0] + centre[-1] + centre[1];
    const int diagonal = up1[-1] + up1[1] + down1[-1] + down1[1];
    const int axis2 = up2[0] + down2[0] + centre[-2] + centre[2];
    const int knight = up2[-1] + up2[1] + down2[-1] + down2[1] + up1[-2] + up1[2] + down1[-2] + down1[2];
    const int corner = up2[-2] + up2[2] + down2[-2] + down2[2];
    return (164 * centre[0] + 102 * direct + 64 * diagonal + 20 * axis2 + 13 * knight + 3 * corner) >> 10;
}

void ReduceLevel(const int* in, int w, int h, int* out) {
    const int outW = ReducedSize(w);
    const int outH = ReducedSize(h);
    for (int r = 0; r < outH; ++r) {
        const int* centre = in + static_cast<ptrdiff_t>(6 + 2 * r) * w + 6;
        for (int c = 0; c < outW; ++c, centre += 2) *out++ = ReducePixel(centre, w);
    }
}

void CentreCut(Matrix<int>& image, int w, int h) {
    const int cutW = w / 2;
    const int cutH = h / 2;
    const int firstRow = (h - cutH) / 2;
    const int firstCol = (w - cutW) / 2;
    int* data = image.Data();
    // Every source lies at or after its destination, so rows move front to back.
    for (int r = 0; r < cutH; ++r) {
        const int* source = data + static_cast<ptrdiff_t>(firstRow + r) * w + firstCol;
        std::memmove(data + static_cast<ptrdiff_t>(r) * cutW, source, sizeof(int) * cutW);
    }
    image.m_nCols = cutW;
    image.m_nRows = cutH;
}

}  // namespace vstab
