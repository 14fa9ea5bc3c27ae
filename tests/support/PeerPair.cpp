/*
 * Every delegate callback goes through record(), which appends under mutex_, wakes waitFor() and
 * flags any event that arrives after clientClosed(). PeerPair wires each client's candidate
 * callback to the other client before installing the delegates. With holdRemote, the remote's
 * candidates go into held state instead. negotiate() drives the shared offer/answer helper, and
 * waitConnected() and waitHeld() block with bounded waits for the outcome.
 */
#include "PeerPair.h"

#include <gtest/gtest.h>

namespace tovari::test {

// The closed flag is an atomic read outside the lock. The change runs under mutex_, and waiters
// are notified after the lock is released.
void RecordingDelegate::record(const char* event, const std::function<void()>& change)
{
    if (closed_)
        ADD_FAILURE() << event << " after the client was closed";
    {
        std::lock_guard lock(mutex_);
        change();
    }
    changed_.notify_all();
}

void RecordingDelegate::didChangeConnectionState(WebRTCClient&, PeerConnectionState state)
{
    record("a connection state", [&] { states.push_back(state); });
}

void RecordingDelegate::didGenerateCandidate(WebRTCClient&, const IceCandidate& candidate)
{
    record("a candidate", [&] { candidates.push_back(candidate); });
    // Called after record() has returned, outside mutex_, so the callback can reach the other
    // client without holding this delegate's lock.
    if (onCandidate)
        onCandidate(candidate);
}

void RecordingDelegate::didReceiveData(WebRTCClient&, const QByteArray& data, const std::optional<QString>& text,
                                       const QString& label)
{
    record("a message", [&] { messages.push_back({data, text, label}); });
}

void RecordingDelegate::didOpenChannel(WebRTCClient&, const QString& label)
{
    record("a channel opening", [&] { opened.push_back(label); });
}

void RecordingDelegate::didReceiveRemoteVideoTrack(WebRTCClient&)
{
    record("a remote video track", [this] { ++remoteVideoTracks; });
}

void RecordingDelegate::didReceiveRemoteAudioTrack(WebRTCClient&)
{
    record("a remote audio track", [this] { ++remoteAudioTracks; });
}

void RecordingDelegate::didChangeBufferedAmount(WebRTCClient&, std::uint64_t, const QString&)
{
    // Records nothing, but still counts as an event for the closed check and still wakes waiters.
    record("a buffered amount", [] {});
}

bool RecordingDelegate::waitFor(const std::function<bool(const RecordingDelegate&)>& condition,
                                std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // The predicate runs under mutex_, so condition may read the recorded vectors directly.
    // Returns false when timeout passes with condition still false.
    return changed_.wait_for(lock, timeout, [&] { return condition(*this); });
}

// The delegates are declared before the clients, so they are built first. Only the host is given
// the caller's factory.
PeerPair::PeerPair(Options options)
    : hostEvents_(options.hostEvents ? options.hostEvents : std::make_shared<RecordingDelegate>()),
      remoteEvents_(options.remoteEvents ? options.remoteEvents : std::make_shared<RecordingDelegate>()),
      host_(makeClient(options.ice, std::move(options.hostFactory))), remote_(makeClient(options.ice)),
      holdRemote_(options.holdRemote), forwardHostCandidates_(options.forwardHostCandidates)
{
    // Set before setDelegate, so candidates gathered afterwards reach these callbacks; both
    // callbacks capture this.
    hostEvents_->onCandidate = [this](const IceCandidate& candidate) {
        if (forwardHostCandidates_)
            remote_->add(candidate);
    };
    remoteEvents_->onCandidate = [this](const IceCandidate& candidate) {
        // With holdRemote, the remote's candidates are queued for waitHeld() instead of being
        // added to the host.
        if (holdRemote_) {
            {
                std::lock_guard lock(heldMutex_);
                heldCandidates_.push_back(candidate);
            }
            heldChanged_.notify_all();
            return;
        }
        host_->add(candidate);
    };
    host_->setDelegate(hostEvents_);
    remote_->setDelegate(remoteEvents_);
}

PeerPair::~PeerPair()
{
    // The host is closed first, and each delegate is marked closed right after its own client.
    closeHost();
    closeRemote();
}

void PeerPair::closeHost()
{
    host_->close();
    hostEvents_->clientClosed();
}

void PeerPair::closeRemote()
{
    remote_->close();
    remoteEvents_->clientClosed();
}

void PeerPair::negotiate(const QStringList& labels, std::function<void(const SessionDescription&)> onOffer)
{
    for (const QString& label : labels)
        host_->createDataChannel(label);
    Exchange exchange{
        .onOffer = std::move(onOffer),
        .holdAnswer = {},
        .onFailure = [](const Error& error) { ADD_FAILURE() << "negotiation: " << error.description.toStdString(); },
    };
    // Without holdRemote, holdAnswer stays empty and the helper applies the answer to the host
    // itself.
    if (holdRemote_) {
        exchange.holdAnswer = [this](const SessionDescription& answer) {
            {
                std::lock_guard lock(heldMutex_);
                heldAnswer_ = answer;
            }
            heldChanged_.notify_all();
        };
    }
    test::negotiate(*host_, *remote_, std::move(exchange));
}

bool PeerPair::waitConnected()
{
    const auto connected = [](const RecordingDelegate& events) {
        return !events.states.empty() && events.states.back() == PeerConnectionState::connected;
    };
    // Short-circuits: if the host times out, the remote is not waited for. Each side gets its own
    // 15-second default, so the worst case is 30 seconds.
    return hostEvents_->waitFor(connected) && remoteEvents_->waitFor(connected);
}

std::optional<PeerPair::Held> PeerPair::waitHeld()
{
    std::unique_lock lock(heldMutex_);
    // Waits up to 15 seconds for both an answer and at least one candidate. The returned
    // candidates are a copy of those held at that moment; more may still arrive later.
    if (!heldChanged_.wait_for(lock, std::chrono::seconds(15),
                               [this] { return heldAnswer_.has_value() && !heldCandidates_.empty(); }))
        return std::nullopt;
    return Held{*heldAnswer_, heldCandidates_};
}

}  // namespace tovari::test
