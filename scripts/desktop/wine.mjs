// Windows programs under Wine for the tests: in the build's prefix (wine-run.sh's, shared with
// the build's other Wine tests) or in a prefix of the test's own made from it, run with a given
// environment, on an X display of their own when they open windows. end() ends what this
// prefix started; the process's exit does so on every other path. Beside it, what the Wine
// tests share: their outputs without carriage returns, a run shown for a failed check, and
// checks that keep what the test leaves behind when one fails.
import { spawnSync } from 'node:child_process'
import { cpSync, linkSync, mkdirSync, readdirSync, rmSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { test } from 'node:test'
import { startXvfb, ended } from './desktop.mjs'
import { speakerEnvironment } from './emulated_speaker.mjs'
import { onExit, startProgram } from './run_program.mjs'

export const WINE = '/usr/lib/wine/wine64'
const WINESERVER = '/usr/lib/wine/wineserver'
// No debugging channels; mscoree and mshtml would ask to install Mono and Gecko, and
// winemenubuilder would write shortcuts into the desktop menus of the user running the tests.
const WINE_ENVIRONMENT = { WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml,winemenubuilder.exe=' }

// Copies the prefix `template` into `prefix`: system32 (630 MB of Wine's own DLLs, never
// written) hard-linked, the rest copied; the template's server socket stays behind.
function copyPrefix(template, prefix) {
  const copyBut = (from, to, kept) => {
    mkdirSync(to, { recursive: true })
    for (const name of readdirSync(from)) {
      if (kept.includes(name)) continue
      cpSync(join(from, name), join(to, name), { recursive: true, verbatimSymlinks: true, preserveTimestamps: true })
    }
  }
  copyBut(template, prefix, ['drive_c', 'wineserver'])
  copyBut(join(template, 'drive_c'), join(prefix, 'drive_c'), ['windows'])
  copyBut(join(template, 'drive_c/windows'), join(prefix, 'drive_c/windows'), ['system32'])
  linkTree(join(template, 'drive_c/windows/system32'), join(prefix, 'drive_c/windows/system32'))
}

function linkTree(from, to) {
  mkdirSync(to)
  for (const entry of readdirSync(from, { withFileTypes: true })) {
    const [source, target] = [join(from, entry.name), join(to, entry.name)]
    if (entry.isDirectory()) linkTree(source, target)
    else if (entry.isFile()) linkSync(source, target)
    else cpSync(source, target, { verbatimSymlinks: true })
  }
}

export class Wine {
  // `own`: the prefix is this test's, and its server and the prefix itself are ended with it.
  constructor(prefix, { own = false } = {}) {
    this.prefix = prefix
    this.own = own
    this.display = null
    this.xvfb = null
    if (own) this.withdrawExitHook = onExit(() => this.killServer())
  }

  // The build's prefix, made by the first Wine test of the build (CTest fixture `wine`).
  static shared(prefix) {
    statSync(join(prefix, 'system.reg'))
    return new Wine(prefix)
  }

  // A prefix of the test's own in `dir` (emptied first), made from the build's `template`.
  static ownCopy(template, dir) {
    rmSync(dir, { recursive: true, force: true })
    copyPrefix(template, dir)
    return new Wine(dir, { own: true })
  }

  // An X display for programs that open top-level windows (1280x1024 unless `size` is given).
  // Wine's server binds to the display of the first program it runs: call this before any.
  async startDisplay(dir, size) {
    const { display, xvfb } = await startXvfb(dir, size)
    this.display = display
    this.xvfb = xvfb
    const withdraw = onExit(() => xvfb.kill('SIGTERM'))
    this.withdrawDisplayHook = withdraw
  }

  // The test's environment without the emulated speaker's settings, then Wine's, then `extra`
  // (the speaker's settings among them).
  environment(extra = {}) {
    const display = this.display ? { DISPLAY: this.display } : {}
    return speakerEnvironment({ ...process.env, WINEPREFIX: this.prefix, ...WINE_ENVIRONMENT, ...display }, extra)
  }

  // Starts `program` (a path, or a command Wine knows: msiexec, reg) under Wine; see
  // startProgram for `finished` and the options. `env` adds to environment().
  start(program, args = [], { env = {}, ...options } = {}) {
    return startProgram(WINE, [program, ...args], { ...options, env: this.environment(env) })
  }

  run(program, args, options) {
    return this.start(program, args, options).finished
  }

  // Starts the prefix's server and keeps it running until end(), through a command interpreter
  // that says it is ready, then waits for a line that never comes. Call it before any other
  // program: programs started side by side then never meet a server that is starting or, its
  // last client gone, shutting down (Wine answers "a wine server seems to be running, but I
  // cannot connect to it"), and the services the server starts inherit no program's output.
  async keepServer() {
    this.holder = startProgram(WINE, ['cmd', '/c', 'echo ready& set /p line='], { env: this.environment(), timeoutMs: 24 * 3600 * 1000, stdin: 'pipe', stdout: 'stream' })
    const { child, finished } = this.holder
    let said = ''
    let isReady = false
    const ready = new Promise((resolve) => {
      child.stdout.on('data', (d) => {
        said += d
        if (said.includes('ready')) resolve()
      })
    })
    const ended = finished.then((r) => {
      if (!isReady) throw new Error(`no Wine server (status ${r.status}): ${r.stderr}`)
    })
    await Promise.race([ready, ended])
    isReady = true
  }

  killServer() {
    spawnSync(WINESERVER, ['-k'], { env: this.environment(), stdio: 'ignore' })
  }

  // Waits until the prefix's server has ended (one an earlier test left, bound to no display).
  awaitServerEnd() {
    spawnSync(WINESERVER, ['-w'], { env: this.environment(), stdio: 'ignore', timeout: 30000 })
  }

  // A new server, for what Wine reads only as its server starts (LogPixels), held up again if
  // this one was.
  async restartServer() {
    const held = Boolean(this.holder)
    await this.releaseServer()
    this.killServer()
    this.awaitServerEnd()
    if (held) await this.keepServer()
  }

  // Lets the server end once its last program has (keepServer() undone).
  async releaseServer() {
    if (!this.holder) return
    // Its output may stay open in the services the server started: its end is enough.
    const { child } = this.holder
    const exited = child.exitCode === null && child.signalCode === null ? new Promise((resolve) => child.once('exit', resolve)) : null
    child.stdin.end()
    await exited
    this.holder = null
  }

  // Ends the prefix's server (if the prefix is the test's own: the build's serves other tests
  // too) and the display.
  async end() {
    await this.releaseServer()
    if (this.own) {
      this.killServer()
      this.awaitServerEnd()
      this.withdrawExitHook()
    }
    if (this.xvfb) {
      await ended(this.xvfb)
      this.withdrawDisplayHook()
      this.xvfb = null
    }
  }
}

// A Windows program's text with Unix line ends.
export const stripCr = (text) => text.replace(/\r$/gm, '')

// A run for a failed check's message: its status, then every line of its standard output and
// error and of `log` (another output of the run's, as text), each first cut to `limit`
// characters; Wine's "fixme" lines left out. `run`: startProgram's result, or one with the
// same fields whose outputs are text already.
export function shownRun(run, { log = '', limit = Infinity } = {}) {
  const lines = (name, output) =>
    stripCr(output.toString().slice(0, limit))
      .split('\n')
      .filter((line) => line !== '' && !line.includes(':fixme:'))
      .map((line) => `  ${name}: ${line}`)
  return [`status ${run.status}${run.timedOut ? ' (timed out)' : ''}`, ...lines('out', run.stdout), ...lines('err', run.stderr), ...lines('log', log)].join('\n')
}

// Checks whose test leaves something to look into after a failure (a Wine prefix, a work
// folder): `check` registers a test, through node:test's test() or a scenario's `t.test`, and
// notes its failure; keepOrRemove(path), once every check has run, removes `path` when all
// passed and otherwise keeps it and says where it is.
export class Checks {
  failed = false

  check = (name, body, register = test) =>
    register(name, async (...args) => {
      try {
        await body(...args)
      } catch (e) {
        this.failed = true
        throw e
      }
    })

  keepOrRemove(path) {
    if (this.failed) console.log(`# kept for a look: ${path}`)
    else rmSync(path, { recursive: true, force: true })
  }
}
