#pragma once

#include "tovari/ScreenSource.h"
#include "tovari/VideoSource.h"

#include <cstdint>
#include <vector>

namespace tovari::capture {

// BGRx pictures to I420 at the output size (BT.601, as the encoder takes it), into buffers kept
// from one frame to the next: no allocation per frame once the sizes are settled.
class FrameConverter {
public:
    FrameConverter(int outputWidth, int outputHeight);

    // Converts and scales; the frame points into this converter and stays valid until the next
    // call. Its time stamp is left at 0 for the caller.
    I420Frame convert(const BgrxImage& image);
    // The last converted frame again (nothing converted yet: width 0).
    I420Frame last() const;

private:
    I420Frame view(std::uint8_t* base, int width, int height) const;

    int width_;
    int height_;
    std::vector<std::uint8_t> source_;  // I420 at the captured size, when scaling
    std::vector<std::uint8_t> output_;  // I420 at the output size
    bool converted_ = false;
};

}  // namespace tovari::capture
