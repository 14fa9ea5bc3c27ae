#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace tovari {

// One picture in planar I420 (BT.601), as the screen capturer produces it.
struct I420Frame {
    int width = 0;
    int height = 0;
    const std::uint8_t* y = nullptr;
    int strideY = 0;
    const std::uint8_t* u = nullptr;
    int strideU = 0;
    const std::uint8_t* v = nullptr;
    int strideV = 0;
    std::int64_t timestampNs = 0;  // capture time, monotonic
    // When set, the planes stay as they are for as long as anyone holds this: a source may keep
    // the frame past `deliverFrame` by holding it instead of copying the planes.
    std::shared_ptr<const void> storage;
};

// Where the screen track takes its pictures from. Encoding happens behind it, on threads of
// its own: delivering never waits for the encoder (a frame the encoder has no room for is
// dropped, the newest kept).
class VideoSource {
public:
    virtual ~VideoSource() = default;

    // Takes the frame into the track: holds its `storage` when it has one, copies it otherwise.
    // Any thread. False once the track has stopped.
    virtual bool deliverFrame(const I420Frame& frame) = 0;

    // Called on a streaming thread when the encoder needs a full picture (a new client, or the
    // client lost one): a source that only sends changes should send its current picture again.
    // Callbacks (docs/engine.md): set before the first frame; never called once the track stopped.
    virtual void setKeyFrameRequestHandler(std::function<void()> handler) = 0;
};

}  // namespace tovari
