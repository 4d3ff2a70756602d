// The memory budget the decode client admits files by: a first hold waits for room for the
// whole of it, a hold grows without waiting, and a file larger than the budget is refused.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "decode/memory_budget.h"

namespace tessavo::decode {
namespace {

using namespace std::chrono_literals;

constexpr qint64 MiB = qint64(1) << 20;

// A first hold of `bytes` asked for on another thread; `done` tells whether it got it.
struct Asking {
    MemoryBudget& budget;
    qint64 bytes;
    std::future<tessavo::Reason> answer =
        std::async(std::launch::async, [this] { return budget.acquire(bytes, 0); });
    bool done(std::chrono::milliseconds within) {
        return answer.wait_for(within) == std::future_status::ready;
    }
    // Whatever a check found, the thread is let go before the test ends.
    ~Asking() { budget.set_total(qint64(1) << 60); }
};

TEST(MemoryBudget, AFirstHoldWaitsUntilTheWholeOfItFits) {
    MemoryBudget budget(100 * MiB);
    ASSERT_EQ(budget.acquire(60 * MiB, 0).english(), QString());
    // 60 held: 40 MiB would fit, 60 MiB must wait for the first file to let go.
    Asking small{budget, 40 * MiB};
    EXPECT_TRUE(small.done(2s));
    Asking large{budget, 60 * MiB};
    EXPECT_FALSE(large.done(200ms)) << "admitted with 160 MiB of a 100 MiB budget in use";
    budget.release(40 * MiB);
    EXPECT_FALSE(large.done(200ms));
    budget.release(60 * MiB);
    ASSERT_TRUE(large.done(2s));
    EXPECT_EQ(large.answer.get().english(), QString());
}

TEST(MemoryBudget, AGrowingHoldCountsOnlyWhatItAdds) {
    MemoryBudget budget(100 * MiB);
    ASSERT_EQ(budget.acquire(30 * MiB, 0).english(), QString());
    // Grown from 30 to 70: 70 in use, not 100, so another 30 fits at once.
    ASSERT_EQ(budget.acquire(70 * MiB, 30 * MiB).english(), QString());
    Asking other{budget, 30 * MiB};
    EXPECT_TRUE(other.done(2s)) << "the grown hold was counted as more than 70 MiB";
    // Growing past what is free does not wait (two growing files would wait for each other).
    EXPECT_EQ(budget.acquire(90 * MiB, 70 * MiB).english(), QString());
}

TEST(MemoryBudget, MoreThanTheWholeBudgetIsRefusedWithItsSize) {
    MemoryBudget budget(100 * MiB);
    EXPECT_EQ(budget.acquire(100 * MiB + 1, 0).english(),
              QStringLiteral("it needs 101 MiB of memory, more than the budget of 100 MiB"));
    EXPECT_EQ(budget.acquire(150 * MiB, 10 * MiB).english(),
              QStringLiteral("it needs 150 MiB of memory, more than the budget of 100 MiB"));
    // Nothing was taken by the refusals: the whole budget is still free.
    EXPECT_EQ(budget.acquire(100 * MiB, 0).english(), QString());
}

TEST(MemoryBudget, ALargerTotalLetsAWaitingHoldIn) {
    MemoryBudget budget(100 * MiB);
    ASSERT_EQ(budget.acquire(80 * MiB, 0).english(), QString());
    Asking waiting{budget, 50 * MiB};
    EXPECT_FALSE(waiting.done(200ms));
    budget.set_total(200 * MiB);
    EXPECT_TRUE(waiting.done(2s));
    EXPECT_EQ(budget.total(), 200 * MiB);
}

}  // namespace
}  // namespace tessavo::decode
