/* message_box_reader TITLE: waits (up to 30 s) for a message box titled TITLE on the desktop,
 * prints its text (UTF-8, the static controls' texts one a line), presses its OK button.
 * Exit 0 once done, 1 when no box appeared. The tests' eyes on a box a user would read. */
#include <windows.h>

#include <stdio.h>

static BOOL CALLBACK print_text(HWND child, LPARAM unused) {
  wchar_t class_name[16];
  wchar_t text[4096];
  char utf8[16384];
  (void)unused;
  if (GetClassNameW(child, class_name, 16) == 0 || lstrcmpiW(class_name, L"Static") != 0)
    return TRUE;
  /* WM_GETTEXT is carried across processes. */
  if (SendMessageW(child, WM_GETTEXT, 4096, (LPARAM)text) <= 0) return TRUE;
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL) > 0)
    printf("%s\n", utf8);
  return TRUE;
}

int main(int argc, char** argv) {
  HWND box = NULL;
  int i;
  if (argc != 2) return 2;
  for (i = 0; i < 600 && box == NULL; ++i) {
    box = FindWindowA("#32770", argv[1]);
    if (box == NULL) Sleep(50);
  }
  if (box == NULL) return 1;
  EnumChildWindows(box, print_text, 0);
  fflush(stdout);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  return 0;
}
