#include "k7r/core/update_progress.hpp"

#include <utility>

namespace k7r::core {

namespace {

thread_local UpdateProgressScope* current_scope = nullptr;

}  // namespace

UpdateProgressScope::UpdateProgressScope(UpdateProgress observer)
    : observer_(std::move(observer)), previous_(current_scope) {
  current_scope = this;
}

UpdateProgressScope::~UpdateProgressScope() { current_scope = previous_; }

void report_update_progress(std::uint64_t acknowledged, std::uint64_t total) noexcept {
  if (current_scope == nullptr || !current_scope->observer_) return;
  try {
    current_scope->observer_(acknowledged, total);
  } catch (...) {
    // Progress is for the user's eyes; the speaker's update goes on without it.
  }
}

}  // namespace k7r::core
