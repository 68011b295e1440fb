// The claim on Linux as users meet it: one speaker node shared by programs of other users and
// other environments, and a claim folder that someone else prepared.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "emulated_speaker.hpp"
#include "k7r/core/updater.hpp"
#include "speaker_claim.hpp"

namespace k7r::core {
namespace {

namespace fs = std::filesystem;

constexpr uid_t NOBODY = 65534;

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A private scratch folder, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "k7r-claim-test.XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// How a claim taken in a forked child went: 0 taken, 1 busy, 2 another failure, 3 not run.
enum ChildClaim { TAKEN = 0, BUSY = 1, FAILED = 2, NOT_RUN = 3 };

// Takes the claim in a child process set up by `prepare` (which may drop to another user or
// change the environment) and reports how it went.
ChildClaim claim_in_child(const std::string& path, const std::function<bool()>& prepare) {
  const pid_t child = fork();
  if (child == 0) {
    if (!prepare()) _exit(NOT_RUN);
    auto claim = SpeakerClaim::take(path);
    if (claim) _exit(TAKEN);
    _exit(claim.error().io_kind() == IoErrorKind::Busy ? BUSY : FAILED);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? static_cast<ChildClaim>(WEXITSTATUS(status)) : NOT_RUN;
}

bool as_nobody() { return setgid(NOBODY) == 0 && setuid(NOBODY) == 0; }

// One node, every kind of other holder: each is refused while the first claim lives and takes
// the speaker once it has gone.
TEST(SpeakerClaimLinuxTest, TheSpeakerNodeIsClaimedForEveryUserAndEnvironment) {
  const ScratchFolder scratch;
  fs::permissions(scratch.path(), fs::perms(0755));
  const std::string node = (scratch.path() / "hidraw0").string();
  std::ofstream(node).put('\0');
  fs::permissions(node, fs::perms(0666));  // a node the seat's users may write, as udev grants

  struct Holder {
    const char* what;
    std::function<ChildClaim()> try_claim;
  };
  const std::vector<Holder> others = {
      {"another descriptor of this process",
       [&] {
         auto claim = SpeakerClaim::take(node);
         if (claim) return TAKEN;
         return claim.error().io_kind() == IoErrorKind::Busy ? BUSY : FAILED;
       }},
      {"another process without XDG_RUNTIME_DIR",
       [&] { return claim_in_child(node, [] { return unsetenv("XDG_RUNTIME_DIR") == 0; }); }},
      {"another process with its own XDG_RUNTIME_DIR", [&] {
         return claim_in_child(
             node, [&] { return setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1) == 0; });
       }}};
  const std::size_t descriptors = open_descriptors();
  {
    auto held = SpeakerClaim::take(node);
    ASSERT_TRUE(held) << held.error().display();
    for (const auto& other : others) EXPECT_EQ(other.try_claim(), BUSY) << other.what;
    if (geteuid() == 0) {
      EXPECT_EQ(claim_in_child(node, as_nobody), BUSY) << "another user";
    }
  }
  for (const auto& other : others) EXPECT_EQ(other.try_claim(), TAKEN) << other.what;
  if (geteuid() == 0) {
    EXPECT_EQ(claim_in_child(node, as_nobody), TAKEN) << "another user";
  }
  EXPECT_EQ(open_descriptors(), descriptors) << "a refused claim left its descriptor open";
  EXPECT_EQ(fs::file_size(node), 1u) << "the node was written or truncated";
}

// A program of another user that may read the node but not write it (a site's udev rule that
// made it 0644), holding it open read-only with a lock of some kind, until it is ended.
class Reader {
 public:
  enum Lock { FLOCK_EXCLUSIVE, READ_RECORD_LOCK, READ_OFD_LOCK };

