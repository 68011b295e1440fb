/* A stand-in for the web view's loader (WebView2Loader.dll) for tests under Wine, where no web
 * view runtime exists: it implements the part of the runtime the program calls, plays the
 * pages' side from a script and writes everything the program did to a log.
 *
 * Environment:
 *   K7R_WV2_SCRIPT  lines "<page> <action> [argument]" (see run_step); '#' starts a comment
 *   K7R_WV2_LOG     the log, one line per thing the program did
 *   K7R_WV2_FAIL    "controller": the controllers' creation fails
 *
 * It also records the program's SetThreadExecutionState calls ("execution state ..." lines), the
 * system's own call made after the record is written.
 *
 * Every object is a C struct whose first member is its vtable; a vtable slot nothing here
 * implements answers E_NOTIMPL and is logged. Events reach the program later, through this
 * DLL's own message-only window, as the runtime's do. */
#include <shlwapi.h>
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <WebView2.h>

#define STANDIN_EXPORT __declspec(dllexport)

/* ---- the log ---- */

static FILE* log_file;

/* Any thread: each line is written whole by one call, so lines of two threads never mix. The
 * file is opened on the UI thread, by the first line (the environment's). */
static void log_line(const char* format, ...) {
  if (log_file == NULL) {
    const char* path = getenv("K7R_WV2_LOG");
    log_file = path != NULL ? fopen(path, "ab") : stderr;
    if (log_file == NULL) log_file = stderr;
  }
  va_list args;
  va_start(args, format);
  const int length = _vscprintf(format, args);
  va_end(args);
  if (length < 0) return;
  char* line = malloc((size_t)length + 2);
  if (line == NULL) return;
  va_start(args, format);
  vsnprintf(line, (size_t)length + 1, format, args);
  va_end(args);
  line[length] = '\n';
  fwrite(line, 1, (size_t)length + 1, log_file);
  fflush(log_file);
  free(line);
}

/* ---- the program's execution state ---- */

typedef EXECUTION_STATE(WINAPI* SetExecutionState)(EXECUTION_STATE);
static SetExecutionState system_set_execution_state;

/* The state asked for and the thread that asked, as "execution state 0x80000001 thread 12". */
static EXECUTION_STATE WINAPI recorded_set_execution_state(EXECUTION_STATE state) {
  log_line("execution state 0x%08lx thread %lu", (unsigned long)state,
           (unsigned long)GetCurrentThreadId());
  return system_set_execution_state(state);
}

/* Points the program's import of SetThreadExecutionState (its import table's slot) at the
 * recorder; "execution state not recorded" when the program imports no such function. */
static void record_execution_state(void) {
  if (system_set_execution_state != NULL) return;
  BYTE* base = (BYTE*)GetModuleHandleW(NULL);
  const IMAGE_NT_HEADERS* headers =
      (const IMAGE_NT_HEADERS*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY imports =
      headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress != 0) {
    for (const IMAGE_IMPORT_DESCRIPTOR* library =
             (const IMAGE_IMPORT_DESCRIPTOR*)(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
      const IMAGE_THUNK_DATA* names = (const IMAGE_THUNK_DATA*)(base + library->OriginalFirstThunk);
      IMAGE_THUNK_DATA* slots = (IMAGE_THUNK_DATA*)(base + library->FirstThunk);
      if (library->OriginalFirstThunk == 0) continue;
      for (; names->u1.AddressOfData != 0; ++names, ++slots) {
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        const IMAGE_IMPORT_BY_NAME* name =
            (const IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData);
        if (strcmp((const char*)name->Name, "SetThreadExecutionState") != 0) continue;
        DWORD protection = 0;
        if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                            &protection)) {
          continue;
        }
        system_set_execution_state = (SetExecutionState)slots->u1.Function;
        slots->u1.Function = (ULONG_PTR)recorded_set_execution_state;
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
        return;
      }
    }
  }
  log_line("execution state not recorded");
}

static char* utf8(LPCWSTR text) {
  if (text == NULL) return _strdup("");
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
  char* out = malloc((size_t)size);
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out, size, NULL, NULL);
  return out;
}

static LPWSTR co_wide(const char* text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
  LPWSTR out = CoTaskMemAlloc((size_t)size * sizeof(WCHAR));
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out, size);
  return out;
}

/* ---- objects ---- */

/* Every object: its vtable, a count, the IIDs it answers and what it is. */
typedef struct Object {
  const void* vtable;
  LONG references;
  const IID* const* iids;
  void (*destroy)(struct Object*);
} Object;

static HRESULT STDMETHODCALLTYPE object_query(Object* self, REFIID iid, void** out) {
  if (IsEqualIID(iid, &IID_IUnknown)) goto found;
  for (const IID* const* each = self->iids; *each != NULL; ++each) {
    if (IsEqualIID(iid, *each)) goto found;
  }
  *out = NULL;
  return E_NOINTERFACE;
found:
  *out = self;
  InterlockedIncrement(&self->references);
  return S_OK;
}
static ULONG STDMETHODCALLTYPE object_add(Object* self) {
  return (ULONG)InterlockedIncrement(&self->references);
}
static ULONG STDMETHODCALLTYPE object_release(Object* self) {
  LONG left = InterlockedDecrement(&self->references);
  if (left == 0) {
    if (self->destroy != NULL) self->destroy(self);
    free(self);
  }
  return (ULONG)left;
}

static HRESULT STDMETHODCALLTYPE not_implemented(void) {
  log_line("unimplemented call");
  return E_NOTIMPL;
}

/* Fills the vtable's IUnknown and every slot left empty. */
static void complete_vtable(void* vtable, size_t size) {
  void** slots = vtable;
  slots[0] = (void*)object_query;
  slots[1] = (void*)object_add;
  slots[2] = (void*)object_release;
  for (size_t i = 3; i < size / sizeof(void*); ++i) {
    if (slots[i] == NULL) slots[i] = (void*)not_implemented;
  }
}

static void* make_object(size_t size, const void* vtable, const IID* const* iids) {
  Object* object = calloc(1, size);
  object->vtable = vtable;
  object->references = 1;
  object->iids = iids;
  return object;
}

#define RELEASE(p) ((p) != NULL ? ((IUnknown*)(p))->lpVtbl->Release((IUnknown*)(p)) : 0)

/* ---- deferred work on this DLL's message-only window ---- */

typedef struct Task {
  void (*run)(void*);
  void* argument;
} Task;

static HWND task_window;

