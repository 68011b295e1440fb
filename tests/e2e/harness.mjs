// Runs the real windowed program under Xvfb, driven through WebKit's WebDriver, on the
// emulated speaker. One Harness is one display, window manager, fake default browser and
// WebDriver; each start() is one run of the program (one WebDriver session).
import { spawn, execFile } from 'node:child_process'
import { mkdtempSync, writeFileSync, readFileSync, existsSync, mkdirSync, chmodSync, rmSync, openSync, closeSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createServer } from 'node:net'
import { promisify } from 'node:util'
import { Session } from './webdriver.mjs'

const run = promisify(execFile)
export const sleep = (ms) => new Promise((r) => setTimeout(r, Math.max(ms, 0)))
const BUTTONS_SETTLE_MS = 600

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

// Ends a child process (if it still runs) and waits until it has.
async function ended(child) {
  if (child.exitCode !== null || child.signalCode !== null) return
  const exit = new Promise((r) => child.once('exit', r))
  child.kill('SIGTERM')
  await exit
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

export class Harness {
  constructor({ program, emulator, shots, screen = '1280x1024' }) {
    this.program = program
    this.screenSize = screen
    this.emulator = emulator
    this.shots = shots
    this.dir = mkdtempSync(join(tmpdir(), 'k7r-e2e-'))
    this.children = []
    this.shownAt = 0
    mkdirSync(shots, { recursive: true })
  }

  async setUp() {
    // Xvfb picks a free display and writes its number to fd 3.
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${this.screenSize}x24`, '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    })
    this.children.push(xvfb)
    const display = await new Promise((resolve, reject) => {
      let text = ''
      xvfb.stdio[3].on('data', (d) => {
        text += d
        if (text.includes('\n')) resolve(':' + text.trim())
      })
      xvfb.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)))
    })
    this.display = display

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
      DISPLAY: display,
      DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent',
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      XDG_DATA_HOME: join(this.dir, 'data'),
      XDG_CONFIG_HOME: join(this.dir, 'config'),
      XDG_RUNTIME_DIR: this.dir,
      GSETTINGS_BACKEND: 'memory',
    }
    for (const key of Object.keys(this.env)) if (key.startsWith('K7R_EMU_')) delete this.env[key]

    await this.startWindowManager()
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
    await this.stop()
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

  // Plugs in the given devices and faults (see the emulated speaker's README).
  speaker({ devices = 'speaker', faults = '', delayMs = 0, timeoutScale = 1 } = {}) {
    writeFileSync(
      join(this.dir, 'emu.conf'),
      `DEVICES=${devices}\nFAULT=${faults}\nDELAY_MS=${delayMs}\nTIMEOUT_SCALE=${timeoutScale}\n`,
    )
  }

  // Starts the program through WebKitWebDriver and opens a session on its main view. The
  // driver runs a wrapper that records the program's exit status. `env` adds variables.
  async start({ env: extra = {} } = {}) {
    this.speaker()
    this.statusPath = join(this.dir, `status-${Date.now()}`)
    const wrapper = join(this.dir, 'k7r-updater-wrapper')
    writeFileSync(wrapper, `#!/bin/sh\n'${this.program}' "$@"\necho $? > "$K7R_E2E_STATUS"\n`)
    chmodSync(wrapper, 0o755)
    rmSync(join(this.dir, 'report.txt'), { force: true })
    rmSync(join(this.dir, 'received.bin'), { force: true })
    // Kept beside the screenshots: what the program and the driver wrote.
    this.outPath = join(this.shots, `program-${Date.now()}.log`)
    const port = await freePort()
    const env = {
      ...this.env,
      LD_PRELOAD: this.emulator,
      ASAN_OPTIONS: 'detect_leaks=0:verify_asan_link_order=0',
      K7R_ALLOW_AUTOMATION: '1',
      K7R_EMU_CONFIG: join(this.dir, 'emu.conf'),
      K7R_EMU_REPORT: join(this.dir, 'report.txt'),
      K7R_EMU_IMAGE_OUT: join(this.dir, 'received.bin'),
      K7R_E2E_STATUS: this.statusPath,
      ...extra,
    }
    const out = openSync(this.outPath, 'w')
    this.driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', out, out] })
    this.startedAt = Date.now()
    const base = `http://127.0.0.1:${port}`
    await waitFor('the WebDriver', async () => (await fetch(base + '/status')).ok, 10000)
    this.session = await Session.create(base, {
      browserName: 'K7R Updater',
      'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation'] },
    })
  }

  // Ends the session (if the program still runs) and the driver.
  async stop() {
    if (this.session) await this.session.delete()
    this.session = null
    if (this.driver) {
      await ended(this.driver)
      this.driver = null
    }
  }

  // What the program (and the driver) wrote, as lines.
  output() {
    return existsSync(this.outPath) ? readFileSync(this.outPath, 'utf8').split('\n') : []
  }

  // The program's exit status once it has ended, else null.
  exitStatus() {
    return existsSync(this.statusPath) ? Number(readFileSync(this.statusPath, 'utf8').trim()) : null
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

  report() {
    const path = join(this.dir, 'report.txt')
    if (!existsSync(path)) return {}
    return Object.fromEntries(
      readFileSync(path, 'utf8').trim().split('\n').map((l) => l.split(/=(.*)/s).slice(0, 2)),
    )
  }

  received() {
    const path = join(this.dir, 'received.bin')
    return existsSync(path) ? readFileSync(path) : null
  }

  opened() {
    const path = join(this.dir, 'opened.txt')
    return existsSync(path) ? readFileSync(path, 'utf8').trim().split('\n') : []
  }

  // A screenshot of one window (an X window id), or of the whole screen.
  async shot(name, windowId = 'root') {
    await this.x('import', ['-window', windowId, join(this.shots, `${name}.png`)])
  }

  // ---- the page ----

  async text(css) {
    return this.session.text(await this.session.find(css))
  }

  // Waits until the screen's title reads `title`.
  async screen(title, timeoutMs = 15000) {
    await waitFor(`the screen "${title}"`, async () => (await this.text('.content-title, .result-title, .progress-title')) === title, timeoutMs)
    this.shownAt = Date.now()
  }

  // Buttons ignore clicks until their screen has been shown for 500 ms: a click goes no
  // earlier than that after the screen last waited for.
  async settled() {
    await sleep(this.shownAt + BUTTONS_SETTLE_MS - Date.now())
  }

  // Records what reaches the page from now on: key presses (modifiers alone left out) and
  // shell events. Read it with seen().
  async recordPage() {
    await this.session.execute(`
      if (!window.__seen) {
        document.addEventListener('keydown', (e) => {
          if (['Control', 'Alt', 'Shift', 'Meta'].includes(e.key)) return
          window.__seen.keys.push((e.ctrlKey ? 'Ctrl+' : '') + (e.altKey ? 'Alt+' : '') + e.key)
        }, true)
        window.addEventListener('k7r-shell:event', (e) => window.__seen.events.push(e.detail))
      }
      window.__seen = { keys: [], events: [] }`)
  }

  seen() {
    return this.session.execute('return window.__seen')
  }

  mainWindow() {
    return waitFor('the main window', () => this.windowOfSize(800, 500))
  }

  // From "CONNECT YOUR SPEAKER..." to "START THE UPDATE".
  async toStartStep() {
    await this.click('NEXT')
    await this.screen('ENTER FIRMWARE MODE')
    await this.click('NEXT')
    await this.screen('START THE UPDATE')
  }

  async detectOneSpeaker() {
    this.speaker({ devices: 'speaker' })
    await this.click('DETECT')
    await this.screen('SPEAKER DETECTED')
  }

  async button(label) {
    return waitFor(`a button "${label}"`, async () => {
      for (const id of ['button_left', 'button_right']) {
        const found = await this.session.findAll(`#${id}`)
        if (found.length && (await this.session.text(found[0])).trim() === label) return { id, element: found[0] }
      }
      return null
    })
  }

  async click(label) {
    const { element } = await this.button(label)
    await this.settled()
    await this.session.click(element)
  }

  // A real X double-click on a button of the main window: two presses `delayMs` apart.
  async doubleClick(label, delayMs) {
    const { id } = await this.button(label)
    await this.settled()
    const { x, y } = await this.session.execute(
      `const r = document.getElementById(arguments[0]).getBoundingClientRect()
       return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) }`,
      [id],
    )
    const main = await this.mainWindow()
    await this.x('xdotool', ['mousemove', '--window', String(Number(main.id)), '--sync', String(x), String(y),
      'click', '--repeat', '2', '--delay', String(delayMs), '1'])
  }
}
