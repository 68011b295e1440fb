/*
 * Answers a page's question about its window by asking Win32 at the moment of the call; nothing is
 * kept between calls. query_window picks the source for the query and returns plain JSON: a
 * number, a boolean, a string, an x/y or width/height object, or an array of monitors. Whether the
 * window can be maximized or minimized is answered from the configuration, not from the window's
 * styles.
 */
#include "win32_window_queries.hpp"

#include <dwmapi.h>
#include <shellscalingapi.h>

#include <string>

#include "win32_text.hpp"

namespace k7r::shell::windows {
namespace {

nlohmann::json position_json(LONG x, LONG y) { return {{"x", x}, {"y", y}}; }
nlohmann::json size_json(LONG width, LONG height) { return {{"width", width}, {"height", height}}; }

// JSON null when there is no monitor or it cannot be described. Positions may be negative: a
// monitor spanning x from -1920 to 0 gives x = -1920 and width 1920.
nlohmann::json monitor_json(HMONITOR monitor) {
  MONITORINFOEXW info{};
  // The size tells GetMonitorInfoW that this is the extended structure; szDevice is filled only
  // then.
  info.cbSize = sizeof info;
  if (monitor == nullptr || GetMonitorInfoW(monitor, &info) == FALSE) return nullptr;
  UINT dpi_x = 96;
  UINT dpi_y = 96;
  // Only the horizontal DPI is used: 144 gives a scale factor of 1.5, and a failed call gives 1.0.
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) dpi_x = 96;
  const RECT& area = info.rcMonitor;
  return {{"name", narrow(info.szDevice)},
          {"position", position_json(area.left, area.top)},
          {"size", size_json(area.right - area.left, area.bottom - area.top)},
          {"scaleFactor", static_cast<double>(dpi_x) / 96.0}};
}

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  reinterpret_cast<nlohmann::json*>(list)->push_back(monitor_json(monitor));
  // TRUE keeps the enumeration going, even after a monitor that was added as null.
  return TRUE;
}

// The frame as drawn (without the invisible resize borders); GetWindowRect where the
// compositor cannot say (Wine).
RECT frame_of(HWND window) {
  RECT frame{};
  if (FAILED(DwmGetWindowAttribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &frame, sizeof frame))) {
    GetWindowRect(window, &frame);
  }
  return frame;
}

std::string theme_name() {
  // Stays 1 when the value cannot be read, so the answer is then "light".
  DWORD light = 1;
  DWORD size = sizeof light;
  RegGetValueW(HKEY_CURRENT_USER,
               L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
               L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return light == 0 ? "dark" : "light";
}

// Compares with the whole mask because WS_CAPTION is two bits, one of them WS_BORDER: a window
// with a border alone must not count as decorated.
bool has_style(HWND window, LONG_PTR style) {
  return (GetWindowLongPtrW(window, GWL_STYLE) & style) == style;
}

}  // namespace

nlohmann::json query_window(HWND window, const WindowConfig& config, WindowQuery query) {
  switch (query) {
    case WindowQuery::ScaleFactor:
      return static_cast<double>(GetDpiForWindow(window)) / 96.0;
    case WindowQuery::InnerPosition: {
      POINT origin{0, 0};
      ClientToScreen(window, &origin);
      return position_json(origin.x, origin.y);
    }
    case WindowQuery::OuterPosition: {
      const RECT frame = frame_of(window);
      return position_json(frame.left, frame.top);
    }
    case WindowQuery::InnerSize: {
      RECT client{};
      GetClientRect(window, &client);
      // A client rectangle starts at 0,0, so right and bottom are its width and height.
      return size_json(client.right, client.bottom);
    }
    case WindowQuery::OuterSize: {
      const RECT frame = frame_of(window);
      return size_json(frame.right - frame.left, frame.bottom - frame.top);
    }
    case WindowQuery::IsFullscreen:
      return false;
    case WindowQuery::IsMinimized:
      return IsIconic(window) != FALSE;
    case WindowQuery::IsMaximized:
      return IsZoomed(window) != FALSE;
    case WindowQuery::IsFocused:
      return GetForegroundWindow() == window;
    case WindowQuery::IsDecorated:
      return has_style(window, WS_CAPTION);
    case WindowQuery::IsResizable:
      return has_style(window, WS_THICKFRAME);
    case WindowQuery::IsMaximizable:
      return config.maximizable;
    case WindowQuery::IsMinimizable:
      return config.minimizable;
    case WindowQuery::IsClosable: {
      // Without a system menu there is no Close item to inspect, so the configuration answers.
      if (!has_style(window, WS_SYSMENU)) return config.closable;
      const UINT state = GetMenuState(GetSystemMenu(window, FALSE), SC_CLOSE, MF_BYCOMMAND);
      // GetMenuState returns -1 for a missing item; that must be tested first, since -1 has every
      // flag set.
      return state != static_cast<UINT>(-1) && (state & (MF_GRAYED | MF_DISABLED)) == 0;
    }
    case WindowQuery::IsVisible:
      return IsWindowVisible(window) != FALSE;
    case WindowQuery::Title: {
      // One unit more than the length, for the terminator GetWindowTextW writes; the resize then
      // cuts the title to the units really copied.
      std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
      title.resize(static_cast<std::size_t>(
          GetWindowTextW(window, title.data(), static_cast<int>(title.size()))));
      return narrow(title);
    }
    case WindowQuery::CurrentMonitor:
      return monitor_json(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
    case WindowQuery::PrimaryMonitor:
      // The primary monitor's top-left corner is the origin of the screen coordinates.
      return monitor_json(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY));
    case WindowQuery::AvailableMonitors: {
      auto monitors = nlohmann::json::array();
      // The enumeration finishes before the call returns, so the callback may safely be given a
      // pointer to this local array.
      EnumDisplayMonitors(nullptr, nullptr, &add_monitor, reinterpret_cast<LPARAM>(&monitors));
      return monitors;
    }
    case WindowQuery::Theme:
      return theme_name();
  }
  return nullptr;
}

}  // namespace k7r::shell::windows
