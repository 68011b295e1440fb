// Stands in for the native shell's injected script. Playwright serialises this
// function into the page (addInitScript), so it must not use anything from
// outside its own body. The test steers it through window.fakeShell. Its
// invoke answers each of the app's commands in a case of its own: the names
// are checked against the app's command table (tests/app/command_lists_test.cpp).
export function installFakeShell(options) {
  const calls = []
  const state = { devices: options.devices ?? [], pendingUpdate: null }
  const listeners = new Map()
  const fakeShell = {
    calls,
    setDevices(devices) {
      state.devices = devices
    },
    // Sends a native event to the page's listeners.
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler({ event, payload })
    },
    settleUpdate(succeeded) {
      const pending = state.pendingUpdate
      state.pendingUpdate = null
      if (succeeded) pending.resolve(null)
      else pending.reject('Update process failed')
    },
  }
  window.fakeShell = fakeShell
  window.k7rShell = Object.freeze({
    invoke(name) {
      calls.push(name)
      switch (name) {
        case 'detect':
          return Promise.resolve([...state.devices])
        case 'get_version':
          return options.version === undefined
            ? Promise.resolve('1.0.0 (13308438327.26)')
            : Promise.resolve(options.version)
        case 'update':
          return new Promise((resolve, reject) => {
            state.pendingUpdate = { resolve, reject }
          })
        case 'close_splashscreen':
        case 'on_device_pixel_ratio_changed':
          return Promise.resolve(null)
        default:
          return Promise.reject(`command ${name} not found`)
      }
    },
    exit(code) {
      calls.push(`exit ${code}`)
      return new Promise(() => {})
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set())
      listeners.get(event).add(handler)
      return Promise.resolve(() => listeners.get(event).delete(handler))
    },
  })
}
