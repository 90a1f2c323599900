/*
 * Tests for for_each_in_order, which runs a work function on item indices with at most the given
 * number running at once and hands each result to a report function strictly in index order. They
 * check the concurrency limit, an optional start order, and how an exception from either the work
 * or the report ends the run.
 */
#include "djcore/common/ordered_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using djcore::for_each_in_order;

TEST(OrderedPool, ReportsInIndexOrderWhateverFinishesFirst) {
    std::vector<std::size_t> reported;
    // most keeps the peak number of work calls seen running together; with a limit of 2 it must
    // reach exactly 2.
    std::atomic<int> running{0}, most{0};
    for_each_in_order<std::size_t>(
        8, 2,
        [&](std::size_t i) {
            const int now = ++running;
            most = std::max(most.load(), now);
            // Early items take longest, so later ones finish first.
            std::this_thread::sleep_for(std::chrono::milliseconds(10 * (8 - i)));
            --running;
            return i * i;
        },
        [&](std::size_t i, std::size_t& square) {
            EXPECT_EQ(square, i * i);
            reported.push_back(i);
        });
    EXPECT_EQ(reported, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(most.load(), 2);
}

TEST(OrderedPool, ItemsStartInTheGivenOrderAndAreReportedInIndexOrder) {
    // The optional last argument sets the start order; with one worker the start order equals it
    // exactly, while reports still come 0 to 4.
    const std::vector<std::size_t> longest_first = {3, 0, 4, 1, 2};
    std::vector<std::size_t> started, reported;
    for_each_in_order<std::size_t>(
        5, 1,
        [&](std::size_t i) {
            started.push_back(i);
            return i + 10;
        },
        [&](std::size_t i, std::size_t& result) {
            EXPECT_EQ(result, i + 10);
            reported.push_back(i);
        },
        longest_first);
    EXPECT_EQ(started, longest_first);
    EXPECT_EQ(reported, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

TEST(OrderedPool, AStopInAReportEndsTheRunAfterTheRunningItems) {
    std::atomic<int> started{0};
    // Item 1's report throws, and the exception leaves for_each_in_order once the items already
    // running finish.
    EXPECT_THROW(for_each_in_order<int>(
                     50, 2,
                     [&](std::size_t) {
                         ++started;
                         std::this_thread::sleep_for(std::chrono::milliseconds(5));
                         return 0;
                     },
                     [&](std::size_t i, int&) {
                         if (i == 1) throw std::runtime_error("stopped");
                     }),
                 std::runtime_error);
    EXPECT_LT(started.load(), 10);  // no new work once the stop was seen
}

TEST(OrderedPool, AFailedItemFailsAtItsTurn) {
    std::vector<std::size_t> reported;
    // Item 2's work throws, yet items 0 and 1 are reported first; the exception surfaces at item
    // 2's reporting turn, so item 3 is never reported.
    EXPECT_THROW(for_each_in_order<int>(
                     4, 2,
                     [&](std::size_t i) {
                         if (i == 2) throw std::logic_error("item 2");
                         return 0;
                     },
                     [&](std::size_t i, int&) { reported.push_back(i); }),
                 std::logic_error);
    EXPECT_EQ(reported, (std::vector<std::size_t>{0, 1}));
}
