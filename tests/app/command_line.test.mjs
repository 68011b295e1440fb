// The program reads no command-line arguments: the toolkit's own options (here --display)
// change nothing. With no DISPLAY it ends with the fatal start-up line and status 1, even when
// an argument names a display that exists; with a DISPLAY it starts, whatever an argument says.
// Environment: K7R_UPDATER (the program), K7R_REAPER (the GUI helper, which runs a program and
// waits for every process it leaves behind, the web engine's helpers).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { ended, startXvfb } from '../../scripts/desktop/desktop.mjs'
import { onExit, startProgram } from '../../scripts/desktop/run_program.mjs'

const FATAL = 'error while building the application: the display cannot be opened'
// The main window's size written out, as a check of app/program_facts.env.
const STARTED = 'Setting window size to 800x500 with scale factor 1'

const dir = mkdtempSync(join(tmpdir(), 'k7r-command-line-'))
onExit(() => rmSync(dir, { recursive: true, force: true }))
let display
let xvfb

// The program's environment: its own home and settings, no session bus, no Wayland, DISPLAY
// only when given.
function environment(displayVariable) {
  const env = { ...process.env }
  delete env.DISPLAY
  delete env.WAYLAND_DISPLAY
  const home = (name) => {
    const path = join(dir, name)
    mkdirSync(path, { recursive: true, mode: 0o700 })
    return path
  }
  Object.assign(env, {
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ? `${process.env.ASAN_OPTIONS}:` : ''}detect_leaks=0`,
    HOME: home('home'),
    XDG_CONFIG_HOME: home('config'),
    XDG_DATA_HOME: home('data'),
    XDG_CACHE_HOME: home('cache'),
    XDG_RUNTIME_DIR: home('run'),
    GSETTINGS_BACKEND: 'memory',
  })
  if (displayVariable) env.DISPLAY = displayVariable
  return env
}

// The program under the reaper.
const start = (args, displayVariable, options = {}) =>
  startProgram(process.env.K7R_REAPER, ['reap', process.env.K7R_UPDATER, ...args], { env: environment(displayVariable), timeoutMs: 60000, ...options })

// What a run gave, for a failed check's message.
const shown = (r, stdout = r.stdout.toString()) => `status ${r.status}${r.timedOut ? ' (timed out)' : ''}\n--- output\n${stdout}\n--- errors\n${r.stderr.toString().trim()}`

before(async () => {
  ;({ display, xvfb } = await startXvfb(dir))
  onExit(() => xvfb.kill('SIGTERM'))
})
after(() => ended(xvfb))

test('no DISPLAY, a display named by an argument: the fatal line and status 1', async () => {
  const r = await start([`--display=${display}`]).finished
  assert.equal(r.status, 1, shown(r))
  assert.ok(r.stderr.toString().split('\n').includes(FATAL), `no fatal line: ${shown(r)}`)
  assert.equal(r.stdout.length, 0, `it started on the display named by the argument: ${shown(r)}`)
})

test('a DISPLAY, an argument naming a display that does not exist: it starts', async () => {
  const { child, finished } = start(['--display=:9999', '--name=other'], display, { stdout: 'stream' })
  let stdout = ''
  const started = new Promise((resolve) => {
    child.stdout.on('data', (d) => {
      stdout += d
      if (stdout.split('\n').includes(STARTED)) resolve(true)
    })
  })
  // startProgram's deadline ends a program that never says it started.
  if (!(await Promise.race([started, finished.then(() => false)]))) assert.fail(`it did not start on DISPLAY: ${shown(await finished, stdout)}`)
  // The program itself (the reaper's only child) is ended; the reaper waits for its helpers.
  const program = execFileSync('pgrep', ['-P', String(child.pid)]).toString().trim()
  process.kill(Number(program), 'SIGTERM')
  await finished
})
