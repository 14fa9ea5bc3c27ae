#include "capture/PlaneUpscaler.h"

#include <libyuv/planar_functions.h>

#include <immintrin.h>

#include <algorithm>
#include <cstddef>

namespace tovari::capture {
namespace {

// libyuv's step from one output pixel to the next when growing, in 16.16 fixed point: the
// first and last output pixels fall on the first and last source pixels.
int growingStep(int from, int to)
{
    return static_cast<int>(((static_cast<std::int64_t>(from) << 16) - 0x00010001) / (to - 1));
}

// The weight of the right-hand pixel, in 7 bits, as libyuv's x86 filter takes it.
int fraction(int x)
{
    return (x >> 9) & 0x7f;
}

std::uint8_t blend(std::uint8_t left, std::uint8_t right, int f)
{
    return static_cast<std::uint8_t>((left * (128 - f) + right * f + 64) >> 7);
}

}  // namespace

bool PlaneUpscaler::takes(int fromWidth, int fromHeight, int toWidth, int toHeight)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const bool doubled = (toWidth + 1) / 2 == fromWidth && (toHeight + 1) / 2 == fromHeight;
    return avx2 && fromWidth > 1 && fromHeight > 1 && fromWidth < 16384 && toWidth > fromWidth
           && toHeight > fromHeight && toWidth < 16384 && !doubled;
}

PlaneUpscaler::PlaneUpscaler(int fromWidth, int fromHeight, int toWidth, int toHeight)
    : toWidth_(toWidth), dx_(growingStep(fromWidth, toWidth)),
      dy_(growingStep(fromHeight, toHeight))
{
    // A group goes the vector way when one 16-byte load from its first source pixel holds all
    // its pixels and their right-hand neighbours: every group but the last of a row when the
    // picture grows across by 15/14 or more, some of them when it grows less.
    groups_.resize(static_cast<std::size_t>((toWidth + 15) / 16));
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        Group& group = groups_[g];
        const int first = static_cast<int>(g) * 16;
        group.base = (first * dx_) >> 16;
        group.vector = first + 16 <= toWidth && group.base + 16 <= fromWidth;
        for (int k = 0; k < 16 && first + k < toWidth; ++k) {
            const int x = (first + k) * dx_;
            const int left = (x >> 16) - group.base;
            group.vector = group.vector && left + 1 < 16;
            const int slot = (k / 8) * 16 + (k % 8) * 2;
            group.pairs[slot] = static_cast<std::uint8_t>(left);
            group.pairs[slot + 1] = static_cast<std::uint8_t>(left + 1);
            group.weights[slot] = static_cast<std::uint8_t>(128 - fraction(x));
            group.weights[slot + 1] = static_cast<std::uint8_t>(fraction(x));
        }
    }
}

__attribute__((target("avx2"))) void PlaneUpscaler::filterRow(const std::uint8_t* source, std::uint8_t* out) const
{
    // pmaddubsw multiplies unsigned weights (up to 128) by signed pixels: the pixels are moved
    // down by 128 and the 128 × 128 this takes off comes back with the rounding.
    const __m256i toSigned = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i rounding = _mm256_set1_epi16(128 * 128 + 64);
    std::size_t g = 0;
    while (g < groups_.size()) {
        if (!groups_[g].vector) {
            const int first = static_cast<int>(g) * 16;
            for (int i = first; i < std::min(first + 16, toWidth_); ++i) {
                const int x = i * dx_;
                out[i] = blend(source[x >> 16], source[(x >> 16) + 1], fraction(x));
            }
            ++g;
            continue;
        }
        // Two groups at a time fill a register once packed to bytes.
        const std::size_t count = g + 1 < groups_.size() && groups_[g + 1].vector ? 2 : 1;
        __m256i filtered[2];
        for (std::size_t i = 0; i < count; ++i) {
            const Group& group = groups_[g + i];
            const __m256i pixels =
                _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + group.base)));
            const __m256i pairs = _mm256_xor_si256(
                _mm256_shuffle_epi8(pixels, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group.pairs))),
                toSigned);
            const __m256i sums =
                _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(group.weights)), pairs);
            filtered[i] = _mm256_srli_epi16(_mm256_add_epi16(sums, rounding), 7);
        }
        // Packing interleaves the halves of the two groups: the quarters are put back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(filtered[0], filtered[count - 1]), 0xd8);
        if (count == 2)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + g * 16), packed);
        else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + g * 16), _mm256_castsi256_si128(packed));
        g += count;
    }
}

const std::uint8_t* PlaneUpscaler::filteredRow(const std::uint8_t* source, int sourceStride, int sourceRow,
                                               Rows& rows) const
{
    // By parity: the two rows an output row falls between never take each other's place.
    const int slot = sourceRow & 1;
    std::uint8_t* row = rows.bytes_.data() + static_cast<std::size_t>(slot) * static_cast<std::size_t>(toWidth_);
    if (rows.rowOf_[slot] != sourceRow) {
        filterRow(source + static_cast<std::ptrdiff_t>(sourceRow) * sourceStride, row);
        rows.rowOf_[slot] = sourceRow;
    }
    return row;
}

std::pair<int, int> PlaneUpscaler::sourceRows(int top, int count) const
{
    // The last output row falls just short of the last source row: the row below always exists.
    return {static_cast<int>((static_cast<std::int64_t>(top) * dy_) >> 16),
            static_cast<int>((static_cast<std::int64_t>(top + count - 1) * dy_) >> 16) + 1};
}

void PlaneUpscaler::scaleRows(const std::uint8_t* source, int sourceStride, int top, int count,
                              std::uint8_t* destination, int destinationStride, Rows& rows) const
{
    rows.bytes_.resize(static_cast<std::size_t>(toWidth_) * 2);
    rows.rowOf_[0] = rows.rowOf_[1] = -1;
    for (int row = 0; row < count; ++row) {
        const std::int64_t y = static_cast<std::int64_t>(top + row) * dy_;
        const int above = static_cast<int>(y >> 16);
        const std::uint8_t* upper = filteredRow(source, sourceStride, above, rows);
        const std::uint8_t* lower = filteredRow(source, sourceStride, above + 1, rows);
        // libyuv's row interpolation, as its own scaler does it.
        libyuv::InterpolatePlane(upper, 0, lower, 0, destination + static_cast<std::ptrdiff_t>(row) * destinationStride,
                                 0, toWidth_, 1, static_cast<int>((y >> 8) & 255));
    }
}

}  // namespace tovari::capture
