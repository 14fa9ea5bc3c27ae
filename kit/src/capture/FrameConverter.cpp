#include "capture/FrameConverter.h"

#include <libyuv/convert.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <cstdint>

namespace tovari::capture {
namespace {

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
        toI420(image, out);
    } else {
        // Scaled as I420 after the conversion: the conversion reads the grabbed picture once,
        // at its own size, and the scaling then handles a byte and a half per pixel, not four.
        scratch_.resize(i420Size(image.width, image.height));
        const I420Frame captured = view(scratch_.data(), image.width, image.height);
        toI420(image, captured);
        if (width_ < image.width)
            shrink(captured, out);
        else
            grow(captured, out);
    }
    out.storage = std::shared_ptr<const void>(buffer->bytes.data(), [buffer](const void*) {
        buffer->held.store(false, std::memory_order_release);
    });
    last_ = out;
    return out;
}

// The upper and lower halves at once. The lower one starts on an even row, so that each has
// chroma rows of its own.
void FrameConverter::toI420(const BgrxImage& image, const I420Frame& out)
{
    const int middle = image.height / 2 & ~1;
    inParallel_.run([&](int which) {
        const int top = which == 0 ? 0 : middle;
        const int rows = which == 0 ? middle : image.height - middle;
        const auto chromaRow = static_cast<std::size_t>(top / 2);
        // libyuv's "ARGB" is B, G, R, A in memory: the X server's 32-bit TrueColor layout.
        libyuv::ARGBToI420(image.pixels + static_cast<std::size_t>(top) * static_cast<std::size_t>(image.stride),
                           image.stride, writable(out.y) + static_cast<std::size_t>(top) * out.strideY, out.strideY,
                           writable(out.u) + chromaRow * out.strideU, out.strideU,
                           writable(out.v) + chromaRow * out.strideV, out.strideV, image.width, rows);
    });
}

// Bilinear, the two halves of the picture at once where the upscaler takes the sizes; libyuv
// gives the same picture in one go otherwise.
void FrameConverter::grow(const I420Frame& from, const I420Frame& out)
{
    const int fromChromaWidth = (from.width + 1) / 2;
    const int fromChromaHeight = (from.height + 1) / 2;
    const int chromaWidth = (width_ + 1) / 2;
    const int chromaHeight = (height_ + 1) / 2;
    if (!PlaneUpscaler::takes(from.width, from.height, width_, height_)
        || !PlaneUpscaler::takes(fromChromaWidth, fromChromaHeight, chromaWidth, chromaHeight)) {
        libyuv::I420Scale(from.y, from.strideY, from.u, from.strideU, from.v, from.strideV, from.width, from.height,
                          writable(out.y), out.strideY, writable(out.u), out.strideU, writable(out.v), out.strideV,
                          width_, height_, libyuv::kFilterBilinear);
        return;
    }
    if (!growth_ || growth_->fromWidth != from.width || growth_->fromHeight != from.height)
        growth_.emplace(Growth{from.width, from.height, PlaneUpscaler(from.width, from.height, width_, height_),
                               PlaneUpscaler(fromChromaWidth, fromChromaHeight, chromaWidth, chromaHeight)});
    const int middle = height_ / 2 & ~1;
    inParallel_.run([&](int which) {
        PlaneUpscaler::Rows& rows = rows_[which];
        const int top = which == 0 ? 0 : middle;
        const int end = which == 0 ? middle : height_;
        const int chromaTop = top / 2;
        const int chromaEnd = which == 0 ? middle / 2 : chromaHeight;
        growth_->luma.scaleRows(from.y, from.strideY, top, end - top,
                                writable(out.y) + static_cast<std::size_t>(top) * out.strideY, out.strideY, rows);
        growth_->chroma.scaleRows(from.u, from.strideU, chromaTop, chromaEnd - chromaTop,
                                  writable(out.u) + static_cast<std::size_t>(chromaTop) * out.strideU, out.strideU,
                                  rows);
        growth_->chroma.scaleRows(from.v, from.strideV, chromaTop, chromaEnd - chromaTop,
                                  writable(out.v) + static_cast<std::size_t>(chromaTop) * out.strideV, out.strideV,
                                  rows);
    });
}

// Box filtering keeps thin lines and text legible.
void FrameConverter::shrink(const I420Frame& from, const I420Frame& out)
{
    libyuv::I420Scale(from.y, from.strideY, from.u, from.strideU, from.v, from.strideV, from.width, from.height,
                      writable(out.y), out.strideY, writable(out.u), out.strideU, writable(out.v), out.strideV, width_,
                      height_, libyuv::kFilterBox);
}

I420Frame FrameConverter::last() const
{
    return last_;
}

}  // namespace tovari::capture
