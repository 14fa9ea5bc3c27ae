#pragma once

// Small pieces for two peer connection clients in one process, header-only so that the
// benchmarks can use them without the whole test-support library.

#include "tovari/FileSender.h"
#include "tovari/WebRTCClient.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tovari::test {

// The offer of `offerer` goes to `answerer`, whose answer comes back; candidates are the
// delegates' business.
inline void offerAndAnswer(WebRTCClient& offerer, WebRTCClient& answerer)
{
    offerer.offer([&offerer, &answerer](const SessionDescription& offer) {
        answerer.set(offer, [&offerer, &answerer](const std::optional<QString>& error) {
            if (!error)
                answerer.answer(
                    [&offerer](const SessionDescription& answer) { offerer.set(answer, [](const auto&) {}); });
        });
    });
}

// Wires two clients to each other through their delegates, whose type hands local
// candidates to its `peer`, then `offerer` opens the data channel `label` and negotiates.
template <typename Events>
void connectOverChannel(WebRTCClient& offerer, const std::shared_ptr<Events>& offererEvents, WebRTCClient& answerer,
                        const std::shared_ptr<Events>& answererEvents, const QString& label)
{
    offererEvents->peer = &answerer;
    answererEvents->peer = &offerer;
    offerer.setDelegate(offererEvents);
    answerer.setDelegate(answererEvents);
    offerer.createDataChannel(label);
    offerAndAnswer(offerer, answerer);
}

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

}  // namespace tovari::test
