#include "capture/FrameConverter.h"

#include <libyuv/convert.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstdint>

namespace tovari::capture {
namespace {

// Output rows scaled at a time when growing: their BGRx stays in the cache until converted.
constexpr int kStripRows = 32;

std::size_t i420Size(int width, int height)
{
    const std::size_t chroma = static_cast<std::size_t>((width + 1) / 2) * static_cast<std::size_t>((height + 1) / 2);
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) + 2 * chroma;
}

std::uint8_t* writable(const std::uint8_t* plane)
{
    return const_cast<std::uint8_t*>(plane);
}

}  // namespace

FrameConverter::FrameConverter(int outputWidth, int outputHeight)
    : width_(outputWidth), height_(outputHeight), inParallel_("screen-convert")
{
}

I420Frame FrameConverter::view(std::uint8_t* base, int width, int height) const
{
    I420Frame frame;
    frame.width = width;
    frame.height = height;
    frame.strideY = width;
    frame.strideU = frame.strideV = (width + 1) / 2;
    frame.y = base;
    frame.u = base + static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    frame.v = frame.u + static_cast<std::size_t>(frame.strideU) * static_cast<std::size_t>((height + 1) / 2);
    return frame;
}

std::shared_ptr<FrameConverter::Buffer> FrameConverter::freeBuffer()
{
    // The encoder lets go of its frames on threads of its own; acquire pairs with the release
    // there, so that its last read of a buffer comes before our next write into it. The pool
    // grows to the number of frames the encoder keeps in flight at once, then stays.
    const auto found = std::find_if(pool_.begin(), pool_.end(),
                                    [](const auto& buffer) { return !buffer->held.load(std::memory_order_acquire); });
    std::shared_ptr<Buffer> buffer =
        found != pool_.end() ? *found : pool_.emplace_back(std::make_shared<Buffer>(i420Size(width_, height_)));
    buffer->held.store(true, std::memory_order_relaxed);
    return buffer;
}

I420Frame FrameConverter::convert(const BgrxImage& image)
{
    const std::shared_ptr<Buffer> buffer = freeBuffer();
    I420Frame out = view(buffer->bytes.data(), width_, height_);
    if (image.width == width_ && image.height == height_) {
        // libyuv's "ARGB" is B, G, R, A in memory: the X server's 32-bit TrueColor layout.
        libyuv::ARGBToI420(image.pixels, image.stride, writable(out.y), out.strideY, writable(out.u), out.strideU,
                           writable(out.v), out.strideV, image.width, image.height);
    } else if (width_ < image.width) {
        convertShrinking(image, out);
    } else {
        convertGrowing(image, out);
    }
    out.storage = std::shared_ptr<const void>(buffer->bytes.data(), [buffer](const void*) {
        buffer->held.store(false, std::memory_order_release);
    });
    last_ = out;
    return out;
}

// Bilinear, scaled as BGRx and converted after: one filtering pass over all three channels
// instead of one per plane, and the chroma taken at the output size. Strip by strip, so that
// the scaled rows are converted while still in the cache; the two halves of the picture at once.
void FrameConverter::convertGrowing(const BgrxImage& image, const I420Frame& out)
{
    const bool upscaler = BilinearUpscaler::takes(image.width, image.height, width_, height_);
    const int stripStride = width_ * 4;
    // Halves end on a strip boundary: every strip but the last has an even number of rows, so
    // each starts on a chroma row of its own.
    const int middle = (height_ / 2 + kStripRows - 1) / kStripRows * kStripRows;
    inParallel_.run([&](int which) {
        Half& half = halves_[which];
        half.strip.resize(static_cast<std::size_t>(stripStride) * kStripRows);
        const int end = which == 0 ? std::min(middle, height_) : height_;
        for (int top = which == 0 ? 0 : middle; top < end; top += kStripRows) {
            const int rows = std::min(kStripRows, end - top);
            if (upscaler) {
                half.upscaler.scaleRows(image, width_, height_, top, rows, half.strip.data(), stripStride);
            } else {
                // libyuv writes the clipped rows at their place in the whole picture: the
                // picture's origin is given so that they land in the strip.
                auto* origin = reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(half.strip.data())
                                                               - static_cast<std::uintptr_t>(top) * stripStride);
                libyuv::ARGBScaleClip(image.pixels, image.stride, image.width, image.height, origin, stripStride,
                                      width_, height_, 0, top, width_, rows, libyuv::kFilterBilinear);
            }
            const auto chromaRow = static_cast<std::size_t>(top / 2);
            libyuv::ARGBToI420(half.strip.data(), stripStride,
                               writable(out.y) + static_cast<std::size_t>(top) * out.strideY, out.strideY,
                               writable(out.u) + chromaRow * out.strideU, out.strideU,
                               writable(out.v) + chromaRow * out.strideV, out.strideV, width_, rows);
        }
    });
}

// Box filtering keeps thin lines and text legible. libyuv box-filters only planes (its BGRx
// scaling would fall back to bilinear), so the picture is converted first, then scaled.
void FrameConverter::convertShrinking(const BgrxImage& image, const I420Frame& out)
{
    scratch_.resize(i420Size(image.width, image.height));
    const I420Frame converted = view(scratch_.data(), image.width, image.height);
    libyuv::ARGBToI420(image.pixels, image.stride, writable(converted.y), converted.strideY, writable(converted.u),
                       converted.strideU, writable(converted.v), converted.strideV, image.width, image.height);
    libyuv::I420Scale(converted.y, converted.strideY, converted.u, converted.strideU, converted.v, converted.strideV,
                      image.width, image.height, writable(out.y), out.strideY, writable(out.u), out.strideU,
                      writable(out.v), out.strideV, width_, height_, libyuv::kFilterBox);
}

I420Frame FrameConverter::last() const
{
    return last_;
}

}  // namespace tovari::capture
