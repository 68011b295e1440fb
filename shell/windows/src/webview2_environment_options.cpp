/*
 * Implements the two COM objects the runtime reads its start-up settings from: the options, and
 * the scheme registration they hand out. Both are read-only, so their setters answer E_NOTIMPL.
 * Strings and arrays returned by the getters are allocated with CoTaskMemAlloc and pass to the
 * caller. Each object deletes itself when its last reference is released.
 */
#include "webview2_environment_options.hpp"

#include <atomic>
#include <cstring>
#include <string>

#include "page_address.hpp"
#include "page_names.hpp"
#include "win32_text.hpp"

namespace k7r::shell::windows {
namespace {

// A CoTaskMemAlloc copy, which the caller of a getter frees.
LPWSTR co_task_copy(const std::wstring& text) {
  // The terminator is counted: L"app" takes (3 + 1) * 2 = 8 bytes.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  // Out of memory comes back as null, which the getters turn into E_OUTOFMEMORY.
  if (copy != nullptr) std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

// Reference counting and QueryInterface shared by both objects.
template <class Self>
class Counted {
 public:
  ULONG add_reference() { return ++references_; }
  ULONG release_reference() {
    // The decremented value is kept in a local: once this reference is given up, another thread
    // may delete the object, so references_ must not be read again.
    const ULONG left = --references_;
    // The cast to Self makes delete run the real class's destructor, as this base has no virtual
    // one.
    if (left == 0) delete static_cast<Self*>(this);
    return left;
  }

 private:
  // Starts at one for the creator, so whoever receives a new object takes that reference over
  // without AddRef.
  std::atomic<ULONG> references_{1};
};

class AppSchemeRegistration final : public ICoreWebView2CustomSchemeRegistration,
                                    public Counted<AppSchemeRegistration> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) ||
        IsEqualIID(iid, IID_ICoreWebView2CustomSchemeRegistration)) {
      *object = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Counted's methods have names of their own, so these forwards are needed to fill the
  // interface's virtual slots.
  ULONG STDMETHODCALLTYPE AddRef() override { return add_reference(); }
  ULONG STDMETHODCALLTYPE Release() override { return release_reference(); }

  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    if (name == nullptr) return E_POINTER;
    *name = co_task_copy(wide(APP_SCHEME));
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override { return get(value, TRUE); }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return E_NOTIMPL; }
  // The array and the string in it are separate allocations, and the caller frees both. The
  // outputs are written only once both exist.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (count == nullptr || origins == nullptr) return E_POINTER;
    auto* list = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
    if (list == nullptr) return E_OUTOFMEMORY;
    list[0] = co_task_copy(wide(APP_ORIGIN));
    if (list[0] == nullptr) {
      // The array has not reached the caller yet, so it is freed here.
      CoTaskMemFree(list);
      return E_OUTOFMEMORY;
    }
    *count = 1;
    *origins = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    return get(value, TRUE);
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return E_NOTIMPL; }

 private:
  static HRESULT get(BOOL* out, BOOL value) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
  }
};

// The options: all defaults but the scheme registration. The runtime asks for each numbered
// options interface it knows; this object answers the first and the fourth.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions4,
                                 public Counted<EnvironmentOptions> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // The object has two interface bases, each with its own IUnknown, so the cast must name one.
    // COM identity needs the same pointer for every IUnknown query, hence the first interface is
    // used for it each time.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions)) {
      *object = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions4)) {
      *object = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    add_reference();
    return S_OK;
  }
  // One override serves both bases, so references taken through either interface share one count.
  ULONG STDMETHODCALLTYPE AddRef() override { return add_reference(); }
  ULONG STDMETHODCALLTYPE Release() override { return release_reference(); }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return none(value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return none(value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    // The runtime version the SDK was made for: older runtimes lack what we call.
    if (value == nullptr) return E_POINTER;
    *value = co_task_copy(L"131.0.2903.40");
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return E_NOTIMPL;
  }

  // Makes a new registration on each call. The array is allocated first, so a failure there leaves
  // no registration to release.
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (count == nullptr || registrations == nullptr) return E_POINTER;
    auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (list == nullptr) return E_OUTOFMEMORY;
    list[0] = new AppSchemeRegistration();  // the caller releases it
    *count = 1;
    *registrations = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return E_NOTIMPL;
  }

 private:
  // A null string with S_OK tells the runtime that the option is not set and its default applies.
  static HRESULT none(LPWSTR* value) {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    return S_OK;
  }
};

}  // namespace

// adopt() takes over the reference the object is born with; adding another would keep it from ever
// being deleted.
ComRef<ICoreWebView2EnvironmentOptions> make_environment_options() {
  return ComRef<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions());
}

}  // namespace k7r::shell::windows
