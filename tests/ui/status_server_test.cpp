// The request handling on bytes alone: how a head that arrives in pieces is judged.
#include <gtest/gtest.h>

#include <string>

#include "ui/status_server.hpp"
#include "ui/status_snapshot.hpp"

namespace rz::ui {
namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

class StatusRequestTest : public ::testing::Test {
 protected:
  StatusReply judge(std::string_view received, bool ended) {
    return answer_status_request(received, ended,
                                 {kToken, "127.0.0.1:9", "http://127.0.0.1:9", &snapshot_, &commands_});
  }

  SharedSnapshot snapshot_;
  CommandSlot commands_;
};

TEST_F(StatusRequestTest, WaitsForTheWholeHeadWhateverWayItIsCut) {
  const std::string request =
      "POST /cancel HTTP/1.1\r\nHost: 127.0.0.1:9\r\nOrigin: http://127.0.0.1:9\r\n"
      "X-Launcher-Token: " +
      std::string(kToken) + "\r\n\r\n";
  const StatusReply whole = judge(request, false);
  ASSERT_EQ(whole.verdict, StatusVerdict::kAnswer);
  EXPECT_EQ(commands_.take_command(), UiCommand::kCancel);
  for (std::size_t cut = 0; cut < request.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(judge(request.substr(0, cut), false).verdict, StatusVerdict::kNeedMore);
    // Hung up there: closed without an answer, except where the request line is one word, which is
    // refused as "bad". No command is stored from a cut-off head.
    const bool one_word = cut > 0 && cut <= std::string_view("POST ").size();
    EXPECT_EQ(judge(request.substr(0, cut), true).verdict,
              one_word ? StatusVerdict::kAnswer : StatusVerdict::kClose);
    EXPECT_EQ(commands_.take_command(), std::nullopt);
  }
  // Bytes after the blank line (a body) change nothing.
  EXPECT_EQ(judge(request + "tail", false).bytes, whole.bytes);
}

TEST_F(StatusRequestTest, RefusesABadRequestLineAsSoonAsItIsComplete) {
  const StatusReply bad = judge("GET\r\n", false);
  ASSERT_EQ(bad.verdict, StatusVerdict::kAnswer);
  EXPECT_NE(bad.bytes.find("400 Bad Request"), std::string::npos);
  EXPECT_EQ(judge("GET", false).verdict, StatusVerdict::kNeedMore);
  EXPECT_EQ(judge("GET", true).bytes, bad.bytes);
  EXPECT_EQ(judge("GET /\xff", false).verdict, StatusVerdict::kNeedMore);
  EXPECT_EQ(judge("GET /\xff\r\n", false).verdict, StatusVerdict::kClose);
}

}  // namespace
}  // namespace rz::ui
