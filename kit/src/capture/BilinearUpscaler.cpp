#include "capture/BilinearUpscaler.h"

#include <libyuv/planar_functions.h>

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace tovari::capture {
namespace {

// libyuv's step from one output pixel to the next when growing, in 16.16 fixed point: the
// first and last output pixels fall on the first and last source pixels.
int growingStep(int from, int to)
{
    return static_cast<int>(((static_cast<std::int64_t>(from) << 16) - 0x00010001) / (to - 1));
}

// With steps up to this, eight output pixels and their right-hand neighbours fall within
// eight source pixels: one load serves them.
constexpr int kMaxVectorStep = 6 * 65536 / 7;

// One pixel as libyuv's x86 filter computes it: 7-bit weights, truncated.
std::uint32_t blend(std::uint32_t a, std::uint32_t b, int x)
{
    const std::uint32_t f = static_cast<std::uint32_t>(x >> 9) & 0x7f;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t ca = (a >> shift) & 0xff;
        const std::uint32_t cb = (b >> shift) & 0xff;
        out |= ((ca * (0x7f ^ f) + cb * f) >> 7) << shift;
    }
    return out;
}

__attribute__((target("avx2"))) void filterColumns(std::uint32_t* out, const std::uint32_t* source, int sourceWidth,
                                                   int width, int dx)
{
    const __m256i lanes = _mm256_setr_epi32(0, dx, 2 * dx, 3 * dx, 4 * dx, 5 * dx, 6 * dx, 7 * dx);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i sevenBits = _mm256_set1_epi32(0x7f);
    int x = 0;
    int i = 0;
    // Eight at a time while their source pixels can be loaded at once without leaving the row.
    for (; i + 8 <= width && (x >> 16) + 8 <= sourceWidth; i += 8, x += 8 * dx) {
        const int first = x >> 16;
        const __m256i positions = _mm256_add_epi32(_mm256_set1_epi32(x), lanes);
        const __m256i left = _mm256_sub_epi32(_mm256_srli_epi32(positions, 16), _mm256_set1_epi32(first));
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + first));
        const __m256i a = _mm256_permutevar8x32_epi32(pixels, left);
        const __m256i b = _mm256_permutevar8x32_epi32(pixels, _mm256_add_epi32(left, one));
        // Per pixel the byte pair (127 - f, f), twice in each 32-bit lane: one pair per channel
        // once the lanes are doubled below, matching a and b interleaved byte by byte.
        const __m256i f = _mm256_and_si256(_mm256_srli_epi32(positions, 9), sevenBits);
        const __m256i pair = _mm256_or_si256(_mm256_xor_si256(f, sevenBits), _mm256_slli_epi32(f, 8));
        const __m256i weights = _mm256_or_si256(pair, _mm256_slli_epi32(pair, 16));
        const __m256i low = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), _mm256_unpacklo_epi32(weights, weights));
        const __m256i high = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), _mm256_unpackhi_epi32(weights, weights));
        const __m256i packed = _mm256_packus_epi16(_mm256_srli_epi16(low, 7), _mm256_srli_epi16(high, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
    }
    for (; i < width; ++i, x += dx) {
        const int left = x >> 16;
        out[i] = blend(source[left], source[left + 1 < sourceWidth ? left + 1 : left], x);
    }
}

}  // namespace

bool BilinearUpscaler::takes(int fromWidth, int fromHeight, int toWidth, int toHeight)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && fromWidth > 1 && fromHeight > 1 && fromWidth < 16384 && toWidth > fromWidth &&
           toHeight > fromHeight && growingStep(fromWidth, toWidth) <= kMaxVectorStep;
}

const std::uint8_t* BilinearUpscaler::filteredRow(const BgrxImage& image, int toWidth, int dx, int sourceRow)
{
    // By parity: the two rows an output row falls between never take each other's place.
    const int slot = sourceRow & 1;
    std::uint8_t* row = rows_.data() + static_cast<std::size_t>(slot) * static_cast<std::size_t>(toWidth) * 4;
    if (rowOf_[slot] != sourceRow) {
        filterColumns(reinterpret_cast<std::uint32_t*>(row),
                      reinterpret_cast<const std::uint32_t*>(image.pixels
                                                             + static_cast<std::ptrdiff_t>(sourceRow) * image.stride),
                      image.width, toWidth, dx);
        rowOf_[slot] = sourceRow;
    }
    return row;
}

void BilinearUpscaler::scaleRows(const BgrxImage& image, int toWidth, int toHeight, int top, int rows,
                                 std::uint8_t* destination, int destinationStride)
{
    rows_.resize(static_cast<std::size_t>(toWidth) * 4 * 2);
    rowOf_[0] = rowOf_[1] = -1;
    const int dx = growingStep(image.width, toWidth);
    const std::int64_t dy = growingStep(image.height, toHeight);
    for (int row = 0; row < rows; ++row) {
        // The last output row falls just short of the last source row: the row below always exists.
        const std::int64_t y = (top + row) * dy;
        const int above = static_cast<int>(y >> 16);
        const std::uint8_t* upper = filteredRow(image, toWidth, dx, above);
        const std::uint8_t* lower = filteredRow(image, toWidth, dx, above + 1);
        // libyuv's row interpolation, as its own scaler does it.
        libyuv::InterpolatePlane(upper, 0, lower, 0, destination + static_cast<std::ptrdiff_t>(row) * destinationStride, 0,
                                 toWidth * 4, 1, static_cast<int>((y >> 8) & 255));
    }
}

}  // namespace tovari::capture
