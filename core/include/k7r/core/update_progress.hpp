// How far an update is, for whoever runs it: the bytes of the image the speaker has
// acknowledged, out of the image's length.
#pragma once

#include <cstdint>
#include <functional>

namespace k7r::core {

using UpdateProgress = std::function<void(std::uint64_t acknowledged, std::uint64_t total)>;

// Observes the updates run on this thread while it lives (the update is synchronous, so that is
// the caller's update); the observer set before is restored when it ends.
class UpdateProgressScope {
 public:
  explicit UpdateProgressScope(UpdateProgress observer);
  ~UpdateProgressScope();
  UpdateProgressScope(const UpdateProgressScope&) = delete;
  UpdateProgressScope& operator=(const UpdateProgressScope&) = delete;

 private:
  friend void report_update_progress(std::uint64_t, std::uint64_t) noexcept;

  UpdateProgress observer_;
  UpdateProgressScope* previous_;
};

// Tells this thread's observer, if there is one. An observer that fails does not end the
// update: its failure is dropped.
void report_update_progress(std::uint64_t acknowledged, std::uint64_t total) noexcept;

}  // namespace k7r::core
