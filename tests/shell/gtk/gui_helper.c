/* What the GUI tests need and no command-line tool here does:
 *   gui_helper delete WINDOW    asks WINDOW to close, as a window manager's close button does
 *                               (a WM_DELETE_WINDOW client message);
 *   gui_helper grab KEYSYM      holds Ctrl+KEYSYM as another application would, until killed;
 *   gui_helper reap PROGRAM...  runs PROGRAM, then waits for every process it left behind
 *                               (the web engine's helpers), and exits with PROGRAM's status. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

static int reap(char** command) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_t child = fork();
  if (child < 0) return 127;
  if (child == 0) {
    execv(command[0], command);
    perror(command[0]);
    _exit(127);
  }
  int status = 0;
  int result = 127;
  for (;;) {
    pid_t done = waitpid(-1, &status, 0);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) break; /* no children left */
    if (done == child) result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return result;
}

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "reap") == 0) return reap(argv + 2);
  if (argc != 3) {
    fprintf(stderr, "usage: %s delete WINDOW | grab KEYSYM | reap PROGRAM...\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  if (strcmp(argv[1], "delete") == 0) {
    Window window = (Window)strtoul(argv[2], NULL, 0);
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
  } else if (strcmp(argv[1], "grab") == 0) {
    KeyCode code = XKeysymToKeycode(display, XStringToKeysym(argv[2]));
    XGrabKey(display, code, ControlMask, DefaultRootWindow(display), True, GrabModeAsync,
             GrabModeAsync);
    XSync(display, False);
    printf("grabbed\n");
    fflush(stdout);
    for (;;) {
      XEvent event;
      XNextEvent(display, &event);
    }
  } else {
    return 2;
  }
  XCloseDisplay(display);
  return 0;
}
