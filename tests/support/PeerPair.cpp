#include "PeerPair.h"

namespace tovari::test {

void RecordingDelegate::record(const std::function<void()>& change)
{
    {
        std::lock_guard lock(mutex_);
        change();
        ++events;
    }
    changed_.notify_all();
}

void RecordingDelegate::didChangeConnectionState(WebRTCClient&, PeerConnectionState state)
{
    record([&] { states.push_back(state); });
}

void RecordingDelegate::didGenerateCandidate(WebRTCClient&, const IceCandidate& candidate)
{
    record([] {});
    if (onCandidate)
        onCandidate(candidate);
}

void RecordingDelegate::didReceiveData(WebRTCClient&, const QByteArray& data, const std::optional<QString>& text,
                                       const QString& label)
{
    record([&] { messages.push_back({data, text, label}); });
}

void RecordingDelegate::didOpenChannel(WebRTCClient&, const QString& label)
{
    record([&] { opened.push_back(label); });
}

void RecordingDelegate::didReceiveRemoteVideoTrack(WebRTCClient&)
{
    record([this] { ++remoteVideoTracks; });
}

void RecordingDelegate::didReceiveRemoteAudioTrack(WebRTCClient&)
{
    record([this] { ++remoteAudioTracks; });
}

void RecordingDelegate::didChangeBufferedAmount(WebRTCClient&, std::uint64_t, const QString&)
{
    record([] {});
}

bool RecordingDelegate::waitFor(const std::function<bool(const RecordingDelegate&)>& condition,
                                std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return condition(*this); });
}

PeerPair::PeerPair(const ICEConfiguration& ice, std::shared_ptr<PeerConnectionFactory> hostFactory)
    : host(std::make_unique<WebRTCClient>(ice, std::move(hostFactory))), remote(std::make_unique<WebRTCClient>(ice))
{
    host->setDelegate(hostEvents);
    remote->setDelegate(remoteEvents);
    hostEvents->onCandidate = [this](const IceCandidate& candidate) {
        if (forwardHostCandidates)
            remote->add(candidate);
    };
    remoteEvents->onCandidate = [this](const IceCandidate& candidate) {
        {
            std::lock_guard lock(heldMutex);
            if (holdRemote) {
                heldRemoteCandidates.push_back(candidate);
                return;
            }
        }
        host->add(candidate);
    };
}

void PeerPair::negotiate(const QStringList& labels, bool holdRemoteCandidates)
{
    holdRemote = holdRemoteCandidates;
    for (const QString& label : labels)
        host->createDataChannel(label);
    host->offer([this](const SessionDescription& offer) {
        remote->set(offer, [this](const std::optional<QString>& error) {
            if (error)
                return;
            remote->answer([this](const SessionDescription& answer) {
                if (holdRemote) {
                    std::lock_guard lock(heldMutex);
                    heldAnswer = answer;  // the test applies it itself
                    return;
                }
                host->set(answer, [](const std::optional<QString>&) {});
            });
        });
    });
}

bool PeerPair::waitConnected()
{
    const auto connected = [](const RecordingDelegate& events) {
        return !events.states.empty() && events.states.back() == PeerConnectionState::connected;
    };
    return hostEvents->waitFor(connected) && remoteEvents->waitFor(connected);
}

}  // namespace tovari::test
