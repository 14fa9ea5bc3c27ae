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
    // Scaled as I420 after the conversion: the conversion reads the grabbed picture once, at
    // its own size, and the scaling then handles a byte and a half per pixel, not four.
    if (image.width == width_ && image.height == height_) {
        toI420(image, out);
    } else if (upscalersTake(image)) {
        grow(image, out);
    } else {
        scratch_.resize(i420Size(image.width, image.height));
        const I420Frame captured = view(scratch_.data(), image.width, image.height);
        toI420(image, captured);
        // Shrinking, box filtering keeps thin lines and text legible. Growing by sizes the
        // upscalers do not take, libyuv gives what they would.
        libyuv::I420Scale(captured.y, captured.strideY, captured.u, captured.strideU, captured.v, captured.strideV,
                          captured.width, captured.height, writable(out.y), out.strideY, writable(out.u), out.strideU,
                          writable(out.v), out.strideV, width_, height_,
                          width_ < image.width ? libyuv::kFilterBox : libyuv::kFilterBilinear);
    }
    out.storage = std::shared_ptr<const void>(buffer->bytes.data(), [buffer](const void*) {
        buffer->held.store(false, std::memory_order_release);
    });
    last_ = out;
    return out;
}

// Rows [top, top + count) of the picture, from an even row: whole chroma rows, unless the
// picture's last row is among them.
void FrameConverter::toI420Rows(const BgrxImage& image, int top, int count, const I420Frame& out)
{
    const auto chromaRow = static_cast<std::size_t>(top / 2);
    // libyuv's "ARGB" is B, G, R, A in memory: the X server's 32-bit TrueColor layout.
    libyuv::ARGBToI420(image.pixels + static_cast<std::size_t>(top) * static_cast<std::size_t>(image.stride),
                       image.stride, writable(out.y) + static_cast<std::size_t>(top) * out.strideY, out.strideY,
                       writable(out.u) + chromaRow * out.strideU, out.strideU,
                       writable(out.v) + chromaRow * out.strideV, out.strideV, image.width, count);
}

// The upper and lower halves at once; the lower one starts on an even row.
void FrameConverter::toI420(const BgrxImage& image, const I420Frame& out)
{
    const int middle = image.height / 2 & ~1;
    inParallel_.run([&](int which) {
        if (which == 0)
            toI420Rows(image, 0, middle, out);
        else
            toI420Rows(image, middle, image.height - middle, out);
    });
}

bool FrameConverter::upscalersTake(const BgrxImage& image)
{
    const int fromChromaWidth = (image.width + 1) / 2;
    const int fromChromaHeight = (image.height + 1) / 2;
    const int chromaWidth = (width_ + 1) / 2;
    const int chromaHeight = (height_ + 1) / 2;
    if (!PlaneUpscaler::takes(image.width, image.height, width_, height_)
        || !PlaneUpscaler::takes(fromChromaWidth, fromChromaHeight, chromaWidth, chromaHeight))
        return false;
    if (!growth_ || growth_->fromWidth != image.width || growth_->fromHeight != image.height) {
        const std::size_t size = i420Size(image.width, image.height);
        growth_.emplace(Growth{image.width, image.height, PlaneUpscaler(image.width, image.height, width_, height_),
                               PlaneUpscaler(fromChromaWidth, fromChromaHeight, chromaWidth, chromaHeight),
                               {std::make_unique_for_overwrite<std::uint8_t[]>(size),
                                std::make_unique_for_overwrite<std::uint8_t[]>(size)}});
    }
    return true;
}

// Bilinear, the upper and lower halves of the output at once. Each half converts the captured
// rows it grows from into a scratch of its own, so that neither waits for the other; the few
// rows both grow from are converted twice.
void FrameConverter::grow(const BgrxImage& image, const I420Frame& out)
{
    const int middle = height_ / 2 & ~1;
    inParallel_.run([&](int which) {
        PlaneUpscaler::Rows& rows = rows_[which];
        const int top = which == 0 ? 0 : middle;
        const int end = which == 0 ? middle : height_;
        if (end == top)
            return;
        const int chromaTop = top / 2;
        const int chromaEnd = which == 0 ? middle / 2 : (height_ + 1) / 2;
        const auto [lumaFirst, lumaLast] = growth_->luma.sourceRows(top, end - top);
        const auto [chromaFirst, chromaLast] = growth_->chroma.sourceRows(chromaTop, chromaEnd - chromaTop);
        // From an even row to an odd one, so that every chroma row is made of both its rows.
        const int first = std::min(lumaFirst, 2 * chromaFirst) & ~1;
        const int last = std::min(std::max(lumaLast, 2 * chromaLast + 1) | 1, image.height - 1);
        const I420Frame captured = view(growth_->scratch[which].get(), image.width, image.height);
        toI420Rows(image, first, last + 1 - first, captured);

        growth_->luma.scaleRows(captured.y, captured.strideY, top, end - top,
                                writable(out.y) + static_cast<std::size_t>(top) * out.strideY, out.strideY,
                                rows);
        growth_->chroma.scaleRows(captured.u, captured.strideU, chromaTop, chromaEnd - chromaTop,
                                  writable(out.u) + static_cast<std::size_t>(chromaTop) * out.strideU, out.strideU,
                                  rows);
        growth_->chroma.scaleRows(captured.v, captured.strideV, chromaTop, chromaEnd - chromaTop,
                                  writable(out.v) + static_cast<std::size_t>(chromaTop) * out.strideV, out.strideV,
                                  rows);
    });
}

I420Frame FrameConverter::last() const
{
    return last_;
}

}  // namespace tovari::capture
