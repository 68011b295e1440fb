// Helpers shared by the application's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "k7r/app/device.hpp"
#include "k7r/shell/testing/test_backend.hpp"

namespace k7r::test {

// Standard output split into lines, captured around a callable.
template <class F>
std::vector<std::string> stdout_lines(F&& run) {
  ::testing::internal::CaptureStdout();
  run();
  std::istringstream text(::testing::internal::GetCapturedStdout());
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// A fresh directory that stands for the executable's directory; removed at the end.
class ResourceDir {
 public:
  ResourceDir() {
    std::random_device seed;
    path_ = std::filesystem::temp_directory_path() /
            ("k7r-app-test-" + std::to_string(seed()) + std::to_string(seed()));
    std::filesystem::create_directories(path_);
  }
  ~ResourceDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ResourceDir(const ResourceDir&) = delete;
  ResourceDir& operator=(const ResourceDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path firmware_path() const { return path_ / app::FIRMWARE_RESOURCE; }

  void write_firmware(const std::vector<std::uint8_t>& image) const {
    std::filesystem::create_directories(firmware_path().parent_path());
    std::ofstream out(firmware_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
  }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> sample_image(std::size_t size) {
  std::vector<std::uint8_t> image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return image;
}

// A gate that a fake update waits at until the test opens it. Neither side waits forever: a
// fault that keeps the other side away (an update that never reaches the gate, a test held
// up behind the update it means to open the gate for) fails the test with a message after
// DEADLINE, and the waiting side goes on so that the test ends.
class Gate {
 public:
  static constexpr std::chrono::seconds DEADLINE{30};

  void arrive() {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
    if (!changed_.wait_for(lock, DEADLINE, [&] { return open_; })) {
      ADD_FAILURE() << "the gate was not opened within " << DEADLINE.count()
                    << " s of the update's arrival: the test is held up elsewhere";
    }
  }
  void wait_until_arrived() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, DEADLINE, [&] { return arrived_; })) {
      ADD_FAILURE() << "nothing arrived at the gate within " << DEADLINE.count() << " s";
    }
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool open_ = false;
};

}  // namespace k7r::test
