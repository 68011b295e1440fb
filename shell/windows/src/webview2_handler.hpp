// WebView2's completion and event handlers as small COM objects around a function: mingw has
// no WRL Callback. Each handler interface has one method, Invoke(Args...).
#pragma once

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <variant>

#include "com_handles.hpp"

namespace k7r::shell::windows {

// The outcome of an asynchronous call, owned together by the caller that waits for it and by
// the completion handler: a handler the runtime calls late (after an abort, or with E_ABORT
// inside DestroyWindow) writes to a live object, never to the stack of a call that has
// returned.
template <class Value = std::monostate>
struct Completion {
  static std::shared_ptr<Completion> make() { return std::make_shared<Completion>(); }

  bool done = false;
  HRESULT result = E_PENDING;
  Value value{};
};

template <class Interface, class... Args>
class Handler final : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;

  // A new handler with one reference, which the returned ComRef holds.
  static ComRef<Interface> make(const IID& iid, Function function) {
    return ComRef<Interface>::adopt(new Handler(iid, std::move(function)));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // The runtime calls in here: nothing thrown may leave.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return function_(args...);
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

 private:
  Handler(const IID& iid, Function function) : iid_(iid), function_(std::move(function)) {}
  ~Handler() = default;

  IID iid_;
  Function function_;
  std::atomic<ULONG> references_{1};
};

}  // namespace k7r::shell::windows
