/*
 * Tests the recursive API lock. The main thread enters it twice, then four threads queue behind it
 * one at a time. Once it is fully released, the threads must take the lock in the order they
 * queued, leaving it unlocked with no waiters and a depth of zero.
 */
#include "tarvo/core/api_lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(ApiLock, IsRecursiveAndServesWaitersInArrivalOrder) {
  EnterApiLock();
  EnterApiLock();
  EXPECT_EQ(GetApiLockInfo().depth, 2);
  std::vector<int> order;
  std::mutex orderMutex;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([i, &order, &orderMutex] {
      EnterApiLock();
      {
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(i);
      }
      LeaveApiLock();
    });
    // The next thread starts only once this one waits in the queue.
    while (GetApiLockInfo().count != i + 1) std::this_thread::yield();
  }
  LeaveApiLock();
  // One Leave after two Enters still holds the lock, so none of the queued threads has run yet.
  EXPECT_EQ(GetApiLockInfo().locked, 1);  // still held once
  LeaveApiLock();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  const ApiLockInfo info = GetApiLockInfo();
  EXPECT_EQ(info.locked, 0);
  EXPECT_EQ(info.count, 0);
  EXPECT_EQ(info.depth, 0);
}

}  // namespace
