// The environment's options and the `app` scheme's registration, as COM objects of our own
// (mingw has no WRL to build the SDK's ready-made ones).
#pragma once

#include <WebView2.h>

#include "com_handles.hpp"

namespace k7r::shell::windows {

// `app`, with an authority (app://localhost has the tuple origin app://localhost), treated as
// secure, and requests with that origin allowed (module scripts and fonts send one).
ComRef<ICoreWebView2EnvironmentOptions> make_environment_options();

}  // namespace k7r::shell::windows
