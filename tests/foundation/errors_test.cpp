/*
 * Pins down how the two error types carry a message and a list of context names that catchers
 * extend as the error travels up. One type is caught as std::runtime_error and the other as
 * std::logic_error, and both must still be recoverable by dynamic_cast. The list has to survive
 * rethrowing, copying, assignment and moving.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/exception.hpp"

namespace {

using Contexts = std::vector<std::string>;

TEST(ErrorTypes, ContextListsDependOnTheType) {
    EXPECT_EQ(tavro::exception("m", "tavro::Order::parse()").stacktrace,
              Contexts{"tavro::Order::parse()"});
    EXPECT_EQ(tavro::exception("m", "").stacktrace, Contexts{});
    // With three arguments the middle one is the second message and the last is the context, so
    // nothing is recorded here.
    EXPECT_EQ(tavro::exception("m", "venue said no", "").stacktrace, Contexts{});
    // A logic error always records its context, even an empty one.
    EXPECT_EQ(tavro::error("m", "").stacktrace, Contexts{""});
    EXPECT_EQ(tavro::error("m", "f()").stacktrace, Contexts{"f()"});
}

TEST(ErrorTypes, MessagesAndSecondMessage) {
    const tavro::exception plain("Order not found", "f()");
    EXPECT_STREQ(plain.what(), "Order not found");
    // Without a cause the second message is empty, not a copy of the first.
    EXPECT_EQ(plain.original_message, "");

    const tavro::exception caused("Order rejected", "Insufficient margin", "g()");
    EXPECT_STREQ(caused.what(), "Order rejected");
    EXPECT_EQ(caused.original_message, "Insufficient margin");
    EXPECT_EQ(caused.stacktrace, Contexts{"g()"});
}

TEST(ErrorTypes, CatchersExtendTheListInOrderAndCopiesKeepIt) {
    tavro::exception travelled("Order rejected", "Insufficient margin", "a()");
    try {
        try {
            // Throws a copy, so the local object still lists only "a()" until it is assigned
            // below.
            throw travelled;
        } catch (tavro::exception& e) {
            // Catching by non-const reference changes the exception in flight, and the bare throw
            // passes on that same object with "b()" added.
            e.stacktrace.push_back("b()");
            throw;
        }
    } catch (const std::runtime_error& e) {
        const auto* ours = dynamic_cast<const tavro::exception*>(&e);
        ASSERT_NE(ours, nullptr);
        EXPECT_EQ(ours->stacktrace, (Contexts{"a()", "b()"}));
        travelled = *ours;
    }
    const tavro::exception copy(travelled);
    EXPECT_STREQ(copy.what(), "Order rejected");
    EXPECT_EQ(copy.original_message, "Insufficient margin");
    EXPECT_EQ(copy.stacktrace, (Contexts{"a()", "b()"}));

    // The moved-from object is not read again, as its contents are unspecified.
    tavro::exception moved(std::move(travelled));
    EXPECT_STREQ(moved.what(), "Order rejected");
    EXPECT_EQ(moved.stacktrace, (Contexts{"a()", "b()"}));
}

TEST(ErrorTypes, LogicErrorIsCaughtAsStandardLogicError) {
    try {
        throw tavro::error("Bad option", "tavro::http::post_json()");
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Bad option");
        const auto* ours = dynamic_cast<const tavro::error*>(&e);
        ASSERT_NE(ours, nullptr);
        EXPECT_EQ(ours->stacktrace, Contexts{"tavro::http::post_json()"});
    }
}

}  // namespace
