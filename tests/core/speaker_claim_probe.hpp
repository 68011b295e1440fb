// A speaker's claim held by a thread of its own, as another program would hold it. On Windows
// the thread that holds a claim could take it again, so the prober is never the updating thread.
#pragma once

#include <future>
#include <string>
#include <thread>

#include "hid_link.hpp"
#include "speaker_claim.hpp"

namespace k7r::testing {

class ClaimHeldElsewhere {
 public:
  explicit ClaimHeldElsewhere(std::string path) {
    std::promise<bool> taken;
    auto result = taken.get_future();
    holder_ = std::thread([this, path = std::move(path), taken = std::move(taken)]() mutable {
      auto claim = core::SpeakerClaim::take(path);
      taken.set_value(claim.has_value());
      release_.get_future().wait();
    });
    taken_ = result.get();
  }
  ~ClaimHeldElsewhere() {
    release_.set_value();
    holder_.join();
  }
  ClaimHeldElsewhere(const ClaimHeldElsewhere&) = delete;
  ClaimHeldElsewhere& operator=(const ClaimHeldElsewhere&) = delete;

  bool taken() const { return taken_; }

 private:
  std::promise<void> release_;
  std::thread holder_;
  bool taken_ = false;
};

// True when every present speaker with these identifiers can be claimed: nothing still holds
// one.
inline bool speakers_claimable(std::uint16_t vendor_id, std::uint16_t product_id) {
  auto paths = core::device_paths(vendor_id, product_id);
  if (!paths) return true;
  for (const auto& path : *paths) {
    if (!ClaimHeldElsewhere(path).taken()) return false;
  }
  return true;
}

}  // namespace k7r::testing
