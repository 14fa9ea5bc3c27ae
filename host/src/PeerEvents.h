#pragma once

#include "HostViewModel.h"

#include "tovari/HandOver.h"
#include "tovari/WebRTCClient.h"

#include <QPointer>

#include <cstdint>
#include <mutex>

namespace tovari {

// The delegate of one peer client: each event is copied, hopped to the main thread, and handed
// to the controller with the generation of the client that reported it, so that an event of a
// client that has been replaced meanwhile is recognised there and dropped.
class PeerEvents final : public WebRTCClientDelegate {
public:
    PeerEvents(QPointer<HostViewModel> controller, std::uint64_t generation)
        : controller_(std::move(controller)), generation_(generation)
    {
    }

    void didChangeConnectionState(WebRTCClient&, PeerConnectionState state) override
    {
        post([state](HostViewModel& c, std::uint64_t peer) { c.peerStateChanged(peer, state); });
    }
    void didGenerateCandidate(WebRTCClient&, const IceCandidate& candidate) override
    {
        post([candidate](HostViewModel& c, std::uint64_t peer) { c.peerCandidate(peer, candidate); });
    }
    void didReceiveData(WebRTCClient&, const QByteArray& data, const std::optional<QString>& text,
                        const QString& label) override
    {
        post([data, text, label](HostViewModel& c, std::uint64_t peer) { c.channelMessage(peer, data, text, label); });
    }
    void didOpenChannel(WebRTCClient&, const QString& label) override
    {
        post([label](HostViewModel& c, std::uint64_t peer) { c.channelOpened(peer, label); });
    }
    void didReceiveRemoteVideoTrack(WebRTCClient&) override {}
    void didReceiveRemoteAudioTrack(WebRTCClient&) override {}
    // The reporting client is not checked here: a resume only ever continues the current file.
    void didChangeBufferedAmount(WebRTCClient&, std::uint64_t, const QString& label) override
    {
        post([label](HostViewModel& c, std::uint64_t) { c.channelBufferedAmountChanged(label); });
    }

private:
    template <typename Work>
    void post(Work work)
    {
        hop(controller_, [controller = controller_, generation = generation_, work = std::move(work)] {
            work(*controller, generation);
        });
    }

    const QPointer<HostViewModel> controller_;
    const std::uint64_t generation_;
};

// The current peer client as the file sender's queue sees it: sends and buffered amounts go to
// whichever client is current, and a client being replaced on the main thread stays alive
// until a send in progress on the queue has finished with it.
class PeerLink {
public:
    void set(std::shared_ptr<WebRTCClient> client)
    {
        std::lock_guard lock(mutex_);
        client_ = std::move(client);
    }
    std::shared_ptr<WebRTCClient> get() const
    {
        std::lock_guard lock(mutex_);
        return client_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<WebRTCClient> client_;
};

}  // namespace tovari
