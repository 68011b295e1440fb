/*
 * Reads the text scale from the Windows Runtime class UISettings, through a hand-declared
 * interface. Only when that class is not registered does the registry value answer instead; other
 * failures are returned as a ShellError with the system's text.
 */
#include "winrt_text_scale.hpp"

#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include "com_handles.hpp"
#include "win32_text.hpp"

namespace k7r::shell::windows {
namespace {

// Windows.UI.ViewManagement.IUISettings2, which mingw has no header for: IInspectable's six
// slots, then get_TextScaleFactor.
const IID IID_UI_SETTINGS_2 = {
    0xBAD82401, 0x2721, 0x44F9, {0xBB, 0x91, 0x2B, 0xB2, 0x28, 0xBE, 0x44, 0x2F}};

// Called through the vtable, so the order of virtual methods is fixed: nothing may be declared
// before get_TextScaleFactor.
struct UiSettings2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_TextScaleFactor(double* value) = 0;
};

constexpr wchar_t UI_SETTINGS_CLASS[] = L"Windows.UI.ViewManagement.UISettings";

// What the Text size setting stores for the user, in percent (100 to 225); 1 when unset.
Expected<double, ShellError> stored_text_scale() {
  DWORD percent = 0;
  DWORD size = sizeof percent;
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility", L"TextScaleFactor",
                   RRF_RT_REG_DWORD, nullptr, &percent, &size);
  // A missing key or value is the normal unset case, not an error.
  if (status == ERROR_FILE_NOT_FOUND) return 1.0;
  if (status != ERROR_SUCCESS) {
    return unexpected(ShellError{"the text scale cannot be read: " +
                                 error_text(HRESULT_FROM_WIN32(static_cast<DWORD>(status)))});
  }
  // 150 percent becomes 1.5.
  return static_cast<double>(percent) / 100.0;
}

}  // namespace

Expected<double, ShellError> read_text_scale() {
  HSTRING_HEADER header;
  HSTRING name = nullptr;
  // The length leaves out the terminating null. The string only refers to the array and `header`,
  // so both must outlive its use and it is not deleted.
  HRESULT result = WindowsCreateStringReference(
      UI_SETTINGS_CLASS, static_cast<UINT32>(std::size(UI_SETTINGS_CLASS) - 1), &header, &name);
  ComRef<IInspectable> settings;
  if (SUCCEEDED(result)) result = RoActivateInstance(name, settings.put());
  if (result == REGDB_E_CLASSNOTREG) return stored_text_scale();
  auto settings2 = settings.query<UiSettings2>(IID_UI_SETTINGS_2);
  // Set only after a successful activation, so that an earlier error code is not overwritten.
  if (SUCCEEDED(result) && !settings2) result = E_NOINTERFACE;
  double scale = 1.0;
  if (SUCCEEDED(result)) result = settings2->get_TextScaleFactor(&scale);
  if (FAILED(result)) {
    return unexpected(ShellError{"the text scale cannot be read: " + error_text(result)});
  }
  return scale;
}

}  // namespace k7r::shell::windows
