// The fuzz targets' one way to report a broken property: the message on standard error, then
// abort(), which libFuzzer records as a crash and saves the input for. Checks run millions of
// times, so a message is only built when the check fails: give a literal, or a callable that
// returns the text.
#pragma once

#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <string>

// On the oracle's own functions: their branches are no coverage the fuzzer should chase, and
// tracing their comparisons would cost more than the code under test.
#define K7R_ORACLE [[clang::no_sanitize("coverage")]]

namespace k7r::fuzz {

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "\nproperty broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void check(bool holds, const char* what) {
  if (!holds) fail(what);
}

template <std::invocable Message>
void check(bool holds, Message&& what) {
  if (!holds) fail(what());
}

}  // namespace k7r::fuzz
