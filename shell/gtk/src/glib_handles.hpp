// Owning handles for GLib, GIO and WebKit objects, so that no function of the backend releases
// anything by hand and an early return cannot leak: a unique handle for each free function,
// and a reference-counting handle for GObjects, GBytes and WebKit's boxed reference types.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

namespace k7r::shell::gtk {

// A C release function as the deleter of a std::unique_ptr.
template <auto RELEASE>
struct Deleter {
  template <class T>
  void operator()(T* object) const {
    RELEASE(object);
  }
};

template <class T, auto RELEASE>
using UniqueHandle = std::unique_ptr<T, Deleter<RELEASE>>;

using GErrorPtr = UniqueHandle<GError, g_error_free>;
using GCharPtr = UniqueHandle<gchar, g_free>;
using GMainLoopPtr = UniqueHandle<GMainLoop, g_main_loop_unref>;
using GSettingsSchemaPtr = UniqueHandle<GSettingsSchema, g_settings_schema_unref>;
using WebKitUserScriptPtr = UniqueHandle<WebKitUserScript, webkit_user_script_unref>;
using WebKitApplicationInfoPtr = UniqueHandle<WebKitApplicationInfo, webkit_application_info_unref>;

// Fills a unique handle through a C function's out-parameter: `call(..., out(handle))`. The
// handle takes what the call wrote when the full expression ends.
template <class Handle>
class OutParam {
 public:
  explicit OutParam(Handle& handle) : handle_(handle) {}
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;
  ~OutParam() { handle_.reset(raw_); }
  operator typename Handle::pointer *() { return &raw_; }  // NOLINT: converts on purpose

 private:
  Handle& handle_;
  typename Handle::pointer raw_ = nullptr;
};

template <class Handle>
OutParam<Handle> out(Handle& handle) {
  return OutParam<Handle>(handle);
}

// A counted reference: copying takes another reference, destruction gives one back.
template <class T, auto REF, auto UNREF>
class SharedHandle {
 public:
  SharedHandle() = default;
  // Takes over a reference the caller already holds (a "transfer full" result).
  static SharedHandle adopt(T* object) {
    SharedHandle handle;
    handle.object_ = object;
    return handle;
  }
  // Takes a reference of its own.
  static SharedHandle ref(T* object) {
    if (object != nullptr) REF(object);
    return adopt(object);
  }

  SharedHandle(const SharedHandle& other) : object_(other.object_) {
    if (object_ != nullptr) REF(object_);
  }
  SharedHandle(SharedHandle&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  SharedHandle& operator=(SharedHandle other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~SharedHandle() {
    if (object_ != nullptr) UNREF(object_);
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() { SharedHandle().swap(*this); }
  // Gives up the reference without releasing it.
  T* release() { return std::exchange(object_, nullptr); }
  void swap(SharedHandle& other) noexcept { std::swap(object_, other.object_); }

 private:
  T* object_ = nullptr;
};

template <class T>
using GObjectRef = SharedHandle<T, g_object_ref, g_object_unref>;
using GBytesRef = SharedHandle<GBytes, g_bytes_ref, g_bytes_unref>;
using WebKitScriptMessageReplyRef =
    SharedHandle<WebKitScriptMessageReply, webkit_script_message_reply_ref,
                 webkit_script_message_reply_unref>;

// A new GObject whose floating reference (widgets, web views) becomes the handle's own.
template <class T>
GObjectRef<T> adopt_sunk(gpointer object) {
  return GObjectRef<T>::adopt(object != nullptr ? static_cast<T*>(g_object_ref_sink(object))
                                                : nullptr);
}

}  // namespace k7r::shell::gtk
