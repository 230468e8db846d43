// The pooled random source: what a replaced source gives is used per draw, draws differ, and a
// forked child never hands out the bytes its parent hands out next.
#include "vyrRandom.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <set>

using namespace vyr;

namespace {
using TKey = std::array<std::uint8_t, 4>;

TKey Draw() {
  TKey key{};
  RandomBytesPooled(key);
  return key;
}
}  // namespace

TEST(RandomPool, AReplacedSourceIsCalledForEachDraw) {
  int calls = 0;
  SetRandomSource([&](std::span<std::uint8_t> aBytes) {
    ++calls;
    for (std::size_t i = 0; i < aBytes.size(); ++i) aBytes[i] = static_cast<std::uint8_t>(i + 1);
  });
  EXPECT_EQ(Draw(), (TKey{1, 2, 3, 4}));
  EXPECT_EQ(Draw(), (TKey{1, 2, 3, 4}));
  EXPECT_EQ(calls, 2);
  SetRandomSource({});
}

TEST(RandomPool, DrawsAcrossSeveralBlocksDiffer) {
  std::set<TKey> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(Draw());  // about 16 blocks
  EXPECT_GT(seen.size(), 990u);  // 32-bit keys: a few collisions at most
}

TEST(RandomPool, AForkedChildDoesNotReuseItsParentsBlock) {
  Draw();  // the block is filled before the fork
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const TKey key = Draw();
    ::_exit(::write(fds[1], key.data(), key.size()) == static_cast<ssize_t>(key.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  const TKey parent = Draw();
  TKey fromChild{};
  EXPECT_EQ(::read(fds[0], fromChild.data(), fromChild.size()), static_cast<ssize_t>(fromChild.size()));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(parent, fromChild);
}
