#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace tovari::capture {

// Bilinear growth of one 8-bit plane, bit for bit what libyuv's bilinear plane scaling gives on
// x86, so that a picture does not depend on the path that drew it. libyuv filters across a row
// one pixel at a time (its costliest step when a 1080p screen is sent at 1440p). Every row
// falls on the same source columns, so which two pixels each output pixel blends, and how, is
// worked out once per size; sixteen pixels are then filtered at a time with AVX2.
class PlaneUpscaler {
public:
    // Whether this scaler takes the sizes: a CPU with AVX2, a plane growing both ways from at
    // least 2×2, and not exactly twice its size (libyuv filters that case differently).
    static bool takes(int fromWidth, int fromHeight, int toWidth, int toHeight);

    // Sizes that `takes`.
    PlaneUpscaler(int fromWidth, int fromHeight, int toWidth, int toHeight);

    // What one thread scales in: the two source rows it last filtered across.
    class Rows {
        friend class PlaneUpscaler;
        std::vector<std::uint8_t> bytes_;
        int rowOf_[2] = {-1, -1};
    };

    // The first and last source rows that output rows [top, top + count) are grown from
    // (count > 0).
    std::pair<int, int> sourceRows(int top, int count) const;

    // Writes output rows [top, top + count) of the plane at `source`, the first of them at
    // `destination`. Only the rows `sourceRows` names are read.
    void scaleRows(const std::uint8_t* source, int sourceStride, int top, int count, std::uint8_t* destination,
                   int destinationStride, Rows& rows) const;

private:
    // Sixteen output pixels: the source pixel `base` they start from, and per pixel the
    // offsets of its two source pixels from there and their weights, laid out as the filter
    // takes them (pixels 0–7 in the low half, 8–15 in the high one).
    struct Group {
        int base = 0;
        bool vector = false;  // filtered by the vector path: all sixteen in the row, one load serves them
        std::uint8_t pairs[32] = {};
        std::uint8_t weights[32] = {};
    };

    // AVX2 throughout: only built for a CPU that has it (`takes`).
    __attribute__((target("avx2"))) void filterRow(const std::uint8_t* source, std::uint8_t* out) const;
    const std::uint8_t* filteredRow(const std::uint8_t* source, int sourceStride, int sourceRow, Rows& rows) const;

    int toWidth_;
    int dx_;  // steps from one output pixel to the next, in 16.16 fixed point
    int dy_;
    std::vector<Group> groups_;
};

}  // namespace tovari::capture
