// The converter against libyuv taking the whole picture in one go, and its buffers: a frame
// somebody still holds is never written over, one let go of is used again.
#include "capture/FrameConverter.h"

#include <gtest/gtest.h>

#include <libyuv/convert.h>
#include <libyuv/scale.h>

#include <cstdint>
#include <vector>

namespace tovari {
namespace {

using capture::BgrxImage;
using capture::FrameConverter;

// A picture with detail everywhere, so that a row or a chroma sample out of place shows.
struct Picture {
    Picture(int w, int h, int seed) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4)
    {
        std::uint32_t state = 2463534242u + static_cast<std::uint32_t>(seed);
        for (auto& byte : pixels) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = static_cast<std::uint8_t>(state);
        }
    }
    BgrxImage image() const { return {pixels.data(), width * 4, width, height}; }

    int width;
    int height;
    std::vector<std::uint8_t> pixels;
};

std::vector<std::uint8_t> planes(const I420Frame& frame)
{
    std::vector<std::uint8_t> bytes;
    const auto take = [&](const std::uint8_t* plane, int stride, int width, int height) {
        for (int row = 0; row < height; ++row)
            bytes.insert(bytes.end(), plane + static_cast<std::ptrdiff_t>(row) * stride,
                         plane + static_cast<std::ptrdiff_t>(row) * stride + width);
    };
    const int chromaWidth = (frame.width + 1) / 2;
    const int chromaHeight = (frame.height + 1) / 2;
    take(frame.y, frame.strideY, frame.width, frame.height);
    take(frame.u, frame.strideU, chromaWidth, chromaHeight);
    take(frame.v, frame.strideV, chromaWidth, chromaHeight);
    return bytes;
}

// What the output must be: the conversion alone at the same size; otherwise the conversion at
// the captured size, then libyuv's bilinear growth or box shrinking of the planes.
std::vector<std::uint8_t> reference(const Picture& picture, int width, int height)
{
    const int chromaWidth = (width + 1) / 2;
    const std::size_t luma = static_cast<std::size_t>(width) * height;
    const std::size_t chroma = static_cast<std::size_t>(chromaWidth) * ((height + 1) / 2);
    std::vector<std::uint8_t> out(luma + 2 * chroma);
    std::uint8_t* y = out.data();
    std::uint8_t* u = y + luma;
    std::uint8_t* v = u + chroma;
    if (width == picture.width && height == picture.height) {
        libyuv::ARGBToI420(picture.pixels.data(), picture.width * 4, y, width, u, chromaWidth, v, chromaWidth, width,
                           height);
        return out;
    }
    const int sourceChromaWidth = (picture.width + 1) / 2;
    const std::size_t sourceLuma = static_cast<std::size_t>(picture.width) * picture.height;
    const std::size_t sourceChroma = static_cast<std::size_t>(sourceChromaWidth) * ((picture.height + 1) / 2);
    std::vector<std::uint8_t> converted(sourceLuma + 2 * sourceChroma);
    std::uint8_t* sy = converted.data();
    std::uint8_t* su = sy + sourceLuma;
    std::uint8_t* sv = su + sourceChroma;
    libyuv::ARGBToI420(picture.pixels.data(), picture.width * 4, sy, picture.width, su, sourceChromaWidth, sv,
                       sourceChromaWidth, picture.width, picture.height);
    libyuv::I420Scale(sy, picture.width, su, sourceChromaWidth, sv, sourceChromaWidth, picture.width, picture.height, y,
                      width, u, chromaWidth, v, chromaWidth, width, height,
                      width > picture.width ? libyuv::kFilterBilinear : libyuv::kFilterBox);
    return out;
}

TEST(FrameConverter, GivesThePictureOfAWholePassAtEverySize)
{
    struct Case {
        int fromWidth, fromHeight, toWidth, toHeight;
    };
    // Growing goes in two halves at once, sixteen pixels at a time where the row allows: odd
    // sizes and widths that leave a remainder, a row narrower than sixteen, growth by one
    // pixel (the widest reach from a group's first source pixel), twice the width only, a
    // screen's size; libyuv where the upscaler does not go (exactly twice the size, one
    // pixel). Then the same size and shrinking.
    for (const Case& c : {Case{96, 64, 128, 85}, Case{33, 17, 47, 31}, Case{5, 3, 13, 200}, Case{99, 61, 100, 62},
                          Case{100, 20, 110, 40}, Case{40, 30, 80, 50}, Case{1920, 1080, 2560, 1440},
                          Case{75, 50, 150, 100}, Case{1, 1, 2, 2}, Case{64, 48, 64, 48}, Case{150, 101, 100, 67}}) {
        SCOPED_TRACE(testing::Message() << c.fromWidth << "x" << c.fromHeight << " to " << c.toWidth << "x"
                                        << c.toHeight);
        const Picture picture(c.fromWidth, c.fromHeight, c.toHeight);
        FrameConverter converter(c.toWidth, c.toHeight);
        const I420Frame frame = converter.convert(picture.image());
        ASSERT_EQ(frame.width, c.toWidth);
        ASSERT_EQ(frame.height, c.toHeight);
        EXPECT_EQ(planes(frame), reference(picture, c.toWidth, c.toHeight));
        EXPECT_EQ(planes(converter.last()), planes(frame));
    }
}

TEST(FrameConverter, NeverWritesOverAFrameStillHeldAndReusesOnesLetGo)
{
    const Picture first(40, 30, 1);
    const Picture second(40, 30, 2);
    FrameConverter converter(80, 60);
    EXPECT_EQ(converter.last().width, 0);

    I420Frame held = converter.convert(first.image());
    const std::vector<std::uint8_t> expected = planes(held);
    const std::uint8_t* heldPlanes = held.y;
    I420Frame next = converter.convert(second.image());
    EXPECT_NE(next.y, heldPlanes);
    EXPECT_EQ(planes(held), expected);
    EXPECT_EQ(converter.last().y, next.y);  // the converter keeps the last frame for repeats

    // Let go everywhere but in the converter: the first buffer comes back; the last one, which
    // the converter still holds for a repeat, does not.
    const std::uint8_t* nextPlanes = next.y;
    held = {};
    next = {};
    const I420Frame third = converter.convert(first.image());
    EXPECT_EQ(third.y, heldPlanes);
    EXPECT_NE(third.y, nextPlanes);
    EXPECT_EQ(planes(third), expected);
}

}  // namespace
}  // namespace tovari
