#pragma once

// The offer→answer exchange between two peer connection clients of one process, for every test
// and benchmark that wires two clients together. Header-only, so that the benchmarks can use it
// without the test-support library.

#include "tovari/WebRTCClient.h"

#include <functional>
#include <stdexcept>

namespace tovari::test {

struct Exchange {
    // Sees the offer as it was sent.
    std::function<void(const SessionDescription& offer)> onOffer;
    // Given: the answer goes here instead of to the offerer, for the test to apply itself.
    std::function<void(const SessionDescription& answer)> holdAnswer;
    // Any step that failed, with why.
    std::function<void(const Error& error)> onFailure;
};

// `offerer` offers; `answerer` takes the offer and answers; the answer goes back to `offerer`.
// Runs on the framework's threads: both clients must stay alive until both are closed.
inline void negotiate(WebRTCClient& offerer, WebRTCClient& answerer, Exchange exchange = {})
{
    const auto fail = [onFailure = exchange.onFailure](const Error& error) {
        if (onFailure)
            onFailure(error);
    };
    offerer.offer([&offerer, &answerer, exchange, fail](Result<SessionDescription> offer) {
        if (!offer)
            return fail(offer.error());
        if (exchange.onOffer)
            exchange.onOffer(*offer);
        answerer.set(*offer, [&offerer, &answerer, exchange, fail](Result<void> taken) {
            if (!taken)
                return fail(taken.error());
            answerer.answer([&offerer, exchange, fail](Result<SessionDescription> answer) {
                if (!answer)
                    return fail(answer.error());
                if (exchange.holdAnswer)
                    return exchange.holdAnswer(*answer);
                offerer.set(*answer, [fail](Result<void> applied) {
                    if (!applied)
                        fail(applied.error());
                });
            });
        });
    });
}

// A client for a test: one that cannot be built ends the test with why.
inline std::unique_ptr<WebRTCClient> makeClient(const ICEConfiguration& ice,
                                                std::shared_ptr<PeerConnectionFactory> factory = nullptr)
{
    auto client = WebRTCClient::create(ice, std::move(factory));
    if (!client)
        throw std::runtime_error(client.error().description.toStdString());
    return std::move(client).value();
}

}  // namespace tovari::test
