# The Windows web view's SDK (headers and loader), restored from NuGet at configure time with
# the .NET SDK's own client into the build tree; nothing of it is kept in the repository.
# Defines k7r::webview2 (the headers, as system headers) and K7R_WEBVIEW2_LOADER_DLL, the
# signed loader that ships beside the executable. The program loads it at run time from its
# own folder (never through the search path), so nothing links its import library.

set(K7R_WEBVIEW2_VERSION 1.0.2903.40)
set(k7r_webview2_root ${CMAKE_BINARY_DIR}/webview2-sdk)
set(k7r_webview2_package
    ${k7r_webview2_root}/packages/microsoft.web.webview2/${K7R_WEBVIEW2_VERSION})

if(NOT EXISTS ${k7r_webview2_package}/build/native/include/WebView2.h)
  find_program(K7R_DOTNET dotnet)
  if(NOT K7R_DOTNET)
    message(FATAL_ERROR "the .NET SDK (dotnet) is needed to restore the web view's SDK")
  endif()
  # A project that only names the package: restore needs a project, and this one builds nothing.
  file(WRITE ${k7r_webview2_root}/restore/restore.csproj
"<Project Sdk=\"Microsoft.NET.Sdk\">
  <PropertyGroup><TargetFramework>netstandard2.0</TargetFramework></PropertyGroup>
  <ItemGroup>
    <PackageReference Include=\"Microsoft.Web.WebView2\" Version=\"[${K7R_WEBVIEW2_VERSION}]\" />
  </ItemGroup>
</Project>
")
  message(STATUS "Restoring Microsoft.Web.WebView2 ${K7R_WEBVIEW2_VERSION} with dotnet")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
            DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 DOTNET_CLI_HOME=${k7r_webview2_root}/home
            ${K7R_DOTNET} restore ${k7r_webview2_root}/restore/restore.csproj
            --packages ${k7r_webview2_root}/packages
    RESULT_VARIABLE restored
    OUTPUT_VARIABLE restore_output
    ERROR_VARIABLE restore_output)
  if(NOT restored EQUAL 0 OR NOT EXISTS ${k7r_webview2_package}/build/native/include/WebView2.h)
    message(FATAL_ERROR "Microsoft.Web.WebView2 ${K7R_WEBVIEW2_VERSION} cannot be restored:\n"
                        "${restore_output}")
  endif()
endif()

# WebView2.h includes <EventToken.h>; mingw-w64 ships it in lower case. Written only when its
# content changes: a new time on every configure would rebuild everything that includes it.
set(k7r_webview2_shim ${k7r_webview2_root}/shim)
file(CONFIGURE OUTPUT ${k7r_webview2_shim}/EventToken.h CONTENT "#include <eventtoken.h>\n")

set(K7R_WEBVIEW2_LOADER_DLL ${k7r_webview2_package}/build/native/x64/WebView2Loader.dll CACHE INTERNAL "the signed loader")
add_library(k7r_webview2 INTERFACE)
add_library(k7r::webview2 ALIAS k7r_webview2)
# System headers: with -I, -Wpedantic -Werror stops in them.
target_include_directories(k7r_webview2 SYSTEM INTERFACE
                           ${k7r_webview2_package}/build/native/include ${k7r_webview2_shim})
