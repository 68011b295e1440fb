// The desktop driver: an X display of our own (xvfb.sh beside this file), a window manager, a
// fake default browser, one program at a time started through WebKit's WebDriver, and the X
// tools that look at windows and act as a user would (wmctrl, xdotool, import). It knows
// nothing of the program's screens; updater_screens.mjs builds those on it.
import { spawn, execFile } from 'node:child_process'
import { mkdtempSync, writeFileSync, readFileSync, existsSync, mkdirSync, chmodSync, rmSync, openSync, closeSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createServer } from 'node:net'
import { promisify } from 'node:util'
import { Session } from './webdriver.mjs'

const run = promisify(execFile)
const XVFB_SCRIPT = new URL('./xvfb.sh', import.meta.url).pathname
// A little over xvfb.sh's own limit, which reports why.
const XVFB_START_MS = 15000

export const sleep = (ms) => new Promise((r) => setTimeout(r, Math.max(ms, 0)))

export async function waitFor(what, probe, timeoutMs = 15000, everyMs = 100) {
  const end = Date.now() + timeoutMs
  let last
  while (Date.now() < end) {
    try {
      last = await probe()
      if (last) return last
    } catch (e) {
      last = e
    }
    await sleep(everyMs)
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`)
}

// How long a child may take to end after SIGTERM before it is killed outright.
const END_MS = 10000

// Ends a child process (if it still runs) and waits until it has: SIGTERM, and SIGKILL if
// that has not ended it within END_MS, so a stuck child cannot hold the caller forever.
export async function ended(child) {
  if (child.exitCode !== null || child.signalCode !== null) return
  const exit = new Promise((r) => child.once('exit', r))
  child.kill('SIGTERM')
  const timer = setTimeout(() => child.kill('SIGKILL'), END_MS)
  await exit
  clearTimeout(timer)
}

// An X server of the caller's own through xvfb.sh, run: it prints the display once Xvfb is up
// and ends Xvfb when it is ended. `dir` receives its log; end `xvfb` with ended().
export async function startXvfb(dir, size = '1280x1024') {
  const xvfb = spawn('bash', [XVFB_SCRIPT, dir, size], { stdio: ['ignore', 'pipe', 'pipe'] })
  let said = ''
  xvfb.stderr.on('data', (d) => (said += d))
  let timer
  try {
    const display = await new Promise((resolve, reject) => {
      let text = ''
      xvfb.stdout.on('data', (d) => {
        text += d
        if (text.includes('\n')) resolve(text.trim())
      })
      xvfb.on('exit', (code) => reject(new Error(`no X server (xvfb.sh ended with ${code}): ${said.trim()}`)))
      timer = setTimeout(() => reject(new Error(`no X server within ${XVFB_START_MS} ms`)), XVFB_START_MS)
    })
    return { display, xvfb }
  } catch (e) {
    await ended(xvfb)
    throw e
  } finally {
    clearTimeout(timer)
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
    server.on('error', reject)
  })
}

export class Desktop {
  // `screen`: the X screen's size, "WIDTHxHEIGHT".
  constructor({ shots, screen = '1280x1024' }) {
    this.shots = shots
    this.screenSize = screen
    this.dir = mkdtempSync(join(tmpdir(), 'k7r-desktop-'))
    this.children = []
    mkdirSync(shots, { recursive: true })
  }

  async setUp() {
    this.display = await this.startXvfb()

    // Fake default browser: records the addresses it is asked to open.
    const browser = join(this.dir, 'fake-browser')
    writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(this.dir, 'opened.txt')}'\n`)
    chmodSync(browser, 0o755)
    mkdirSync(join(this.dir, 'data/applications'), { recursive: true })
    writeFileSync(
      join(this.dir, 'data/applications/fake-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=Fake browser\nExec=${browser} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n`,
    )
    mkdirSync(join(this.dir, 'config'), { recursive: true })
    writeFileSync(
      join(this.dir, 'config/mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\nx-scheme-handler/http=fake-browser.desktop\n',
    )

    this.env = {
      ...process.env,
      DISPLAY: this.display,
      DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent',
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      XDG_DATA_HOME: join(this.dir, 'data'),
      XDG_CONFIG_HOME: join(this.dir, 'config'),
      XDG_RUNTIME_DIR: this.dir,
      GSETTINGS_BACKEND: 'memory',
    }

    await this.startWindowManager()
  }

  async startXvfb() {
    const { display, xvfb } = await startXvfb(this.dir, this.screenSize)
    this.children.push(xvfb)
    return display
  }

  // Openbox, once it has taken the display. A window manager that ends before that (seen once
  // in a full run, right after the previous test's display closed) is started again, twice at
  // most; its own messages go to wm.log, quoted if it never comes up.
  async startWindowManager() {
    const log = join(this.dir, 'wm.log')
    let wm
    const start = () => {
      const said = openSync(log, 'a')
      wm = spawn('openbox', ['--sm-disable'], { env: this.env, stdio: ['ignore', 'ignore', said] })
      closeSync(said)
      this.children.push(wm)
    }
    start()
    let starts = 1
    try {
      await waitFor('the window manager', async () => {
        if (wm.exitCode !== null && starts < 3) {
          starts += 1
          start()
        }
        return (await this.x('wmctrl', ['-m'])).includes('Openbox')
      })
    } catch (e) {
      const said = existsSync(log) ? readFileSync(log, 'utf8').trim() : ''
      throw new Error(`${e.message}; openbox started ${starts} times, said: ${said || '(nothing)'}`)
    }
  }

  async tearDown() {
    await this.stopProgram()
    for (const child of this.children.reverse()) {
      await ended(child)
    }
    this.children = []
    rmSync(this.dir, { recursive: true, force: true })
  }

  // Starts an X client on our display and leaves it running (kill it when done).
  spawnX(command, args) {
    const child = spawn(command, args, { env: this.env, stdio: 'ignore' })
    this.children.push(child)
    return child
  }

  // An X client run against our display; resolves with its standard output.
  async x(command, args) {
    const { stdout } = await run(command, args, { env: this.env })
    return stdout
  }

  // Starts `binary` with `args` through WebKitWebDriver, its environment the desktop's and
  // `env`, and opens a session on its web view. What the program and the driver write goes to
  // a log beside the screenshots (output()). A wrapper records the program's exit status
  // (exitStatus()).
  async startProgram({ binary, args = [], env: extra = {}, browserName }) {
    this.statusPath = join(this.dir, `status-${Date.now()}`)
    const wrapper = join(this.dir, 'program-wrapper')
    writeFileSync(wrapper, `#!/bin/sh\n'${binary}' "$@"\necho $? > "$K7R_DESKTOP_STATUS"\n`)
    chmodSync(wrapper, 0o755)
    this.outPath = join(this.shots, `program-${Date.now()}.log`)
    const port = await freePort()
    const env = { ...this.env, K7R_DESKTOP_STATUS: this.statusPath, ...extra }
    const out = openSync(this.outPath, 'w')
    this.driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', out, out] })
    closeSync(out)
    this.startedAt = Date.now()
    const base = `http://127.0.0.1:${port}`
    await waitFor('the WebDriver', async () => (await fetch(base + '/status')).ok, 10000)
    this.session = await Session.create(base, {
      browserName,
      'webkitgtk:browserOptions': { binary: wrapper, args },
    })
  }

  // Ends the session (if the program still runs) and the driver.
  async stopProgram() {
    if (this.session) await this.session.delete()
    this.session = null
    if (this.driver) {
      await ended(this.driver)
      this.driver = null
    }
  }

  // What the program (and the driver) wrote, as lines.
  output() {
    return this.outPath && existsSync(this.outPath) ? readFileSync(this.outPath, 'utf8').split('\n') : []
  }

  // The program's exit status once it has ended, else null.
  exitStatus() {
    return this.statusPath && existsSync(this.statusPath) ? Number(readFileSync(this.statusPath, 'utf8').trim()) : null
  }

  // Top-level windows as the window manager lists them: {id, pid, x, y, width, height, title}.
  async windows() {
    const rows = (await this.x('wmctrl', ['-l', '-G', '-p'])).trim().split('\n').filter(Boolean)
    return rows.map((row) => {
      const [id, , pid, x, y, width, height, , ...title] = row.split(/\s+/)
      return { id, pid: Number(pid), x: Number(x), y: Number(y), width: Number(width), height: Number(height), title: title.join(' ') }
    })
  }

  async windowOfSize(width, height) {
    return (await this.windows()).find((w) => w.width === width && w.height === height) || null
  }

  // Sends keys to the focused window, as a user would type them.
  async keys(...combos) {
    await this.x('xdotool', ['key', '--clearmodifiers', ...combos])
  }

  async focus(windowId) {
    await this.x('xdotool', ['windowactivate', '--sync', String(Number(windowId))])
  }

  // Asks the window manager to close the window (the close button, WM_DELETE_WINDOW).
  async requestClose(windowId) {
    await this.x('wmctrl', ['-i', '-c', windowId])
  }

  // A real X double-click at (x, y) inside a window: two presses `delayMs` apart.
  async doubleClickAt(windowId, x, y, delayMs) {
    await this.x('xdotool', ['mousemove', '--window', String(Number(windowId)), '--sync', String(x), String(y),
      'click', '--repeat', '2', '--delay', String(delayMs), '1'])
  }

  // The addresses the fake default browser was asked to open.
  opened() {
    const path = join(this.dir, 'opened.txt')
    return existsSync(path) ? readFileSync(path, 'utf8').trim().split('\n') : []
  }

  // A screenshot of one window (an X window id), or of the whole screen.
  async shot(name, windowId = 'root') {
    await this.x('import', ['-window', windowId, join(this.shots, `${name}.png`)])
  }
}
