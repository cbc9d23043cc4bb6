/*
 * Checks how one value is read out of a request target's query, and how the loopback listener
 * answers a browser and ends its wait for the code. The listener tests open port 0, so the system
 * picks a free port, and the request is sent to the port the listener then reports. WaitForCode
 * keeps the test's thread busy, so the browser runs in a second one. That thread is joined before
 * the strings it fills are compared, and no lock is needed for them.
 */
#include "token/loopback_listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/loopback_browser.h"
#include "support/result_matchers.h"

namespace tessaline::token {
namespace {

using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

// The browser's request to the listener; its answer, as a browser reads it.
std::string Browse(int port, const std::string& request) {
  return testing::SendToLoopback(port, request);
}

// The empty line at the end closes the header block, so the request is whole without a body.
std::string Get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

TEST(LoopbackListenerTest, QueryValues) {
  // A `%2F` turns into a slash and a `+` into a space, while `%zz%4` holds no valid escape and
  // stays as written. The name has to match whole, so `xcode` does not answer for `code`, and an
  // absent name reads the same as an empty value.
  const struct {
    const char* target;
    const char* name;
    const char* value;
  } cases[] = {
      {"/?code=4%2F0Ab-x&state=s", "code", "4/0Ab-x"},
      {"/?code=4%2F0Ab-x&state=s", "state", "s"},
      {"/?a=1+2&scope=x%20y", "a", "1 2"},
      {"/?scope=x%20y#fragment", "scope", "x y"},
      {"/?code", "code", ""},
      {"/?code=%zz%4", "code", "%zz%4"},
      {"/", "code", ""},
      {"/?xcode=1", "code", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueryValue(c.target, c.name), c.value) << c.target;
  }
}

// Other requests (the browser's /favicon.ico, a HEAD) get 404 and the wait
// goes on; the redirect with the right state brings the code.
TEST(LoopbackListenerTest, RedirectWithTheStateBringsTheCode) {
  core::Result<LoopbackListener> listener = LoopbackListener::Open(0);
  ASSERT_OK(listener);
  EXPECT_EQ(listener->RedirectUri(),
            "http://127.0.0.1:" + std::to_string(listener->port()) + "/");
  std::string answers[3];
  // The order matters: the first two requests must leave the wait running, or the third would find
  // nobody to answer it.
  std::thread browser([&] {
    answers[0] = Browse(listener->port(), Get("/favicon.ico"));
    answers[1] = Browse(listener->port(), "garbage\r\n\r\n");
    answers[2] = Browse(listener->port(), Get("/?state=st-1&code=c-1&scope=x"));
  });
  core::Result<core::Secret> code =
      listener->WaitForCode("st-1", Clock::now() + std::chrono::seconds(20));
  // Joined ahead of the first ASSERT on the result: a failed ASSERT returns at once, and
  // destroying a thread that is still joinable ends the process.
  browser.join();
  ASSERT_OK(code) << code.error().message();
  EXPECT_EQ(code->view(), "c-1");
  EXPECT_THAT(answers[0], HasSubstr("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_THAT(answers[1], HasSubstr("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_THAT(answers[2], HasSubstr("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(answers[2], HasSubstr("the sign-in is complete"));
}

TEST(LoopbackListenerTest, WrongStateDeclinedOrSilenceEndsTheWait) {
  const struct {
    const char* target;  // nullptr: no browser comes
    const char* error;
  } cases[] = {
      {"/?state=forged&code=c-1",
       "the redirect carried a state that is not the one sent: refused (an "
       "answer meant for another sign-in, or a forged one)"},
      {"/?code=c-1",
       "the redirect carried a state that is not the one sent: "
       "refused (an answer meant for another sign-in, or a "
       "forged one)"},
      {"/?state=st-1&error=access_denied",
       "the sign-in was declined in the browser (access_denied)"},
      {"/?state=st-1", "the redirect carried no code"},
      {nullptr,
       "no redirect from the browser came in time: run the same command "
       "again and open the new address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target ? c.target : "silence");
    core::Result<LoopbackListener> listener = LoopbackListener::Open(0);
    ASSERT_OK(listener);
    std::string answer;
    // The silent case starts a thread too, one that sends nothing, so the join below suits every
    // case. Its deadline is 100 ms instead of 20 s because it has to run out.
    std::thread browser([&] {
      if (c.target) answer = Browse(listener->port(), Get(c.target));
    });
    core::Result<core::Secret> code = listener->WaitForCode(
        "st-1",
        Clock::now() + std::chrono::milliseconds(c.target ? 20000 : 100));
    browser.join();
    ASSERT_FALSE(code.ok());
    EXPECT_EQ(code.error().message(), c.error);
    if (c.target) {
      EXPECT_THAT(answer, HasSubstr("nothing was stored"));
    }
  }
}

}  // namespace
}  // namespace tessaline::token
