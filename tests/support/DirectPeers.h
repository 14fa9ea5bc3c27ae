#pragma once

// Two peer connection clients in one process, wired straight to each other, with light
// counting delegates: header-only, so that the benchmarks can use them without the whole
// test-support library.

#include "tovari/FileSender.h"
#include "tovari/WebRTCClient.h"

#include "Negotiation.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tovari::test {

// The sending side's pacing, as the controller does it: every buffered-amount change of the
// file channel resumes the sender; the largest amount reported is kept. Called on the
// framework's threads.
struct SenderPacing {
    void bufferedAmountChanged(std::uint64_t amount)
    {
        std::uint64_t seen = peak.load();
        while (amount > seen && !peak.compare_exchange_weak(seen, amount)) {
        }
        if (FileSender* current = sender.load())
            current->resume();
    }

    std::atomic<FileSender*> sender{nullptr};
    std::atomic<std::uint64_t> peak{0};
};

// One side's events, kept light for throughput: local candidates go to `peer`, opened channels
// and received messages are counted, buffered-amount changes of `pacedLabel` go to `pacing`.
class CountingPeer final : public WebRTCClientDelegate {
public:
    void didChangeConnectionState(WebRTCClient&, PeerConnectionState) override {}
    void didGenerateCandidate(WebRTCClient&, const IceCandidate& candidate) override
    {
        if (peer)
            peer->add(candidate);
    }
    void didReceiveData(WebRTCClient&, const QByteArray& data, const std::optional<QString>& text,
                        const QString&) override
    {
        std::lock_guard lock(mutex);
        if (text)
            ++texts;
        else
            bytes += static_cast<std::uint64_t>(data.size());
        changed.notify_all();
    }
    void didOpenChannel(WebRTCClient&, const QString&) override
    {
        std::lock_guard lock(mutex);
        ++opened;
        changed.notify_all();
    }
    void didReceiveRemoteVideoTrack(WebRTCClient&) override {}
    void didChangeBufferedAmount(WebRTCClient&, std::uint64_t amount, const QString& label) override
    {
        if (label == pacedLabel)
            pacing.bufferedAmountChanged(amount);
    }

    // Waits (bounded) until `condition` holds; it is checked under `mutex`.
    template <typename Condition>
    bool waitFor(Condition condition, std::chrono::seconds timeout)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, condition);
    }

    WebRTCClient* peer = nullptr;
    QString pacedLabel;
    SenderPacing pacing;
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t bytes = 0;  // binary messages; guarded by mutex, like the two below
    int texts = 0;
    int opened = 0;
};

// Wires two clients to each other through their delegates, then `offerer` opens the data
// channel `label` and offers; `answerer` answers.
inline void connectOverChannel(WebRTCClient& offerer, const std::shared_ptr<CountingPeer>& offererEvents,
                               WebRTCClient& answerer, const std::shared_ptr<CountingPeer>& answererEvents,
                               const QString& label)
{
    offererEvents->peer = &answerer;
    answererEvents->peer = &offerer;
    offerer.setDelegate(offererEvents);
    answerer.setDelegate(answererEvents);
    offerer.createDataChannel(label);
    negotiate(offerer, answerer);
}

}  // namespace tovari::test
