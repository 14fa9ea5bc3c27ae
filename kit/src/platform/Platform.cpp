#include "tovari/Platform.h"

#include "clipboard/QtPasteboard.h"
#include "platform/gst/GstPeerConnectionFactory.h"
#include "platform/pulse/PulseMonitorRecorder.h"
#include "platform/x11/X11ScreenSource.h"
#include "platform/x11/XTestEventPoster.h"

namespace tovari::platform {

Result<std::unique_ptr<EventPoster>> openEventPoster(const QString& display)
{
    return x11::openEventPoster(display);
}

std::unique_ptr<Pasteboard> openPasteboard()
{
    return std::make_unique<QtPasteboard>();
}

ScreenCapturer::Backend captureBackend()
{
    return {
        .openScreen = [] { return x11::openScreenSource(); },
        .recordSound =
            [](SerialQueue& queue, capture::SoundSource::AudioHandler onAudio,
               capture::SoundSource::FailureHandler onFailure) -> std::unique_ptr<capture::SoundSource> {
            return std::make_unique<pulse::PulseMonitorRecorder>(queue, std::move(onAudio), std::move(onFailure));
        },
    };
}

std::shared_ptr<PeerConnectionFactory> peerConnectionFactory(std::shared_ptr<AudioDevice> audioDevice)
{
    return std::make_shared<PeerConnectionFactory>(
        std::make_unique<PeerConnectionFactory::Impl>(std::move(audioDevice)));
}

}  // namespace tovari::platform
