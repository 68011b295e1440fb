// The only module that talks to the native side. The native shell injects the
// frozen global `window.k7rShell` into every page; all of its calls return
// promises. A failed command rejects with the command's JSON failure value
// itself (a plain string), never with an Error object.

function shell() {
  const native = window.k7rShell
  if (!native) throw 'native shell not available'
  return native
}

// Sends a named command without arguments; resolves with its JSON success value.
export async function invoke(name) {
  return shell().invoke(name)
}

// Ends the process with the given exit code; the promise only settles on refusal.
export async function exitProcess(code) {
  return shell().exit(code)
}

// Calls handler({ event, payload }) for each native event of that name;
// resolves with a function that stops listening.
export async function listen(event, handler) {
  return shell().listen(event, handler)
}
