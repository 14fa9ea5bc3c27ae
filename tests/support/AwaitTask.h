#pragma once

#include "EventLoop.h"

#include "tovari/Result.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace tovari::test {

// Runs the event loop until `task` finishes and returns its result or throws what it threw
// (QCoro::waitFor loses exceptions and then waits forever). Bounded: a task still running after
// `timeout` fails the test with std::runtime_error.
template <typename T>
T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    struct State {
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
        std::exception_ptr error;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    [](QCoro::Task<T> awaited, std::shared_ptr<State> into) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(awaited);
            else
                into->result = co_await std::move(awaited);
        } catch (...) {
            into->error = std::current_exception();
        }
        into->done = true;
    }(std::move(task), state);
    if (!waitUntil([&] { return state->done; }, timeout)) {
        ADD_FAILURE() << "the task did not finish in time";
        throw std::runtime_error("task timed out");
    }
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->result);
}

// The description of the failure `task` threw, or a note that it did not fail.
template <typename Task>
QString failureOf(Task task)
{
    try {
        awaitTask(std::move(task));
    } catch (const Failure& failure) {
        return failure.description();
    }
    return QStringLiteral("(no failure)");
}

}  // namespace tovari::test
