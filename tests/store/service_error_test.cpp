/*
 * Checks how an HTTP answer turns into a retry hint and an error class. One table feeds header
 * lists to retry_hint_from, the other feeds status codes, each with the same Retry-After of 30, to
 * error_for_status. Rows run under SCOPED_TRACE with non-fatal expectations, so a failure names
 * its case and the later rows still run.
 */
#include "store/service_error.hpp"

#include <gtest/gtest.h>

namespace rz::store {
namespace {

TEST(RetryHint, ParsesOnlyPlainSecondsAndCapsThem) {
  struct Case {
    const char* name;
    std::vector<HttpHeader> headers;
    // nullopt means no usable hint and is not the same as 0, a hint of zero seconds.
    // 18446744073709551615 still fits 64 bits and is cut to 120, while one more fails to parse and
    // gives none.
    std::optional<std::uint32_t> hint;
  } cases[] = {
      {"plain", {{"Retry-After", "30"}}, 30},
      {"plus and spaces", {{"Retry-After", " +45 "}}, 45},
      {"tabs", {{"Retry-After", "\t7\t"}}, 7},
      {"zero", {{"Retry-After", "0"}}, 0},
      {"exactly the cap", {{"Retry-After", "120"}}, 120},
      {"capped", {{"Retry-After", "600"}}, 120},
      {"largest 64-bit value", {{"Retry-After", "18446744073709551615"}}, 120},
      {"beyond 64 bits", {{"Retry-After", "18446744073709551616"}}, std::nullopt},
      {"http date", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, std::nullopt},
      {"negative", {{"Retry-After", "-5"}}, std::nullopt},
      {"fraction", {{"Retry-After", "1.5"}}, std::nullopt},
      {"empty", {{"Retry-After", ""}}, std::nullopt},
      {"only a plus", {{"Retry-After", "+"}}, std::nullopt},
      {"two plus signs", {{"Retry-After", "++5"}}, std::nullopt},
      {"space inside", {{"Retry-After", "1 0"}}, std::nullopt},
      {"absent", {{"Content-Type", "application/json"}}, std::nullopt},
      {"name case ignored", {{"retry-AFTER", "12"}}, 12},
      {"first header wins", {{"Retry-After", "5"}, {"Retry-After", "9"}}, 5},
      {"first unusable header gives none", {{"Retry-After", "soon"}, {"Retry-After", "9"}}, std::nullopt},
      {"non-text value skipped", {{"Retry-After", "\xff"}, {"Retry-After", "9"}}, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(retry_hint_from(c.headers), c.hint);
  }
}

TEST(StatusClass, FourHundredsAreRejectedExcept429) {
  struct Case {
    int status;
    bool rejected;
  } cases[] = {{400, true},  {401, true},  {404, true},  {499, true}, {429, false},
               {500, false}, {503, false}, {599, false}, {600, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const ServiceError e = error_for_status(c.status, {{"Retry-After", "30"}});
    EXPECT_EQ(e.is_rejected(), c.rejected);
    if (c.rejected) {
      EXPECT_EQ(e.code, kHttp4xx);
      // The header was present here too, so a rejected request must drop the hint; 429, the 5xx
      // rows and 600 must pass the 30 on.
      EXPECT_FALSE(e.retry_hint);
    } else {
      EXPECT_EQ(e.retry_hint, 30u);
    }
  }
}

}  // namespace
}  // namespace rz::store
