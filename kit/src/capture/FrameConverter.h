#pragma once

#include "capture/PlaneUpscaler.h"
#include "concurrency/HalvesInParallel.h"
#include "tovari/ScreenSource.h"
#include "tovari/VideoSource.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tovari::capture {

// BGRx pictures to I420 at the output size (BT.601, as the encoder takes it), into pooled
// buffers: no allocation per frame once the pool holds as many as the encoder keeps in flight.
// The conversion, and the growth where the upscalers take the sizes, work on the two halves of
// the picture at once, the lower one on a helper thread.
class FrameConverter {
public:
    FrameConverter(int outputWidth, int outputHeight);

    // Converts and scales into a buffer nobody holds. The frame's `storage` keeps its planes
    // unchanged for as long as it is held; its time stamp is left at 0 for the caller.
    I420Frame convert(const BgrxImage& image);
    // The last converted frame again (nothing converted yet: width 0).
    I420Frame last() const;

private:
    struct Buffer {
        explicit Buffer(std::size_t size) : bytes(size) {}
        std::vector<std::uint8_t> bytes;
        std::atomic<bool> held{false};  // a frame over it is alive somewhere
    };

    std::shared_ptr<Buffer> freeBuffer();
    I420Frame view(std::uint8_t* base, int width, int height) const;
    void toI420Rows(const BgrxImage& image, int top, int count, const I420Frame& out);
    void toI420(const BgrxImage& image, const I420Frame& out);
    bool upscalersTake(const BgrxImage& image);
    void grow(const BgrxImage& image, const I420Frame& out);

    // What growing from the captured size last seen takes: the upscalers, and for each half
    // I420 at the captured size, of which only the rows that half grows from are written.
    struct Growth {
        int fromWidth;
        int fromHeight;
        PlaneUpscaler luma;
        PlaneUpscaler chroma;
        std::unique_ptr<std::uint8_t[]> scratch[2];
    };

    int width_;
    int height_;
    std::vector<std::shared_ptr<Buffer>> pool_;
    I420Frame last_;
    std::optional<Growth> growth_;
    PlaneUpscaler::Rows rows_[2];  // one for each half
    HalvesInParallel inParallel_;
    std::vector<std::uint8_t> scratch_;  // I420 at the captured size, where libyuv scales it
};

}  // namespace tovari::capture