static LRESULT CALLBACK task_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_APP) {
    Task* task = (Task*)lparam;
    task->run(task->argument);
    free(task);
    return 0;
  }
  if (message == WM_TIMER) {
    KillTimer(window, wparam);
    Task* task = (Task*)wparam;
    task->run(task->argument);
    free(task);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

static void later(void (*run)(void*), void* argument, UINT delay_ms) {
  if (task_window == NULL) {
    WNDCLASSW window_class = {0};
    window_class.lpfnWndProc = task_procedure;
    window_class.hInstance = GetModuleHandleW(NULL);
    window_class.lpszClassName = L"K7RStandInTasks";
    RegisterClassW(&window_class);
    task_window = CreateWindowExW(0, L"K7RStandInTasks", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                                  GetModuleHandleW(NULL), NULL);
  }
  Task* task = malloc(sizeof *task);
  task->run = run;
  task->argument = argument;
  if (delay_ms == 0) {
    PostMessageW(task_window, WM_APP, 0, (LPARAM)task);
  } else {
    SetTimer(task_window, (UINT_PTR)task, delay_ms, NULL);
  }
}

/* ---- the script ---- */

typedef struct Step {
  char page[64];
  char action[32];
  char argument[4096];
} Step;

static Step* steps;
static int step_count;

static void read_script(void) {
  const char* path = getenv("K7R_WV2_SCRIPT");
  FILE* file = path != NULL ? fopen(path, "r") : NULL;
  if (file == NULL) return;
  char line[4300];
  while (fgets(line, sizeof line, file) != NULL) {
    line[strcspn(line, "\r\n")] = 0;
    if (line[0] == '#' || line[0] == 0) continue;
    steps = realloc(steps, sizeof(Step) * (size_t)(step_count + 1));
    Step* step = &steps[step_count++];
    memset(step, 0, sizeof *step);
    int used = 0;
    sscanf(line, "%63s %31s %n", step->page, step->action, &used);
    if (used > 0) snprintf(step->argument, sizeof step->argument, "%s", line + used);
  }
  fclose(file);
}

/* ---- web resource requests and responses ---- */

typedef struct Response {
  Object base;
  IStream* content;
  int status;
  char* headers;
} Response;

static void response_destroy(Object* object) {
  Response* self = (Response*)object;
  RELEASE(self->content);
  free(self->headers);
}
static ICoreWebView2WebResourceResponseVtbl response_vtable;
static const IID* const response_iids[] = {&IID_ICoreWebView2WebResourceResponse, NULL};

typedef struct Request {
  Object base;
  LPWSTR uri;
} Request;
static void request_destroy(Object* object) { CoTaskMemFree(((Request*)object)->uri); }
static HRESULT STDMETHODCALLTYPE request_get_uri(ICoreWebView2WebResourceRequest* self,
                                                 LPWSTR* out) {
  Request* request = (Request*)self;
  size_t bytes = (wcslen(request->uri) + 1) * sizeof(WCHAR);
  *out = CoTaskMemAlloc(bytes);
  memcpy(*out, request->uri, bytes);
  return S_OK;
}
static ICoreWebView2WebResourceRequestVtbl request_vtable = {.get_Uri = request_get_uri};
static const IID* const request_iids[] = {&IID_ICoreWebView2WebResourceRequest, NULL};

typedef struct ResourceArgs {
  Object base;
  Request* request;
  Response* response;
} ResourceArgs;
static void resource_args_destroy(Object* object) {
  ResourceArgs* self = (ResourceArgs*)object;
  RELEASE(self->request);
  RELEASE(self->response);
}
static HRESULT STDMETHODCALLTYPE resource_get_request(
    ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2WebResourceRequest** out) {
  ResourceArgs* args = (ResourceArgs*)self;
  object_add(&args->request->base);
  *out = (ICoreWebView2WebResourceRequest*)args->request;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE resource_put_response(
    ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2WebResourceResponse* response) {
  ResourceArgs* args = (ResourceArgs*)self;
  if (response != NULL) object_add((Object*)response);
  RELEASE(args->response);
  args->response = (Response*)response;
  return S_OK;
}
static ICoreWebView2WebResourceRequestedEventArgsVtbl resource_args_vtable = {
    .get_Request = resource_get_request, .put_Response = resource_put_response};
static const IID* const resource_args_iids[] = {&IID_ICoreWebView2WebResourceRequestedEventArgs,
                                                NULL};

/* FNV-1a of the bytes, so the test can compare them with the files of the bundle. */
static unsigned long long fnv1a(const unsigned char* bytes, size_t size) {
  unsigned long long hash = 1469598103934665603ULL;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ULL;
  return hash;
}

/* ---- the view, its controller and settings ---- */

typedef struct View View;

typedef struct Settings {
  Object base;
} Settings;

#define SETTING(name)                                                                     \
  static HRESULT STDMETHODCALLTYPE put_##name(ICoreWebView2Settings6* self, BOOL value) { \
    (void)self;                                                                           \
    log_line("setting " #name " %d", value ? 1 : 0);                                      \
    return S_OK;                                                                          \
  }
SETTING(IsScriptEnabled)
SETTING(IsWebMessageEnabled)
SETTING(IsStatusBarEnabled)
SETTING(AreDevToolsEnabled)
SETTING(AreDefaultContextMenusEnabled)
SETTING(AreHostObjectsAllowed)
SETTING(IsZoomControlEnabled)
SETTING(IsGeneralAutofillEnabled)
SETTING(IsPasswordAutosaveEnabled)
SETTING(IsPinchZoomEnabled)
SETTING(IsSwipeNavigationEnabled)
static ICoreWebView2Settings6Vtbl settings_vtable = {
    .put_IsScriptEnabled = put_IsScriptEnabled,
    .put_IsWebMessageEnabled = put_IsWebMessageEnabled,
    .put_IsStatusBarEnabled = put_IsStatusBarEnabled,
    .put_AreDevToolsEnabled = put_AreDevToolsEnabled,
    .put_AreDefaultContextMenusEnabled = put_AreDefaultContextMenusEnabled,
    .put_AreHostObjectsAllowed = put_AreHostObjectsAllowed,
    .put_IsZoomControlEnabled = put_IsZoomControlEnabled,
    .put_IsGeneralAutofillEnabled = put_IsGeneralAutofillEnabled,
    .put_IsPasswordAutosaveEnabled = put_IsPasswordAutosaveEnabled,
    .put_IsPinchZoomEnabled = put_IsPinchZoomEnabled,
    .put_IsSwipeNavigationEnabled = put_IsSwipeNavigationEnabled,
};
static const IID* const settings_iids[] = {&IID_ICoreWebView2Settings,
                                           &IID_ICoreWebView2Settings2,
                                           &IID_ICoreWebView2Settings3,
                                           &IID_ICoreWebView2Settings4,
                                           &IID_ICoreWebView2Settings5,
                                           &IID_ICoreWebView2Settings6,
                                           NULL};

/* The view's events. The stand-in never raises the last three: the program's answers to them
 * are the runtime's business. */
#define VIEW_EVENTS(X)       \
  X(NavigationStarting)      \
  X(NavigationCompleted)     \
  X(FrameNavigationStarting) \
  X(NewWindowRequested)      \
  X(WebMessageReceived)      \
  X(WebResourceRequested)    \
  X(ProcessFailed)           \
  X(PermissionRequested)     \
  X(DownloadStarting)        \
  X(LaunchingExternalUriScheme)
#define EVENT_ID(name) EVENT_##name,
enum { VIEW_EVENTS(EVENT_ID) EVENT_COUNT };
#define EVENT_NAME(name) #name,
static const char* const EVENT_NAMES[] = {VIEW_EVENTS(EVENT_NAME)};

/* The handlers of one event, in the order they were added, each with the token its add_ call
 * returned: the runtime calls every one and removes exactly the one a token names. */
typedef struct Registration {
  IUnknown* handler;
  INT64 token;
} Registration;
typedef struct Handlers {
  Registration* list;
  int count;
} Handlers;

struct View {
  Object base;
  HWND parent;
  char label[64]; /* the page it loaded first: the window's name in the log */
  char source[1024];
  Settings* settings;
  Handlers handlers[EVENT_COUNT];
  INT64 watching[EVENT_COUNT]; /* the token of the stand-in's own handler ("watch") */
  int next_step;
  int closed;
  int waiting; /* whether the current step waits, since `waiting_since` */
  DWORD waiting_since;
  int retry_from;  /* the answers a "retry" has already looked at */
  int reload_step; /* after a render process exit: where the steps go on once the page reloads */
  int navigations_asked; /* Navigate() calls whose navigation has not started yet */
  int page_gone; /* its render process exited and no page has been loaded since: it does nothing */
  char filters[4][128]; /* the resource filters' addresses; a request no filter matches is not
                           raised */
  int filter_count;
  double raster_scale; /* the controller's rasterization scale, once the host has set one */
  int raster_scale_set;
  int position_notifications; /* NotifyParentWindowPositionChanged calls */
};

/* The views made so far (each raises the browser's exit), and whether the browser has exited:
 * then nothing reaches a page any more and the pages do nothing. */
static View* views[8];
static int view_count;
static int browser_exited;
/* The runtime's rules on every call: from the thread that created the environment only (else
 * RPC_E_WRONG_THREAD), and never on a closed controller's view (else
 * HRESULT_FROM_WIN32(ERROR_INVALID_STATE)). Each refusal is logged for the scenarios. */
static DWORD ui_thread;
static HRESULT refused_call(const View* view, const char* method) {
  if (ui_thread != 0 && GetCurrentThreadId() != ui_thread) {
    log_line("wrong thread: %s %s", method, view->label);
    return RPC_E_WRONG_THREAD;
  }
  if (view->closed) {
    log_line("call after close: %s %s", method, view->label);
    return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  }
  return S_OK;
}
#define GUARD(view, method)                                \
  do {                                                     \
    const HRESULT refused_ = refused_call((view), method); \
    if (FAILED(refused_)) return refused_;                 \
  } while (0)

static HRESULT browser_gone(const char* what, const View* view) {
  log_line("browser gone: %s %s dropped", what, view->label);
  return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
}

typedef struct Environment Environment;
static Environment* environment;

static void handlers_clear(Handlers* handlers) {
  for (int i = 0; i < handlers->count; ++i) RELEASE(handlers->list[i].handler);
  free(handlers->list);
  handlers->list = NULL;
  handlers->count = 0;
}

static void view_destroy(Object* object) {
  for (int i = 0; i < view_count; ++i) {
    if (views[i] == (View*)object) views[i] = NULL;
  }
  View* self = (View*)object;
  RELEASE(self->settings);
  for (int e = 0; e < EVENT_COUNT; ++e) handlers_clear(&self->handlers[e]);
}

/* Tokens are never handed out twice, on any view, so a wrong one removes nothing. */
static INT64 last_token;

static HRESULT add_handler(View* view, int event, IUnknown* handler,
                           EventRegistrationToken* token) {
  if (token == NULL) return E_POINTER;
  if (handler == NULL) return E_INVALIDARG;
  Handlers* handlers = &view->handlers[event];
  Registration* list =
      realloc(handlers->list, sizeof(Registration) * (size_t)(handlers->count + 1));
  if (list == NULL) return E_OUTOFMEMORY;
  handlers->list = list;
  handler->lpVtbl->AddRef(handler);
  token->value = ++last_token;
  list[handlers->count++] = (Registration){handler, token->value};
  log_line("handler %s token %lld", EVENT_NAMES[event], (long long)token->value);
  return S_OK;
}

/* Removes the handler `token` names; a token no handler holds (never handed out, removed
 * already, or another event's) removes nothing and is no error. */
static HRESULT remove_handler(View* view, int event, EventRegistrationToken token) {
  Handlers* handlers = &view->handlers[event];
  for (int i = 0; i < handlers->count; ++i) {
    if (handlers->list[i].token != token.value) continue;
    IUnknown* removed = handlers->list[i].handler;
    memmove(&handlers->list[i], &handlers->list[i + 1],
            sizeof(Registration) * (size_t)(handlers->count - i - 1));
    --handlers->count;
    RELEASE(removed);
    log_line("handler %s token %lld removed", EVENT_NAMES[event], (long long)token.value);
    return S_OK;
  }
  log_line("handler %s token %lld unknown: nothing removed", EVENT_NAMES[event],
           (long long)token.value);
  return S_OK;
}

#define EVENT_METHODS(name)                                                              \
  static HRESULT STDMETHODCALLTYPE add_##name(ICoreWebView2_18* self, IUnknown* handler, \
                                              EventRegistrationToken* token) {           \
    GUARD((View*)self, "add_" #name);                                                    \
    return add_handler((View*)self, EVENT_##name, handler, token);                       \
  }                                                                                      \
  static HRESULT STDMETHODCALLTYPE remove_##name(ICoreWebView2_18* self,                 \
                                                 EventRegistrationToken token) {         \
    GUARD((View*)self, "remove_" #name);                                                 \
    return remove_handler((View*)self, EVENT_##name, token);                             \
  }
VIEW_EVENTS(EVENT_METHODS)

static int registered(const Handlers* handlers, INT64 token) {
  for (int i = 0; i < handlers->count; ++i) {
    if (handlers->list[i].token == token) return 1;
  }
  return 0;
}

/* Raises one of the view's events: every handler, in the order they were added, with the same
 * arguments. One that goes while the others run (removed by another, or by a Close() inside a
 * handler) is not called. Returns the last failure a handler answered, else S_OK. */
static HRESULT raise_event(View* view, int event, void* args) {
  Handlers* handlers = &view->handlers[event];
  const int count = handlers->count;
  if (count == 0) return S_OK;
  Registration* called = malloc(sizeof(Registration) * (size_t)count);
  memcpy(called, handlers->list, sizeof(Registration) * (size_t)count);
  object_add(&view->base);
  for (int i = 0; i < count; ++i) called[i].handler->lpVtbl->AddRef(called[i].handler);
  HRESULT outcome = S_OK;
  for (int i = 0; i < count; ++i) {
    if (!registered(handlers, called[i].token)) continue;
    /* Every event handler has one shape: Invoke(sender, args). */
    ICoreWebView2WebMessageReceivedEventHandler* handler = (void*)called[i].handler;
    const HRESULT result = handler->lpVtbl->Invoke(handler, (ICoreWebView2*)view, args);
    if (FAILED(result)) outcome = result;
  }
  for (int i = 0; i < count; ++i) RELEASE(called[i].handler);
  free(called);
  object_release(&view->base);
  return outcome;
}

static HRESULT STDMETHODCALLTYPE view_get_settings(ICoreWebView2_18* self,
                                                   ICoreWebView2Settings** out) {
  View* view = (View*)self;
  object_add(&view->settings->base);
  *out = (ICoreWebView2Settings*)view->settings;
  return S_OK;
}

static HRESULT STDMETHODCALLTYPE view_add_filter(ICoreWebView2_18* self, LPCWSTR uri,
                                                 COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  View* view = (View*)self;
  char* text = utf8(uri);
  log_line("filter %s %d", text, (int)context);
  if (view->filter_count < 4) snprintf(view->filters[view->filter_count++], 128, "%s", text);
  free(text);
  return S_OK;
}

/* Whether a filter ("prefix*" or an exact address) takes the request. */
static int filtered(const View* view, const char* uri) {
  for (int i = 0; i < view->filter_count; ++i) {
    const char* filter = view->filters[i];
    const char* star = strchr(filter, '*');
    if (star != NULL ? strncmp(uri, filter, (size_t)(star - filter)) == 0
                     : strcmp(uri, filter) == 0) {
      return 1;
    }
  }
  return 0;
}

typedef struct ScriptAdded {
  ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler;
} ScriptAdded;
static void script_added(void* argument) {
  ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler = argument;
  handler->lpVtbl->Invoke(handler, S_OK, L"1");
  RELEASE(handler);
}
static HRESULT STDMETHODCALLTYPE
view_add_script(ICoreWebView2_18* self, LPCWSTR script,
                ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  (void)self;
  char* text = utf8(script);
  log_line("page script %s", strstr(text, "chrome.webview") != NULL ? "webview2" : "other");
  free(text);
  if (handler != NULL) {
    handler->lpVtbl->AddRef(handler);
    later(script_added, handler, 0);
  }
  return S_OK;
}

/* The ids of the answers posted so far, and whether each was a success, for "wait-reply" and
 * "retry". */
static long long answered[256];
static int answered_ok[256];
static int answered_count;

/* The events the program has sent to the pages, for "wait-event". */
static char* events[256];
static int event_count;

static HRESULT STDMETHODCALLTYPE view_post_json(ICoreWebView2_18* self, LPCWSTR json) {
  GUARD((View*)self, "PostWebMessageAsJson");
  if (browser_exited) return browser_gone("reply", (View*)self);
  char* text = utf8(json);
  long long id = 0;
  if (sscanf(text, "{\"id\":%lld", &id) == 1 && answered_count < 256) {
    answered_ok[answered_count] = strstr(text, "\"ok\":true") != NULL;
    answered[answered_count++] = id;
  }
  log_line("reply %s %s", ((View*)self)->label, text);
  free(text);
  return S_OK;
}

static HRESULT STDMETHODCALLTYPE view_execute_script(
    ICoreWebView2_18* self, LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) {
  (void)done;
  GUARD((View*)self, "ExecuteScript");
  if (browser_exited) return browser_gone("event", (View*)self);
  if (((View*)self)->page_gone) {
    log_line("page gone: event %s dropped", ((View*)self)->label);
    return S_OK;
  }
  char* text = utf8(script);
  const char* detail = strstr(text, "\"event\"");
  log_line("event %s %.*s", ((View*)self)->label, 120, detail != NULL ? detail : text);
  if (event_count < 256) {
    events[event_count++] = text;
  } else {
    free(text);
  }
  return S_OK;
}

static HRESULT STDMETHODCALLTYPE view_get_source(ICoreWebView2_18* self, LPWSTR* out) {
  *out = NULL;
  GUARD((View*)self, "get_Source");
  *out = co_wide(((View*)self)->source);
  return S_OK;
}

/* The custom schemes the program registered when it created the environment, each with the
 * origins its registration allows to ask for its addresses. */
typedef struct Scheme {
  char name[32];
  char origins[4][128];
  int origin_count;
} Scheme;
static Scheme schemes[4];
static int scheme_count;

/* The origin of an address: "scheme://host[:port]", or "null" where it has no authority. */
static void origin_of(const char* uri, char* out, size_t size) {
  const char* authority = strstr(uri, "://");
  if (authority == NULL) {
    snprintf(out, size, "null");
    return;
  }
  const size_t length = (size_t)(authority + 3 - uri) + strcspn(authority + 3, "/?#");
  snprintf(out, size, "%.*s", (int)length, uri);
}

/* Whether the runtime lets a document of `origin` ask for `uri` at all: the web's own schemes
 * always; a custom scheme only where it was registered, and then from the address's own origin
 * or one its registration allows. A refused request fails in the page as a network error,
 * and the program never hears of it. */
static int request_allowed(const char* uri, const char* origin) {
  const size_t scheme_length = strcspn(uri, ":");
  if ((scheme_length == 4 && strncmp(uri, "http", 4) == 0) ||
      (scheme_length == 5 && strncmp(uri, "https", 5) == 0)) {
    return 1;
  }
  const Scheme* scheme = NULL;
  for (int i = 0; i < scheme_count; ++i) {
    if (strlen(schemes[i].name) == scheme_length &&
        strncmp(uri, schemes[i].name, scheme_length) == 0) {
      scheme = &schemes[i];
    }
  }
  if (scheme == NULL) {
    log_line("served %s none: scheme %.*s not registered", uri, (int)scheme_length, uri);
    return 0;
  }
  char own[256];
  origin_of(uri, own, sizeof own);
  if (strcmp(origin, own) == 0) return 1;
  for (int i = 0; i < scheme->origin_count; ++i) {
    if (strcmp(origin, scheme->origins[i]) == 0) return 1;
  }
  log_line("served %s none: origin %s not allowed", uri, origin);
  return 0;
}

/* Asks the program for `uri` as a document of `origin` would (NULL: the view's page); logs
 * what it served. */
static void fetch(View* view, const char* uri, const char* origin) {
  char page_origin[256];
  if (origin == NULL) {
    origin_of(view->source, page_origin, sizeof page_origin);
    origin = page_origin;
  }
  if (!request_allowed(uri, origin)) return;
  if (view->handlers[EVENT_WebResourceRequested].count == 0) return;
  if (!filtered(view, uri)) {
    log_line("served %s none: no filter", uri);
    return;
  }
  Request* request = make_object(sizeof(Request), &request_vtable, request_iids);
  request->base.destroy = request_destroy;
  request->uri = co_wide(uri);
  ResourceArgs* args = make_object(sizeof(ResourceArgs), &resource_args_vtable, resource_args_iids);
  args->base.destroy = resource_args_destroy;
  args->request = request;
  const HRESULT result = raise_event(view, EVENT_WebResourceRequested, args);
  Response* response = args->response;
  if (FAILED(result) || response == NULL) {
    log_line("served %s none 0x%08lx", uri, (unsigned long)result);
  } else {
    STATSTG stat;
    response->content->lpVtbl->Stat(response->content, &stat, STATFLAG_NONAME);
    size_t size = (size_t)stat.cbSize.QuadPart;
    unsigned char* bytes = malloc(size + 1);
    LARGE_INTEGER start = {0};
    response->content->lpVtbl->Seek(response->content, start, STREAM_SEEK_SET, NULL);
    ULONG read = 0;
    response->content->lpVtbl->Read(response->content, bytes, (ULONG)size, &read);
    log_line("served %s %d %s %lu %016llx", uri, response->status, response->headers,
             (unsigned long)read, fnv1a(bytes, read));
    free(bytes);
  }
  RELEASE(args);
}

/* ---- navigation and the pages' script ---- */

typedef struct NavigationArgs {
  Object base;
  LPWSTR uri;
  BOOL cancel;
} NavigationArgs;
static void navigation_args_destroy(Object* object) {
  CoTaskMemFree(((NavigationArgs*)object)->uri);
}
static HRESULT STDMETHODCALLTYPE navigation_get_uri(ICoreWebView2NavigationStartingEventArgs* self,
                                                    LPWSTR* out) {
  NavigationArgs* args = (NavigationArgs*)self;
  size_t bytes = (wcslen(args->uri) + 1) * sizeof(WCHAR);
  *out = CoTaskMemAlloc(bytes);
  memcpy(*out, args->uri, bytes);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE
navigation_put_cancel(ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) {
  ((NavigationArgs*)self)->cancel = cancel;
  return S_OK;
}
static ICoreWebView2NavigationStartingEventArgsVtbl navigation_args_vtable = {
    .get_Uri = navigation_get_uri, .put_Cancel = navigation_put_cancel};
static const IID* const navigation_args_iids[] = {&IID_ICoreWebView2NavigationStartingEventArgs,
                                                  NULL};

typedef struct NewWindowArgs {
  Object base;
  BOOL handled;
} NewWindowArgs;
static HRESULT STDMETHODCALLTYPE
new_window_put_handled(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled) {
  ((NewWindowArgs*)self)->handled = handled;
  return S_OK;
}
static ICoreWebView2NewWindowRequestedEventArgsVtbl new_window_args_vtable = {
    .put_Handled = new_window_put_handled};
static const IID* const new_window_args_iids[] = {&IID_ICoreWebView2NewWindowRequestedEventArgs,
                                                  NULL};

typedef struct MessageArgs {
  Object base;
  char* source;
  char* json;
} MessageArgs;
static void message_args_destroy(Object* object) {
  free(((MessageArgs*)object)->source);
  free(((MessageArgs*)object)->json);
}
static HRESULT STDMETHODCALLTYPE message_get_source(ICoreWebView2WebMessageReceivedEventArgs* self,
                                                    LPWSTR* out) {
  *out = co_wide(((MessageArgs*)self)->source);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE message_get_json(ICoreWebView2WebMessageReceivedEventArgs* self,
                                                  LPWSTR* out) {
  *out = co_wide(((MessageArgs*)self)->json);
  return S_OK;
}
static ICoreWebView2WebMessageReceivedEventArgsVtbl message_args_vtable = {
    .get_Source = message_get_source, .get_WebMessageAsJson = message_get_json};
static const IID* const message_args_iids[] = {&IID_ICoreWebView2WebMessageReceivedEventArgs, NULL};

/* A failure with a reason answers the second version of the arguments too, as runtimes that
 * report the reason do; one without answers only the first, as older runtimes do. */
typedef struct FailureArgs {
  Object base;
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  COREWEBVIEW2_PROCESS_FAILED_REASON reason;
} FailureArgs;
static HRESULT STDMETHODCALLTYPE failure_get_kind(ICoreWebView2ProcessFailedEventArgs2* self,
                                                  COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
  *kind = ((FailureArgs*)self)->kind;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE failure_get_reason(ICoreWebView2ProcessFailedEventArgs2* self,
                                                    COREWEBVIEW2_PROCESS_FAILED_REASON* reason) {
  *reason = ((FailureArgs*)self)->reason;
  return S_OK;
}
static ICoreWebView2ProcessFailedEventArgs2Vtbl failure_args_vtable = {
    .get_ProcessFailedKind = failure_get_kind, .get_Reason = failure_get_reason};
static const IID* const failure_args_iids[] = {&IID_ICoreWebView2ProcessFailedEventArgs, NULL};
static const IID* const failure_args2_iids[] = {&IID_ICoreWebView2ProcessFailedEventArgs,
                                                &IID_ICoreWebView2ProcessFailedEventArgs2, NULL};

typedef struct CompletedArgs {
  Object base;
} CompletedArgs;
static HRESULT STDMETHODCALLTYPE
completed_get_success(ICoreWebView2NavigationCompletedEventArgs* self, BOOL* success) {
  (void)self;
  *success = TRUE;
  return S_OK;
}
static ICoreWebView2NavigationCompletedEventArgsVtbl completed_args_vtable = {
    .get_IsSuccess = completed_get_success};
static const IID* const completed_args_iids[] = {&IID_ICoreWebView2NavigationCompletedEventArgs,
                                                 NULL};

static void run_steps(void* argument);

/* `reason` < 0: the runtime gives none. */
static void raise_failure(View* view, COREWEBVIEW2_PROCESS_FAILED_KIND kind, int reason) {
  if (view->handlers[EVENT_ProcessFailed].count == 0) return;
  FailureArgs* args = make_object(sizeof(FailureArgs), &failure_args_vtable,
                                  reason < 0 ? failure_args_iids : failure_args2_iids);
  args->kind = kind;
  args->reason = reason < 0 ? 0 : (COREWEBVIEW2_PROCESS_FAILED_REASON)reason;
  raise_event(view, EVENT_ProcessFailed, args);
  RELEASE(args);
}

/* "fail <kind> [<reason>] [<times>]": one of the view's processes fails, reported <times> times
 * (1 when not given; a renderer that stays unresponsive is reported again and again), with the
 * reason of the arguments' second version where one is given. A browser exit reaches every
 * view, and leaves them all dead. A page whose render process exited does nothing until the
 * program loads it again; after a render process exit or an unresponsive renderer that the
 * program answers by loading the page again, its steps go on from the reload. Returns whether
 * the steps wait for that. */
static int fail_process(View* view, const char* argument) {
  static const struct {
    const char* name;
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  } kinds[] = {
      {"browser", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
      {"render", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
      {"render-unresponsive", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE},
      {"frame-render", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED},
      {"utility", COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED},
      {"sandbox-helper", COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED},
      {"gpu", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED},
  };
  static const struct {
    const char* name;
    COREWEBVIEW2_PROCESS_FAILED_REASON reason;
  } reasons[] = {
      {"unexpected", COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED},
      {"unresponsive", COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE},
      {"terminated", COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED},
      {"crashed", COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED},
      {"launch-failed", COREWEBVIEW2_PROCESS_FAILED_REASON_LAUNCH_FAILED},
      {"out-of-memory", COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY},
  };
  char kind_name[32] = "", extra[2][32] = {"", ""};
  sscanf(argument, "%31s %31s %31s", kind_name, extra[0], extra[1]);
  int reason = -1, times = 1;
  for (int e = 0; e < 2; ++e) {
    if (extra[e][0] == 0) continue;
    if (extra[e][0] >= '0' && extra[e][0] <= '9') {
      times = atoi(extra[e]);
      continue;
    }
    for (size_t r = 0; r < sizeof reasons / sizeof reasons[0]; ++r) {
      if (strcmp(extra[e], reasons[r].name) == 0) reason = (int)reasons[r].reason;
    }
    if (reason < 0) log_line("script: unknown failure reason %s", extra[e]);
  }
  for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
    if (strcmp(kind_name, kinds[i].name) != 0) continue;
    log_line("process failed %s %s", view->label, argument);
    const COREWEBVIEW2_PROCESS_FAILED_KIND kind = kinds[i].kind;
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      browser_exited = 1;
      for (int v = 0; v < view_count; ++v) {
        if (views[v] != NULL) raise_failure(views[v], kind, reason);
      }
      return 0;
    }
    const int exited = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    const int renderer =
        exited || kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
    if (renderer) view->reload_step = view->next_step;
    if (exited) view->page_gone = 1;
    for (int t = 0; t < times; ++t) raise_failure(view, kind, reason);
    if (!renderer) return 0;
    if (view->navigations_asked > 0) return 1; /* the steps go on from the reload */
    if (exited) {
      log_line("page gone %s: not loaded again", view->label);
      return 1; /* until the program loads it again */
    }
    view->reload_step = 0;
    return 0;
  }
  log_line("script: unknown process kind %s", kind_name);
  return 0;
}

/* Whether the program's handler of a navigation event (top document or frame) cancels it. */
static int cancelled_by(int event, View* view, const char* uri) {
  NavigationArgs* args =
      make_object(sizeof(NavigationArgs), &navigation_args_vtable, navigation_args_iids);
  args->base.destroy = navigation_args_destroy;
  args->uri = co_wide(uri);
  raise_event(view, event, args);
  const int cancelled = args->cancel;
  RELEASE(args);
  return cancelled;
}

/* A navigation the view (or its page) starts: the program may cancel it; an allowed app://
 * address is fetched and its page's steps start. */
static int navigate(View* view, const char* uri) {
  if (browser_exited) return (void)browser_gone("navigation", view), 0;
  const int cancelled = cancelled_by(EVENT_NavigationStarting, view, uri);
  log_line("navigation %s %s %s", view->label, uri, cancelled ? "cancelled" : "allowed");
  if (cancelled) return 0;
  const int same_page = strcmp(uri, view->source) == 0;
  snprintf(view->source, sizeof view->source, "%s", uri);
  if (strncmp(uri, "app://", 6) != 0) return 0;
  view->page_gone = 0;
  fetch(view, uri, NULL);
  CompletedArgs* completed =
      make_object(sizeof(CompletedArgs), &completed_args_vtable, completed_args_iids);
  raise_event(view, EVENT_NavigationCompleted, completed);
  RELEASE(completed);
  /* A page loaded again after its render process exited goes on after the failure. */
  const int reloaded = view->reload_step > 0 && same_page;
  view->next_step = reloaded ? view->reload_step : 0;
  view->reload_step = 0;
  later(run_steps, view, 0);
  return 1;
}

static void post_message(View* view, const char* source, const char* json) {
  if (view->handlers[EVENT_WebMessageReceived].count == 0) return;
  MessageArgs* args = make_object(sizeof(MessageArgs), &message_args_vtable, message_args_iids);
  args->base.destroy = message_args_destroy;
  args->source = _strdup(source);
  args->json = _strdup(json);
  raise_event(view, EVENT_WebMessageReceived, args);
  RELEASE(args);
}

/* A handler of the stand-in's own on a view's event, beside the program's, as another party's
 * (an accessibility tool's, a library's) would be: each call is logged ("watched"). */
typedef struct Watcher {
  Object base;
  const char* event;
} Watcher;
static HRESULT STDMETHODCALLTYPE watcher_invoke(Watcher* self, ICoreWebView2* sender,
                                                IUnknown* args) {
  (void)args;
  log_line("watched %s %s", self->event, ((View*)sender)->label);
  return S_OK;
}
static void* watcher_vtable[4] = {[3] = (void*)watcher_invoke};
static const IID* const watcher_iids[] = {NULL};

static int event_named(const char* name) {
  for (int e = 0; e < EVENT_COUNT; ++e) {
    if (strcmp(name, EVENT_NAMES[e]) == 0) return e;
  }
  log_line("script: unknown event %s", name);
  return -1;
}

/* "watch <event>": the stand-in's handler joins the event's; "unwatch <event>" removes it by
 * its token (a second time, the token is one no handler holds any more). */
static void watch(View* view, const char* name) {
  const int event = event_named(name);
  if (event < 0) return;
  Watcher* watcher = make_object(sizeof(Watcher), watcher_vtable, watcher_iids);
  watcher->event = EVENT_NAMES[event];
  EventRegistrationToken token = {0};
  if (SUCCEEDED(add_handler(view, event, (IUnknown*)watcher, &token))) {
    view->watching[event] = token.value;
  }
  RELEASE(watcher);
}
static void unwatch(View* view, const char* name) {
  const int event = event_named(name);
  if (event < 0) return;
  const EventRegistrationToken token = {view->watching[event]};
  remove_handler(view, event, token);
}

/* The page that `source` shows: "app://localhost/index.html" -> "index.html". */
static const char* page_of(const char* source) {
  const char* slash = strrchr(source, '/');
  return slash != NULL ? slash + 1 : source;
}

/* Every combination some window holds as a hot key: each one this DLL cannot take itself is
 * held (Wine refuses a combination that another window of the process holds, with 1409). */
static void log_hot_keys(const char* label) {
  int held = 0;
  for (UINT modifiers = 0; modifiers < 16; ++modifiers) {
    for (UINT key = 1; key < 255; ++key) {
      if (RegisterHotKey(task_window, 0xB000, modifiers, key)) {
        UnregisterHotKey(task_window, 0xB000);
      } else if (GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED) {
        log_line("hot key %s %u+0x%02x", label, modifiers, key);
        ++held;
      }
    }
  }
  log_line("hot keys %s: %d", label, held);
}

/* A top-level window of another kind, made the foreground window: the program's lose focus. */
static void activate_other(void) {
  static HWND other;
  if (other == NULL) {
    WNDCLASSW window_class = {0};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(NULL);
    window_class.lpszClassName = L"K7RStandInOther";
    RegisterClassW(&window_class);
    other = CreateWindowExW(0, L"K7RStandInOther", L"other", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                            NULL, NULL, GetModuleHandleW(NULL), NULL);
  }
  ShowWindow(other, SW_SHOW);
  SetForegroundWindow(other);
  log_line("activated another window");
}

static int event_seen(const char* text) {
  for (int i = 0; i < event_count; ++i) {
    if (strstr(events[i], text) != NULL) return 1;
  }
  return 0;
}

/* A waiting step that is not `done`: runs again a little later, for at most 10 s (then it
 * is logged as timed out and the script goes on). Returns whether it still waits. */
static int still_waiting(View* view, int done, const Step* step, UINT again_ms) {
  if (done) {
    view->waiting = 0;
    return 0;
  }
  if (!view->waiting) {
    view->waiting = 1;
    view->waiting_since = GetTickCount();
  }
  if (GetTickCount() - view->waiting_since > 10000) {
    log_line("%s %s timed out", step->action, step->argument);
    view->waiting = 0;
    return 0;
  }
  --view->next_step;
  later(run_steps, view, again_ms);
  return 1;
}

static void frame_navigate(View* view, const char* uri) {
  const int cancelled = cancelled_by(EVENT_FrameNavigationStarting, view, uri);
  log_line("frame navigation %s %s %s", view->label, uri, cancelled ? "cancelled" : "allowed");
}

/* A message the page posted that the runtime delivers late: after the view may have closed. */
typedef struct LateMessage {
  View* view;
  const char* json;
} LateMessage;
static void deliver_late(void* argument) {
  LateMessage* late = argument;
  View* view = late->view;
  if (view->handlers[EVENT_WebMessageReceived].count == 0) {
    log_line("late message %s dropped: %s", view->label, view->closed ? "closed" : "no handler");
  } else {
    post_message(view, view->source, late->json);
    log_line("late message %s delivered", view->label);
  }
  RELEASE(view);
  free(late);
}

static double page_ratio(const View* view);
static void log_geometry(const View* view) {
  RECT client, frame;
  MONITORINFO monitor = {.cbSize = sizeof monitor};
  GetClientRect(view->parent, &client);
  GetWindowRect(view->parent, &frame);
  GetMonitorInfoW(MonitorFromWindow(view->parent, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT* area = &monitor.rcWork;
  const int inside = frame.left >= area->left && frame.top >= area->top &&
                     frame.right <= area->right && frame.bottom <= area->bottom;
  log_line("geometry %s ratio %.3f inner %ldx%ld %s", view->label, page_ratio(view), client.right,
           client.bottom, inside ? "inside the work area" : "outside the work area");
}

/* Runs the current page's steps from `next_step` until one that waits. Actions:
 *   fetch <path>           the page asks for app://localhost/<path>
 *   message <json>         the page posts <json>
 *   message-from <uri> <json>  a document at <uri> posts <json>
 *   navigate <uri>         the page navigates
 *   new-window <uri>       the page asks for a new window
 *   wait <ms>              pause
 *   wait-reply <id>        pause until the program has answered request <id>
 *   retry <json>           the page posts <json> until the program's answer to it is a success
 *   wait-event <text>      pause until the program has sent an event containing <text>
 *   wait-file <path>       pause until <path> exists (the test's signal)
 *   hot-keys <label>       log every hot key held in the process, as "hot key <label> ..."
 *   activate-other         another top-level window takes the foreground
 *   close                  the user closes the window (WM_CLOSE)
 *   fail <kind> [<reason>] [<times>]  a process of the view fails: browser, render,
 *                          render-unresponsive, frame-render, utility, sandbox-helper or gpu,
 *                          with a reason (crashed, out-of-memory, ...; see fail_process)
 *   end-session <logoff|closeapp> [<json>]  the system ends the session: WM_QUERYENDSESSION,
 *                          its answer logged, then WM_ENDSESSION (ENDSESSION_CLOSEAPP: the
 *                          Restart Manager makes way for an installation); with <json>, the page
 *                          posts it first, in the same turn of the program's loop
 *   query-end-session      the system asks the window whether the session may end; the
 *                          answer is logged
 *   late-message <json>    the page posts <json>, delivered 300 ms later (after a close: dropped)
 *   fetch-uri <uri>        the page asks for <uri> (raised only where a filter takes it)
 *   fetch-from <origin> <uri>  a document of <origin> asks for <uri> (see request_allowed)
 *   watch <event>          a handler of the stand-in's own joins the program's on <event>
 *   unwatch <event>        that handler is removed by its token
 *   frame-navigate <uri>   a frame of the page navigates; whether the program cancelled it is
 *                          logged
 *   move                   the window moves by 10 pixels; the count of the program's position
 *                          notifications so far is logged
 *   geometry               log the page's device-pixel ratio, the window's client size and
 *                          whether the whole window lies in its monitor's work area */
static void run_steps(void* argument) {
  View* view = argument;
  while (!view->closed && !browser_exited && !view->page_gone && view->next_step < step_count) {
    Step* step = &steps[view->next_step++];
    if (strcmp(step->page, page_of(view->source)) != 0) continue;
    if (strcmp(step->action, "fetch") == 0) {
      char uri[1200];
      snprintf(uri, sizeof uri, "app://localhost/%s", step->argument);
      fetch(view, uri, NULL);
    } else if (strcmp(step->action, "message") == 0) {
      post_message(view, view->source, step->argument);
    } else if (strcmp(step->action, "message-from") == 0) {
      char source[1024];
      int used = 0;
      sscanf(step->argument, "%1023s %n", source, &used);
      post_message(view, source, step->argument + used);
    } else if (strcmp(step->action, "navigate") == 0) {
      /* An allowed app:// navigation starts the new page's steps from the top. */
      if (navigate(view, step->argument)) return;
    } else if (strcmp(step->action, "new-window") == 0) {
      NewWindowArgs* args =
          make_object(sizeof(NewWindowArgs), &new_window_args_vtable, new_window_args_iids);
      raise_event(view, EVENT_NewWindowRequested, args);
      log_line("new window %s %s", step->argument,
               args->handled ? "handled" : "left to the runtime");
      RELEASE(args);
    } else if (strcmp(step->action, "wait-reply") == 0) {
      int seen = 0;
      for (int i = 0; i < answered_count; ++i) seen |= answered[i] == atoll(step->argument);
      if (!seen) {
        --view->next_step; /* this step again, a little later */
        later(run_steps, view, 20);
        return;
      }
    } else if (strcmp(step->action, "retry") == 0) {
      long long id = 0;
      sscanf(step->argument, "{\"id\":%lld", &id);
      int state = -1; /* -1 not answered yet, else the answer's success */
      for (int i = view->retry_from; i < answered_count; ++i) {
        if (answered[i] == id) state = answered_ok[i];
      }
      UINT again_ms = 20;
      if (!view->waiting || state == 0) {
        if (state == 0) again_ms = 200; /* refused: ask again a little later */
        view->retry_from = answered_count;
        view->waiting = 0;
        post_message(view, view->source, step->argument);
        state = -1;
      }
      if (still_waiting(view, state == 1, step, again_ms)) return;
    } else if (strcmp(step->action, "wait-event") == 0) {
      if (still_waiting(view, event_seen(step->argument), step, 20)) return;
    } else if (strcmp(step->action, "wait-file") == 0) {
      DWORD attributes = GetFileAttributesA(step->argument);
      if (still_waiting(view, attributes != INVALID_FILE_ATTRIBUTES, step, 20)) return;
    } else if (strcmp(step->action, "hot-keys") == 0) {
      log_hot_keys(step->argument);
    } else if (strcmp(step->action, "activate-other") == 0) {
      activate_other();
    } else if (strcmp(step->action, "wait") == 0) {
      later(run_steps, view, (UINT)atoi(step->argument));
      return;
    } else if (strcmp(step->action, "close") == 0) {
      PostMessageW(view->parent, WM_CLOSE, 0, 0);
    } else if (strcmp(step->action, "fail") == 0) {
      if (fail_process(view, step->argument)) return;
    } else if (strcmp(step->action, "late-message") == 0) {
      LateMessage* late = malloc(sizeof *late);
      late->view = view;
      late->json = step->argument;
      object_add(&view->base);
      later(deliver_late, late, 300);
    } else if (strcmp(step->action, "fetch-uri") == 0) {
      fetch(view, step->argument, NULL);
    } else if (strcmp(step->action, "fetch-from") == 0) {
      char origin[256];
      int used = 0;
      sscanf(step->argument, "%255s %n", origin, &used);
      fetch(view, step->argument + used, origin);
    } else if (strcmp(step->action, "watch") == 0) {
      watch(view, step->argument);
    } else if (strcmp(step->action, "unwatch") == 0) {
      unwatch(view, step->argument);
    } else if (strcmp(step->action, "frame-navigate") == 0) {
      frame_navigate(view, step->argument);
    } else if (strcmp(step->action, "move") == 0) {
      RECT frame;
      GetWindowRect(view->parent, &frame);
      SetWindowPos(view->parent, NULL, frame.left + 10, frame.top + 10, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      log_line("moved %s: %d position notifications", view->label, view->position_notifications);
    } else if (strcmp(step->action, "geometry") == 0) {
      log_geometry(view);
    } else if (strcmp(step->action, "end-session") == 0) {
      char kind[16] = "";
      int used = 0;
      sscanf(step->argument, "%15s %n", kind, &used);
      if (step->argument[used] != 0) post_message(view, view->source, step->argument + used);
      const LPARAM why = strcmp(kind, "closeapp") == 0 ? ENDSESSION_CLOSEAPP : ENDSESSION_LOGOFF;
      const HWND parent = view->parent;
      const LRESULT answer = SendMessageW(parent, WM_QUERYENDSESSION, 0, why);
      log_line("end of session %s %s %s", view->label, kind, answer ? "allowed" : "refused");
      SendMessageW(parent, WM_ENDSESSION, answer ? TRUE : FALSE, why);
      log_line("session %s %s", answer ? "ended" : "goes on", view->label);
    } else if (strcmp(step->action, "query-end-session") == 0) {
      const LRESULT answer = SendMessageW(view->parent, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
      log_line("end of session %s %s", view->label, answer ? "allowed" : "refused");
    } else {
      log_line("script: unknown action %s", step->action);
    }
    later(run_steps, view, 0); /* one step per turn of the program's loop */
    return;
  }
}

/* A navigation the program asked for starts from the message loop, after Navigate() returned:
 * its NavigationStarting never runs inside the call. */
typedef struct NavigationAsked {
  View* view;
  char* uri;
} NavigationAsked;
static void navigation_asked(void* argument) {
  NavigationAsked* asked = argument;
  --asked->view->navigations_asked;
  if (!asked->view->closed) (void)navigate(asked->view, asked->uri);
  RELEASE(asked->view);
  free(asked->uri);
  free(asked);
}
static HRESULT STDMETHODCALLTYPE view_navigate(ICoreWebView2_18* self, LPCWSTR uri) {
  View* view = (View*)self;
  GUARD(view, "Navigate");
  NavigationAsked* asked = malloc(sizeof *asked);
  asked->view = view;
  asked->uri = utf8(uri);
  if (view->label[0] == 0) snprintf(view->label, sizeof view->label, "%s", page_of(asked->uri));
  object_add(&view->base);
  ++view->navigations_asked;
  later(navigation_asked, asked, 0);
  return S_OK;
}

#define EVENT_SLOTS(name) .add_##name = (void*)add_##name, .remove_##name = (void*)remove_##name,
static ICoreWebView2_18Vtbl view_vtable = {.get_Settings = view_get_settings,
                                           .Navigate = view_navigate,
                                           .AddWebResourceRequestedFilter = view_add_filter,
                                           .AddScriptToExecuteOnDocumentCreated = view_add_script,
                                           .PostWebMessageAsJson = view_post_json,
                                           .ExecuteScript = view_execute_script,
                                           .get_Source = view_get_source,
                                           /* every event's add_ and remove_ */
                                           VIEW_EVENTS(EVENT_SLOTS)};
static const IID* const view_iids[] = {&IID_ICoreWebView2,
                                       &IID_ICoreWebView2_2,
                                       &IID_ICoreWebView2_3,
                                       &IID_ICoreWebView2_4,
                                       &IID_ICoreWebView2_5,
                                       &IID_ICoreWebView2_6,
                                       &IID_ICoreWebView2_7,
                                       &IID_ICoreWebView2_8,
                                       &IID_ICoreWebView2_9,
                                       &IID_ICoreWebView2_10,
                                       &IID_ICoreWebView2_11,
                                       &IID_ICoreWebView2_12,
                                       &IID_ICoreWebView2_13,
                                       &IID_ICoreWebView2_14,
                                       &IID_ICoreWebView2_15,
                                       &IID_ICoreWebView2_16,
                                       &IID_ICoreWebView2_17,
                                       &IID_ICoreWebView2_18,
                                       NULL};

typedef struct Controller {
  Object base;
  View* view;
} Controller;
static void controller_destroy(Object* object) { RELEASE(((Controller*)object)->view); }
static HRESULT STDMETHODCALLTYPE controller_put_bounds(ICoreWebView2Controller4* self,
                                                       RECT bounds) {
  GUARD(((Controller*)self)->view, "put_Bounds");
  log_line("bounds %s %ldx%ld", ((Controller*)self)->view->label, bounds.right - bounds.left,
           bounds.bottom - bounds.top);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_put_visible(ICoreWebView2Controller4* self,
                                                        BOOL visible) {
  GUARD(((Controller*)self)->view, "put_IsVisible");
  log_line("visible %s %d", ((Controller*)self)->view->label, visible ? 1 : 0);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_get_view(ICoreWebView2Controller4* self,
                                                     ICoreWebView2** out) {
  View* view = ((Controller*)self)->view;
  object_add(&view->base);
  *out = (ICoreWebView2*)view;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_close(ICoreWebView2Controller4* self) {
  View* view = ((Controller*)self)->view;
  if (ui_thread != 0 && GetCurrentThreadId() != ui_thread) return refused_call(view, "Close");
  if (!view->closed) log_line("closed %s", view->label);
  view->closed = 1;
  /* The handlers go with the close: no event reaches the program afterwards. */
  for (int e = 0; e < EVENT_COUNT; ++e) handlers_clear(&view->handlers[e]);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_move_focus(ICoreWebView2Controller4* self,
                                                       COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  (void)reason;
  GUARD(((Controller*)self)->view, "MoveFocus");
  log_line("focus %s", ((Controller*)self)->view->label);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_put_background(ICoreWebView2Controller4* self,
                                                           COREWEBVIEW2_COLOR colour) {
  (void)self;
  log_line("background #%02x%02x%02x", colour.R, colour.G, colour.B);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_put_drop(ICoreWebView2Controller4* self, BOOL allow) {
  (void)self;
  log_line("external drop %d", allow ? 1 : 0);
  return S_OK;
}
/* The page's device-pixel ratio: the rasterization scale the host set, else the monitor's
 * DPI/96 (what a runtime that follows the monitor alone gives). */
static double page_ratio(const View* view) {
  return view->raster_scale_set ? view->raster_scale : GetDpiForWindow(view->parent) / 96.0;
}
static HRESULT STDMETHODCALLTYPE controller_put_scale(ICoreWebView2Controller4* self,
                                                      double scale) {
  View* view = ((Controller*)self)->view;
  GUARD(view, "put_RasterizationScale");
  if (!(scale > 0)) return E_INVALIDARG;
  view->raster_scale = scale;
  view->raster_scale_set = 1;
  log_line("rasterization scale %s %.3f", view->label, scale);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_get_scale(ICoreWebView2Controller4* self,
                                                      double* scale) {
  *scale = page_ratio(((Controller*)self)->view);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_put_detect(ICoreWebView2Controller4* self,
                                                       BOOL detect) {
  log_line("monitor scale detection %s %d", ((Controller*)self)->view->label, detect ? 1 : 0);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_notify_moved(ICoreWebView2Controller4* self) {
  GUARD(((Controller*)self)->view, "NotifyParentWindowPositionChanged");
  ++((Controller*)self)->view->position_notifications;
  return S_OK;
}
static ICoreWebView2Controller4Vtbl controller_vtable = {
    .NotifyParentWindowPositionChanged = controller_notify_moved,
    .put_RasterizationScale = controller_put_scale,
    .get_RasterizationScale = controller_get_scale,
    .put_ShouldDetectMonitorScaleChanges = controller_put_detect,
    .put_Bounds = controller_put_bounds,
    .put_IsVisible = controller_put_visible,
    .get_CoreWebView2 = controller_get_view,
    .Close = controller_close,
    .MoveFocus = controller_move_focus,
    .put_DefaultBackgroundColor = controller_put_background,
    .put_AllowExternalDrop = controller_put_drop,
};
static const IID* const controller_iids[] = {
    &IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2, &IID_ICoreWebView2Controller3,
    &IID_ICoreWebView2Controller4, NULL};

typedef struct ControllerOptions {
  Object base;
  BOOL in_private;
} ControllerOptions;
static HRESULT STDMETHODCALLTYPE options_put_in_private(ICoreWebView2ControllerOptions* self,
                                                        BOOL value) {
  ((ControllerOptions*)self)->in_private = value;
  return S_OK;
}
static ICoreWebView2ControllerOptionsVtbl controller_options_vtable = {.put_IsInPrivateModeEnabled =
                                                                           options_put_in_private};
static const IID* const controller_options_iids[] = {&IID_ICoreWebView2ControllerOptions, NULL};

/* ---- the environment ---- */

struct Environment {
  Object base;
};

typedef struct ControllerMade {
  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler;
  HWND parent;
} ControllerMade;

static void controller_made(void* argument) {
  ControllerMade* made = argument;
  const char* fail = getenv("K7R_WV2_FAIL");
  if (fail != NULL && strcmp(fail, "controller") == 0) {
    log_line("controller refused");
    made->handler->lpVtbl->Invoke(made->handler, E_FAIL, NULL);
  } else {
    View* view = make_object(sizeof(View), &view_vtable, view_iids);
    view->base.destroy = view_destroy;
    view->parent = made->parent;
    if (view_count < 8) views[view_count++] = view;
    view->settings = make_object(sizeof(Settings), &settings_vtable, settings_iids);
    Controller* controller = make_object(sizeof(Controller), &controller_vtable, controller_iids);
    controller->base.destroy = controller_destroy;
    controller->view = view;
    made->handler->lpVtbl->Invoke(made->handler, S_OK, (ICoreWebView2Controller*)controller);
    RELEASE(controller);
  }
  RELEASE(made->handler);
  free(made);
}

static HRESULT make_controller(HWND parent,
                               ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler,
                               BOOL in_private) {
  log_line("controller in-private %d", in_private ? 1 : 0);
  ControllerMade* made = malloc(sizeof *made);
  made->handler = handler;
  made->parent = parent;
  handler->lpVtbl->AddRef(handler);
  later(controller_made, made, 0);
  return S_OK;
}

static HRESULT STDMETHODCALLTYPE
environment_create_controller(ICoreWebView2Environment10* self, HWND parent,
                              ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  (void)self;
  return make_controller(parent, handler, FALSE);
}
static HRESULT STDMETHODCALLTYPE environment_create_options(ICoreWebView2Environment10* self,
                                                            ICoreWebView2ControllerOptions** out) {
  (void)self;
  *out =
      make_object(sizeof(ControllerOptions), &controller_options_vtable, controller_options_iids);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE environment_create_controller_with_options(
    ICoreWebView2Environment10* self, HWND parent, ICoreWebView2ControllerOptions* options,
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  (void)self;
  return make_controller(parent, handler,
                         options != NULL && ((ControllerOptions*)options)->in_private);
}
static HRESULT STDMETHODCALLTYPE environment_create_response(
    ICoreWebView2Environment10* self, IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
    ICoreWebView2WebResourceResponse** out) {
  (void)self;
  (void)reason;
  Response* response = make_object(sizeof(Response), &response_vtable, response_iids);
  response->base.destroy = response_destroy;
  response->content = content;
  if (content != NULL) content->lpVtbl->AddRef(content);
  response->status = status;
  response->headers = utf8(headers);
  *out = (ICoreWebView2WebResourceResponse*)response;
  return S_OK;
}
static ICoreWebView2Environment10Vtbl environment_vtable = {
    .CreateCoreWebView2Controller = environment_create_controller,
    .CreateWebResourceResponse = environment_create_response,
    .CreateCoreWebView2ControllerOptions = environment_create_options,
    .CreateCoreWebView2ControllerWithOptions = environment_create_controller_with_options,
};
static const IID* const environment_iids[] = {&IID_ICoreWebView2Environment,
                                              &IID_ICoreWebView2Environment2,
                                              &IID_ICoreWebView2Environment3,
                                              &IID_ICoreWebView2Environment4,
                                              &IID_ICoreWebView2Environment5,
                                              &IID_ICoreWebView2Environment6,
                                              &IID_ICoreWebView2Environment7,
                                              &IID_ICoreWebView2Environment8,
                                              &IID_ICoreWebView2Environment9,
                                              &IID_ICoreWebView2Environment10,
                                              NULL};

static void complete_vtables(void) {
  static int done;
  if (done) return;
  done = 1;
  complete_vtable(&response_vtable, sizeof response_vtable);
  complete_vtable(&request_vtable, sizeof request_vtable);
  complete_vtable(&resource_args_vtable, sizeof resource_args_vtable);
  complete_vtable(&settings_vtable, sizeof settings_vtable);
  complete_vtable(&view_vtable, sizeof view_vtable);
  complete_vtable(&navigation_args_vtable, sizeof navigation_args_vtable);
  complete_vtable(&new_window_args_vtable, sizeof new_window_args_vtable);
  complete_vtable(&message_args_vtable, sizeof message_args_vtable);
  complete_vtable(&failure_args_vtable, sizeof failure_args_vtable);
  complete_vtable(&completed_args_vtable, sizeof completed_args_vtable);
  complete_vtable(&controller_vtable, sizeof controller_vtable);
  complete_vtable(&controller_options_vtable, sizeof controller_options_vtable);
  complete_vtable(&environment_vtable, sizeof environment_vtable);
  complete_vtable(watcher_vtable, sizeof watcher_vtable);
}

typedef struct EnvironmentMade {
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler;
} EnvironmentMade;
static void environment_made(void* argument) {
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler = argument;
  handler->lpVtbl->Invoke(handler, S_OK, (ICoreWebView2Environment*)environment);
  RELEASE(handler);
}

/* ---- the loader's exports ---- */

STANDIN_EXPORT HRESULT STDAPICALLTYPE
GetAvailableCoreWebView2BrowserVersionString(PCWSTR folder, LPWSTR* version) {
  (void)folder;
  *version = co_wide("131.0.2903.40 stand-in");
  return S_OK;
}

STANDIN_EXPORT HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR folder, PCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  (void)folder;
  ui_thread = GetCurrentThreadId();
  complete_vtables();
  read_script();
  char* data = utf8(user_data);
  log_line("user data %s", data);
  free(data);
  record_execution_state();
  /* The scheme registrations, as the runtime reads them: they hold for the environment's life. */
  scheme_count = 0;
  ICoreWebView2EnvironmentOptions4* options4 = NULL;
  if (options != NULL && SUCCEEDED(options->lpVtbl->QueryInterface(
                             options, &IID_ICoreWebView2EnvironmentOptions4, (void**)&options4))) {
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** registrations = NULL;
    options4->lpVtbl->GetCustomSchemeRegistrations(options4, &count, &registrations);
    for (UINT32 i = 0; i < count; ++i) {
      ICoreWebView2CustomSchemeRegistration* each = registrations[i];
      LPWSTR name = NULL;
      BOOL secure = FALSE;
      BOOL authority = FALSE;
      UINT32 origin_count = 0;
      LPWSTR* origins = NULL;
      each->lpVtbl->get_SchemeName(each, &name);
      each->lpVtbl->get_TreatAsSecure(each, &secure);
      each->lpVtbl->get_HasAuthorityComponent(each, &authority);
      each->lpVtbl->GetAllowedOrigins(each, &origin_count, &origins);
      char* name_text = utf8(name);
      char* origin_text = utf8(origin_count > 0 ? origins[0] : L"");
      log_line("scheme %s secure %d authority %d origins %u %s", name_text, secure, authority,
               origin_count, origin_text);
      if (scheme_count < 4) {
        Scheme* scheme = &schemes[scheme_count++];
        snprintf(scheme->name, sizeof scheme->name, "%s", name_text);
        scheme->origin_count = 0;
        for (UINT32 j = 0; j < origin_count && j < 4; ++j) {
          char* origin = utf8(origins[j]);
          snprintf(scheme->origins[scheme->origin_count++], sizeof scheme->origins[0], "%s",
                   origin);
          free(origin);
        }
      }
      free(name_text);
      free(origin_text);
      for (UINT32 j = 0; j < origin_count; ++j) CoTaskMemFree(origins[j]);
      CoTaskMemFree(origins);
      CoTaskMemFree(name);
      RELEASE(each);
    }
    CoTaskMemFree(registrations);
    RELEASE(options4);
  }
  if (environment == NULL)
    environment = make_object(sizeof(Environment), &environment_vtable, environment_iids);
  handler->lpVtbl->AddRef(handler);
  later(environment_made, handler, 0);
  return S_OK;
}
