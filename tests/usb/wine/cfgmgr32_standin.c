/* cfgmgr32.dll for k7r-flash.exe under Wine 8.0 in the real-USB VM. hidapi's Windows back end
 * lists HID devices with CM_Get_Device_Interface_List_SizeW and CM_Get_Device_Interface_ListW,
 * which Wine 8.0 leaves as stubs that always fail, and refuses to start without
 * CM_Get_Device_Interface_PropertyW, which Wine 8.0 lacks. This DLL gives the two lists from
 * SetupAPI, as Windows' own cfgmgr32 would, and answers every property query "no such value"
 * (hidapi then leaves a device's bus type and interface number unknown; nothing of ours reads
 * them). The other functions hidapi looks up are forwarded to Wine's SetupAPI
 * (cfgmgr32_standin.def). Loaded from the program's folder with WINEDLLOVERRIDES=cfgmgr32=n;
 * never shipped. */
/* Declares the configuration manager's functions as this DLL's own, not imported. */
#define _CFGMGR32_
#include <windows.h>

#include <cfgmgr32.h>
#include <devpropdef.h>
#include <setupapi.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* Writes the present interfaces of a class as a list of paths, each ended by a 0, the list by
 * one more: into `list` when it has room for `capacity` characters. The list's length in
 * characters lands in `length` either way. */
static CONFIGRET interface_list(const GUID* class_guid, WCHAR* list, ULONG capacity,
                                ULONG* length) {
  HDEVINFO set =
      SetupDiGetClassDevsW(class_guid, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return CR_FAILURE;
  CONFIGRET result = CR_SUCCESS;
  ULONG used = 0;
  SP_DEVICE_INTERFACE_DATA iface;
  iface.cbSize = sizeof iface;
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, NULL, class_guid, i, &iface); ++i) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &iface, NULL, 0, &size, NULL);
    if (size == 0) continue; /* gone since it was enumerated */
    SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail = malloc(size);
    if (!detail) {
      result = CR_OUT_OF_MEMORY;
      break;
    }
    detail->cbSize = sizeof *detail;
    if (SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size, NULL, NULL)) {
      ULONG path_length = (ULONG)wcslen(detail->DevicePath) + 1;
      if (list && used + path_length < capacity) {
        memcpy(list + used, detail->DevicePath, path_length * sizeof(WCHAR));
      }
      used += path_length;
    }
    free(detail);
  }
  SetupDiDestroyDeviceInfoList(set);
  if (result != CR_SUCCESS) return result;
  *length = used + 1;
  if (list) {
    if (*length > capacity) return CR_BUFFER_SMALL;
    list[used] = 0;
  }
  return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeW(PULONG length, LPGUID class_guid,
                                                    DEVINSTID_W device, ULONG flags) {
  if (!length || !class_guid) return CR_INVALID_POINTER;
  if (device || flags != CM_GET_DEVICE_INTERFACE_LIST_PRESENT) return CR_INVALID_FLAG;
  return interface_list(class_guid, NULL, 0, length);
}

CONFIGRET WINAPI CM_Get_Device_Interface_ListW(LPGUID class_guid, DEVINSTID_W device, PZZWSTR list,
                                               ULONG capacity, ULONG flags) {
  if (!list || !class_guid || capacity == 0) return CR_INVALID_POINTER;
  if (device || flags != CM_GET_DEVICE_INTERFACE_LIST_PRESENT) return CR_INVALID_FLAG;
  ULONG length = 0;
  return interface_list(class_guid, list, capacity, &length);
}

CONFIGRET WINAPI CM_Get_Device_Interface_PropertyW(LPCWSTR interface_path, const DEVPROPKEY* key,
                                                   DEVPROPTYPE* type, PBYTE buffer, PULONG size,
                                                   ULONG flags) {
  (void)buffer;
  if (!interface_path || !key || !type || !size) return CR_INVALID_POINTER;
  if (flags != 0) return CR_INVALID_FLAG;
  return CR_NO_SUCH_VALUE;
}
