#include "capture/FrameConverter.h"

#include <libyuv/convert.h>
#include <libyuv/scale.h>

namespace tovari::capture {
namespace {

std::size_t i420Size(int width, int height)
{
    const std::size_t chroma = static_cast<std::size_t>((width + 1) / 2) * static_cast<std::size_t>((height + 1) / 2);
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) + 2 * chroma;
}

}  // namespace

FrameConverter::FrameConverter(int outputWidth, int outputHeight)
    : width_(outputWidth), height_(outputHeight), output_(i420Size(outputWidth, outputHeight))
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

I420Frame FrameConverter::convert(const BgrxImage& image)
{
    const bool scale = image.width != width_ || image.height != height_;
    std::uint8_t* target = output_.data();
    if (scale) {
        if (source_.size() != i420Size(image.width, image.height))
            source_.resize(i420Size(image.width, image.height));
        target = source_.data();
    }
    // libyuv's "ARGB" is B, G, R, A in memory: the X server's 32-bit TrueColor layout.
    const I420Frame converted = view(target, image.width, image.height);
    libyuv::ARGBToI420(image.pixels, image.stride, const_cast<std::uint8_t*>(converted.y), converted.strideY,
                       const_cast<std::uint8_t*>(converted.u), converted.strideU,
                       const_cast<std::uint8_t*>(converted.v), converted.strideV, image.width, image.height);
    if (scale) {
        const I420Frame out = view(output_.data(), width_, height_);
        // Box filtering when shrinking keeps thin lines and text legible; bilinear when growing.
        const auto filter = width_ < image.width ? libyuv::kFilterBox : libyuv::kFilterBilinear;
        libyuv::I420Scale(converted.y, converted.strideY, converted.u, converted.strideU, converted.v,
                          converted.strideV, image.width, image.height, const_cast<std::uint8_t*>(out.y), out.strideY,
                          const_cast<std::uint8_t*>(out.u), out.strideU, const_cast<std::uint8_t*>(out.v),
                          out.strideV, width_, height_, filter);
    }
    converted_ = true;
    return view(output_.data(), width_, height_);
}

I420Frame FrameConverter::last() const
{
    if (!converted_)
        return {};
    return view(const_cast<std::uint8_t*>(output_.data()), width_, height_);
}

}  // namespace tovari::capture
