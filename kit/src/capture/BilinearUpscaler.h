#pragma once

#include "tovari/ScreenSource.h"

#include <cstdint>
#include <vector>

namespace tovari::capture {

// Bilinear growth of BGRx pictures, bit for bit what libyuv gives on x86, so that a picture
// does not depend on the path that drew it. libyuv filters across a row two pixels at a time
// (its costliest step when a 1080p screen is sent at 1440p); this filters eight at a time with
// AVX2, from one load of the source pixels they fall between.
class BilinearUpscaler {
public:
    // Whether this scaler takes the sizes: a CPU with AVX2, and a picture growing both ways,
    // across by at least 7/6 (eight output pixels then fall within eight source pixels).
    static bool takes(int fromWidth, int fromHeight, int toWidth, int toHeight);

    // Writes output rows [top, top + rows) of `image` grown to toWidth×toHeight, the first
    // of them at `destination`.
    void scaleRows(const BgrxImage& image, int toWidth, int toHeight, int top, int rows, std::uint8_t* destination,
                   int destinationStride);

private:
    // `dx` is the column step in 16.16 fixed point, worked out once per call.
    const std::uint8_t* filteredRow(const BgrxImage& image, int toWidth, int dx, int sourceRow);

    // Two source rows filtered across, at the output width: each is used for several output
    // rows. Valid within one call only (the next picture may be in the same memory).
    std::vector<std::uint8_t> rows_;
    int rowOf_[2] = {-1, -1};  // the source row each holds
};

}  // namespace tovari::capture
