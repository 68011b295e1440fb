// The accessibility bus of an end-to-end run: the program, its web processes and the AT-SPI
// probe (atspi_probe.py) on the run's own session bus, for tests run under dbus-run-session.
// K7R_PYTHON: a Python 3 with pyatspi (Debian's python3-pyatspi).
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { promisify } from 'node:util'

const PYTHON = process.env.K7R_PYTHON ?? '/usr/bin/python3'
const PROBE = join(dirname(fileURLToPath(import.meta.url)), 'atspi_probe.py')

// After the desktop's setUp(): what it starts shares this run's session bus.
export async function joinAccessibilityBus(desktop) {
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, 'run under dbus-run-session')
  desktop.env.DBUS_SESSION_BUS_ADDRESS = process.env.DBUS_SESSION_BUS_ADDRESS
  delete desktop.env.NO_AT_BRIDGE
  // The accessibility bus, which the session bus starts, keeps its socket in the run's own
  // directory: under the shared default (~/.cache/at-spi) another run's bus replaces it.
  await promisify(execFile)('dbus-update-activation-environment', [`XDG_RUNTIME_DIR=${desktop.env.XDG_RUNTIME_DIR}`], {
    env: desktop.env,
  })
}

// What the probe reports (`tree`, `press LABEL`), one object a line.
export async function probe(desktop, ...args) {
  const { stdout } = await promisify(execFile)(PYTHON, [PROBE, ...args], { env: desktop.env, timeout: 20000 })
  return stdout.trim().split('\n').filter(Boolean).map((line) => JSON.parse(line))
}