  Reader(const std::string& node, Lock how) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      prctl(PR_SET_NAME, "k7r-reader");
      if (!as_nobody()) _exit(1);
      const int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
      struct flock range {};
      range.l_type = F_RDLCK;
      range.l_whence = SEEK_SET;
      const bool locked =
          fd >= 0 && (how == FLOCK_EXCLUSIVE    ? flock(fd, LOCK_EX | LOCK_NB) == 0
                      : how == READ_RECORD_LOCK ? fcntl(fd, F_SETLK, &range) == 0
                                                : fcntl(fd, F_OFD_SETLK, &range) == 0);
      if (!locked) _exit(1);
      if (write(ready[1], "1", 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    pollfd wait_for{ready[0], POLLIN, 0};
    char byte = 0;
    locked_ = pid_ > 0 && poll(&wait_for, 1, 10000) == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~Reader() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool locked() const { return locked_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

// Only a writer of the node can hold the claim: a mere reader's flock() is no obstacle and it
// cannot take the claim itself; its read record lock, the one lock a reader can take that
// conflicts, is refused by name so that someone can end it.
TEST(SpeakerClaimLinuxTest, AReaderOfTheNodeCannotHoldTheClaimAndIsNamedWhenItBlocksIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs another user";
  const ScratchFolder scratch;
  fs::permissions(scratch.path(), fs::perms(0755));
  const std::string node = (scratch.path() / "hidraw0").string();
  std::ofstream(node).put('\0');
  fs::permissions(node, fs::perms(0644));  // readable by everyone, writable by root alone

  auto by_reader = claim_in_child(node, as_nobody);
  EXPECT_EQ(by_reader, FAILED) << "a user who may only read the node took the claim";

  struct Case {
    const char* lock;
    Reader::Lock how;
    bool blocks;
  };
  const Case cases[] = {
      {"flock(LOCK_EX) on a read-only descriptor", Reader::FLOCK_EXCLUSIVE, false},
      {"a read record lock (F_SETLK)", Reader::READ_RECORD_LOCK, true},
      {"a read open-file-description lock (F_OFD_SETLK)", Reader::READ_OFD_LOCK, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lock);
    const Reader reader(node, c.how);
    ASSERT_TRUE(reader.locked());
    auto claim = SpeakerClaim::take(node);
    if (!c.blocks) {
      EXPECT_TRUE(claim) << claim.error().display();
      continue;
    }
    ASSERT_FALSE(claim);
    EXPECT_EQ(claim.error().io_kind(), IoErrorKind::Busy);
    EXPECT_EQ(claim.error().text(),
              "the speaker is held by a program that only reads it: k7r-reader (process " +
                  std::to_string(reader.pid()) + ", user nobody) has a read lock on " + node);
  }
  EXPECT_TRUE(SpeakerClaim::take(node)) << "a reader's lock outlived it";
}

TEST(SpeakerClaimLinuxTest, ANodeThatCannotBeOpenedIsNamedAndIsNotABusySpeaker) {
  const ScratchFolder scratch;
  const std::string node = (scratch.path() / "hidraw7").string();
  auto missing = SpeakerClaim::take(node);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().io_kind(), IoErrorKind::Other);
  EXPECT_EQ(missing.error().text(),
            "cannot claim the speaker: " + node + ": No such file or directory");
  EXPECT_FALSE(fs::exists(node)) << "the claim made a node";
  if (geteuid() != 0) return;
  fs::permissions(scratch.path(), fs::perms(0755));
  std::ofstream(node).put('\0');
  fs::permissions(node, fs::perms(0600));  // root's alone: another user may not write it
  EXPECT_EQ(claim_in_child(node, as_nobody), FAILED);
}

// The claim folder of a path that names no node, prepared by someone else in each of the ways
// a user of a shared machine could: refused, named with what to remove, and nothing is made
// where it leads.
class ClaimFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  }
  void TearDown() override {
    detail::claim_folder_checked_hook = nullptr;
    detail::lock_file_opened_hook = nullptr;
    if (saved_) {
      setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }
  fs::path folder() const { return runtime_.path() / "k7r-updater"; }

  ScratchFolder runtime_;
  ScratchFolder elsewhere_;
  std::optional<std::string> saved_;
};

TEST_F(ClaimFolderTest, AFolderThatIsNotOursIsRefusedAndNamed) {
  struct Planted {
    const char* form;
    std::function<void(const fs::path&, const fs::path&)> plant;
    bool needs_root;
    const char* says = nullptr;  // what the refusal says it is, when a row checks it
  };
  const std::vector<Planted> planted = {
      {"a file", [](const fs::path& f, const fs::path&) { std::ofstream(f) << "x"; }, false,
       " is not a folder, not a private folder of this user; remove it and try again"},
      {"a symbolic link to a private folder",
       [](const fs::path& f, const fs::path& target) {
         fs::permissions(target, fs::perms(0700));
         fs::create_directory_symlink(target, f);
       },
       false, " is a symbolic link, not a private folder of this user; remove it and try again"},
      {"a folder others can write into",
       [](const fs::path& f, const fs::path&) {
         fs::create_directory(f);
         fs::permissions(f, fs::perms(0777));
       },
       false, " is writable by other users, not a private folder of this user"},
      {"a folder its group can write into",
       [](const fs::path& f, const fs::path&) {
         fs::create_directory(f);
         fs::permissions(f, fs::perms(0770));
       },
       false},
      {"a folder of another user",
       [](const fs::path& f, const fs::path&) {
         fs::create_directory(f);
         fs::permissions(f, fs::perms(0700));
         ASSERT_EQ(chown(f.c_str(), NOBODY, NOBODY), 0);
       },
       true, " is owned by user nobody, not by this user; an administrator must remove it"},
  };
  for (const auto& p : planted) {
    if (p.needs_root && geteuid() != 0) continue;
    SCOPED_TRACE(p.form);
    fs::remove_all(folder());
    p.plant(folder(), elsewhere_.path());
    const std::size_t descriptors = open_descriptors();
    auto claim = SpeakerClaim::take("k7r-emu:1:hidraw0");
    ASSERT_FALSE(claim);
    EXPECT_EQ(claim.error().io_kind(), IoErrorKind::Other);
    EXPECT_NE(claim.error().text().find(folder().string() + " is "), std::string::npos)
        << claim.error().text();
    EXPECT_NE(claim.error().text().find("remove it"), std::string::npos) << claim.error().text();
    EXPECT_TRUE(claim.error().text().starts_with(
        "cannot claim the speaker k7r-emu:1:hidraw0: its claim folder " + folder().string()))
        << claim.error().text();
    if (p.says != nullptr) {
      EXPECT_NE(claim.error().text().find(folder().string() + p.says), std::string::npos)
          << claim.error().text();
    }
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_TRUE(fs::is_empty(elsewhere_.path())) << "a lock file was made where the link leads";
    if (fs::is_directory(fs::symlink_status(folder()))) {
      EXPECT_TRUE(fs::is_empty(folder()));
    }
  }
  // Once it is removed, the claim makes its own.
  fs::remove_all(folder());
  auto claim = SpeakerClaim::take("k7r-emu:1:hidraw0");
  ASSERT_TRUE(claim) << claim.error().display();
  EXPECT_EQ(fs::status(folder()).permissions(), fs::perms(0700));
}

// Another user's private folder where this user's should be (/tmp/k7r-updater-UID made by someone
// else): this user cannot even look into it, and cannot remove it either.
TEST_F(ClaimFolderTest, AnotherUsersFolderThatCannotBeEnteredNamesItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs another user";
  fs::permissions(runtime_.path(), fs::perms(0755));
  fs::create_directory(folder());
  fs::permissions(folder(), fs::perms(0700));
  int text[2];
  ASSERT_EQ(pipe(text), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(text[0]);
    if (!as_nobody()) _exit(1);
    auto claim = SpeakerClaim::take("k7r-emu:1:hidraw0");
    const std::string said = claim ? "taken" : claim.error().text();
    _exit(write(text[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }
  close(text[1]);
  std::string said;
  char buffer[512];
  pollfd wait_for{text[0], POLLIN, 0};
  while (poll(&wait_for, 1, 10000) == 1) {
    const ssize_t n = read(text[0], buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  close(text[0]);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(said, "cannot claim the speaker k7r-emu:1:hidraw0: its claim folder " +
                      folder().string() +
                      " is owned by user root, not by this user; an administrator must remove it");
}

// The lock file cannot be made (here a folder stands in its place; a full disk is the same
// path): the refusal names the device and the file.
TEST_F(ClaimFolderTest, ALockFileThatCannotBeMadeIsNamedWithItsDevice) {
  fs::create_directory(folder());
  fs::permissions(folder(), fs::perms(0700));
  fs::create_directory(folder() / "k7r-emu%3A1%3Ahidraw0.lock");
  auto claim = SpeakerClaim::take("k7r-emu:1:hidraw0");
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error().io_kind(), IoErrorKind::Other);
  EXPECT_EQ(claim.error().text(), "cannot claim the speaker k7r-emu:1:hidraw0: its lock file " +
                                      folder().string() +
                                      "/k7r-emu%3A1%3Ahidraw0.lock cannot be made: Is a directory");
}

// A claim leaves no lock file behind, and a claim that opened the file just before its holder
// removed it does not hold that removed file beside the next claim's new one.
TEST_F(ClaimFolderTest, LockFilesGoWithTheirClaims) {
  const std::size_t descriptors = open_descriptors();
  {
    auto first = SpeakerClaim::take("k7r-emu:1:hidraw0");
    ASSERT_TRUE(first) << first.error().display();
    auto second = SpeakerClaim::take("k7r-emu:1:hidraw1");
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 2);
  }
  EXPECT_TRUE(fs::is_empty(folder())) << "a lock file outlived its claim";
  EXPECT_EQ(open_descriptors(), descriptors);

  // The holder ends between the late claim's opening of the file and its locking.
  static std::optional<SpeakerClaim> holder;
  auto held = SpeakerClaim::take("k7r-emu:1:hidraw0");
  ASSERT_TRUE(held);
  holder.emplace(std::move(*held));
  detail::lock_file_opened_hook = [] {
    detail::lock_file_opened_hook = nullptr;
    holder.reset();
  };
  auto late = SpeakerClaim::take("k7r-emu:1:hidraw0");
  ASSERT_TRUE(late) << late.error().display();
  auto next = SpeakerClaim::take("k7r-emu:1:hidraw0");
  ASSERT_FALSE(next) << "two claims of one speaker at once";
  EXPECT_EQ(next.error().io_kind(), IoErrorKind::Busy);
}

// An ordinary user's updater before a folder of root's at its place, which it may read but not
// write, holding a lock file that anyone may write (as someone who wants to hold that user's
// speaker away would leave it): refused for its owner, never claimed through.
TEST_F(ClaimFolderTest, AnOrdinaryUsersClaimRefusesAFolderOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  fs::permissions(runtime_.path(), fs::perms(0755));
  fs::create_directory(folder());
  fs::permissions(folder(), fs::perms(0755));
  const fs::path planted = folder() / "k7r-emu%3A1%3Ahidraw0.lock";
  std::ofstream(planted).put('x');
  fs::permissions(planted, fs::perms(0666));

  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    if (!as_nobody()) _exit(NOT_RUN);
    auto claim = SpeakerClaim::take("k7r-emu:1:hidraw0");
    const std::string told = claim ? "taken" : claim.error().text();
    _exit(write(pipe_ends[1], told.data(), told.size()) == static_cast<ssize_t>(told.size())
              ? 0
              : NOT_RUN);
  }
  close(pipe_ends[1]);
  std::string told;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    told.append(buffer, static_cast<std::size_t>(n));
  close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not report";
  EXPECT_NE(told, "taken");
  // The refusal names the folder; a lock file that could not be made would name only itself.
  EXPECT_NE(told.find(folder().string()), std::string::npos) << told;
}

// The folder swapped for a link to someone else's folder between its check and the making of the
// lock file: the lock file still lands in the folder that was checked.
TEST_F(ClaimFolderTest, AFolderSwappedAfterItsCheckIsNotFollowed) {
  static fs::path checked;
  static fs::path swapped_in;
  checked = folder();
  swapped_in = elsewhere_.path();
  detail::claim_folder_checked_hook = [] {
    fs::rename(checked, fs::path(checked) += ".moved");
    fs::create_directory_symlink(swapped_in, checked);
  };
  auto claim = SpeakerClaim::take("k7r-emu:1:hidraw0");
  ASSERT_TRUE(claim) << claim.error().display();
  EXPECT_TRUE(fs::is_empty(elsewhere_.path()));
  EXPECT_TRUE(fs::exists(fs::path(folder()) += ".moved/k7r-emu%3A1%3Ahidraw0.lock"));
}

// Through the whole update: a claim that cannot be made is that failure, not a busy speaker, and
// the speaker is never opened.
class NodeUpdateTest : public testing::EmulatedSpeakerTest {
 protected:
  void TearDown() override {
    testing::unset_env("K7R_EMU_NODES");
    EmulatedSpeakerTest::TearDown();
  }
};

TEST_F(NodeUpdateTest, AClaimThatCannotBeMadeIsReportedAsItselfAndOpensNothing) {
  const ScratchFolder scratch;
  const std::string nodes = (scratch.path() / "no-such-folder").string();
  testing::set_env("K7R_EMU_NODES", nodes.c_str());
  auto refused = update_firmware(0x0416, 0x3F00, std::vector<std::uint8_t>(100, 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "IO error: cannot claim the speaker: " + nodes + "/hidraw0: No such file or directory");
  EXPECT_EQ(counters().opens + counters().failed_opens, 0u);
}

// A reader's lock on the only speaker is the update's refusal, with its name, and the speaker is
// never opened.
TEST_F(NodeUpdateTest, AReadersLockIsTheUpdatesRefusalWithItsName) {
  if (geteuid() != 0) GTEST_SKIP() << "needs another user";
  const ScratchFolder scratch;
  fs::permissions(scratch.path(), fs::perms(0755));
  const std::string node = (scratch.path() / "hidraw0").string();
  std::ofstream(node).put('\0');
  fs::permissions(node, fs::perms(0644));
  testing::set_env("K7R_EMU_NODES", scratch.path().c_str());
  const Reader reader(node, Reader::READ_RECORD_LOCK);
  ASSERT_TRUE(reader.locked());
  auto refused = update_firmware(0x0416, 0x3F00, std::vector<std::uint8_t>(100, 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().io_kind(), IoErrorKind::Busy);
  EXPECT_EQ(refused.error().display(),
            "IO error: the speaker is held by a program that only reads it: k7r-reader (process " +
                std::to_string(reader.pid()) + ", user nobody) has a read lock on " + node);
  EXPECT_EQ(counters().opens + counters().failed_opens, 0u);
}

}  // namespace
}  // namespace k7r::core
