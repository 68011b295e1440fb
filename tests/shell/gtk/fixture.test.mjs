// The GTK backend on an X server of the test's own, driven by the shell fixture (fixture.cpp):
// one scenario a run, its lines on standard output checked, the windows on screen measured and
// how it ended. Nothing comes from the user's session: no D-Bus (GLib would start one), settings
// and data in the work folder only.
// Environment: K7R_SHELL_FIXTURE (the fixture), K7R_SHELL_GUI_HELPER (gui_helper.c: close a
// window as a window manager would, hold a key as another application, reap the web engine's
// helpers), K7R_SHELL_SCENARIO (one of SCENARIOS below; all of them when unset).
import assert from 'node:assert/strict'
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { test } from 'node:test'
import { ended, sleep, startXvfb } from '../../../scripts/desktop/desktop.mjs'
import { onExit, runProgram, startProgram } from '../../../scripts/desktop/run_program.mjs'

const { K7R_SHELL_FIXTURE: fixture, K7R_SHELL_GUI_HELPER: helper, K7R_SHELL_SCENARIO: only } = process.env
const DEADLINE_S = 30
const lines = (text) => text.split('\n').filter((line) => line !== '')

// One scenario's X server, work folder and environment; end() ends whatever it started.
class Session {
  async start() {
    this.work = mkdtempSync(join(tmpdir(), 'k7r-shell-gtk-'))
    this.children = []
    const { display, xvfb } = await startXvfb(this.work)
    this.xvfb = xvfb
    this.withdrawXvfb = onExit(() => xvfb.kill('SIGTERM'))
    const at = (name) => join(this.work, name)
    this.env = {
      ...process.env,
      DISPLAY: display,
      DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent',
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      ASAN_OPTIONS: [process.env.ASAN_OPTIONS, 'detect_leaks=0'].filter(Boolean).join(':'),
      HOME: at('home'),
      XDG_CONFIG_HOME: at('config'),
      XDG_DATA_HOME: at('data'),
      XDG_CACHE_HOME: at('cache'),
      XDG_RUNTIME_DIR: at('run'),
      GSETTINGS_BACKEND: 'memory',
    }
    for (const dir of ['home', 'config', 'data', 'cache', 'run']) mkdirSync(at(dir))
    chmodSync(at('run'), 0o700)
  }

  at(...parts) {
    return join(this.work, ...parts)
  }

  // A program that runs beside the fixture until the scenario ends; its output as it comes in
  // `said`.
  background(command, args, { stdin = 'ignore' } = {}) {
    const run = startProgram(command, args, { env: this.env, stdout: 'stream', stdin, timeoutMs: 600000 })
    run.said = ''
    run.child.stdout.on('data', (d) => (run.said += d))
    run.child.stderr.on('data', (d) => (run.said += d))
    this.children.push(run.child)
    return run
  }

  // The fixture in `scenario`, through the helper that waits for the web engine's processes.
  startFixture(scenario) {
    this.fixture = new FixtureRun(this.background(helper, ['reap', fixture, scenario], { stdin: 'pipe' }))
    return this.fixture
  }

  async end() {
    for (const child of this.children) await ended(child)
    if (this.xvfb) {
      await ended(this.xvfb)
      this.withdrawXvfb()
    }
    rmSync(this.work, { recursive: true, force: true })
  }
}

// The fixture while it runs: its output and errors as they come, what it is told on standard
// input, and checks that show both when they fail.
class FixtureRun {
  constructor(run) {
    this.child = run.child
    this.finished = run.finished
    this.out = ''
    this.err = ''
    this.child.stdout.on('data', (d) => (this.out += d))
    this.child.stderr.on('data', (d) => (this.err += d))
  }

  running() {
    return this.child.exitCode === null && this.child.signalCode === null
  }

  fail(message) {
    assert.fail(`${message}\n--- fixture output\n${this.out}--- fixture errors\n${lines(this.err).join('\n')}`)
  }

  // Until a line of the output matches `pattern`.
  async waitFor(pattern, seconds = DEADLINE_S) {
    const deadline = Date.now() + seconds * 1000
    while (!lines(this.out).some((line) => pattern.test(line))) {
      if (!this.running()) this.fail(`the fixture ended before printing ${pattern}`)
      if (Date.now() > deadline) this.fail(`no line ${pattern} in time`)
      await sleep(100)
    }
  }

  // The fixture ends by itself with `status`.
  async expectExit(status) {
    let timer
    const late = new Promise((resolve) => (timer = setTimeout(resolve, DEADLINE_S * 1000, null)))
    const r = await Promise.race([this.finished, late])
    clearTimeout(timer)
    if (r === null) this.fail('the fixture did not end')
    if (r.status !== status) this.fail(`exit status ${r.signal ?? r.status}, expected ${status}`)
  }

  hasLine(line) {
    if (!lines(this.out).includes(line)) this.fail(`no line: ${line}`)
  }

  count(pattern) {
    return lines(this.out).filter((line) => pattern.test(line)).length
  }

  emit(name) {
    this.child.stdin.write(`emit ${name}\n`)
  }
}

// The X window ids of windows whose name is `title` (visible ones only with `visible`).
async function windowsTitled(session, title, { visible = false, sync = false } = {}) {
  const args = ['search', ...(visible ? ['--onlyvisible'] : []), ...(sync ? ['--sync'] : []), '--name', `^${title}$`]
  const r = await runProgram('xdotool', args, { env: session.env, timeoutMs: DEADLINE_S * 1000 })
  return lines(r.stdout.toString())
}

// [x, y, width, height] of the client area of the shown window titled `title`.
async function geometry(session, title) {
  const [id] = await windowsTitled(session, title, { visible: true })
  if (!id) session.fixture.fail(`no window titled ${title} on screen`)
  const info = (await runProgram('xwininfo', ['-id', id], { env: session.env })).stdout.toString()
  const value = (label) => Number(info.match(new RegExp(`${label}:\\s*(-?\\d+)`))[1])
  return [value('Absolute upper-left X'), value('Absolute upper-left Y'), value('Width'), value('Height')]
}

const helperRun = (session, ...args) => runProgram(helper, args, { env: session.env, timeoutMs: DEADLINE_S * 1000 })
const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

const SCENARIOS = {
  // The fixture's own checks of windows made and sized by the hooks, then the sizes on screen:
  // the first window made at 640x360 and sized to 720x450 by the setup hook; the second centred,
  // without frame, under the default title (the product name). An exit refused, then allowed.
  async windows(session) {
    const run = session.startFixture('windows')
    await run.waitFor(/^report: checks done$/, 60)
    if (run.count(/FAIL/) > 0) run.fail('a check of the fixture failed')
    if (run.count(/^report: check .*: ok$/) !== 15) run.fail('not all checks reported ok')
    const [, , width, height] = await geometry(session, 'Fixture main')
    if (`${width} x ${height}` !== '720 x 450') run.fail(`main window is ${width} x ${height}`)
    const second = await geometry(session, 'Shell Fixture')
    if (second.join(' ') !== '490 412 300 200') run.fail(`second window is at ${second[0]},${second[1]}, ${second[2]} x ${second[3]}`)
    run.emit('finish')
    await run.expectExit(7)
    run.hasLine('emitted finish')
    run.hasLine('exit requested: refused')
    run.hasLine('report: exit refused: {"rejected":"not allowed: the application may not exit now","isError":false}')
    run.hasLine('exit requested: allowed')
  },

  // A close the hook refuses keeps the window; the next one, allowed, ends the program.
  async close(session) {
    const run = session.startFixture('close')
    await run.waitFor(/^setup done$/)
    const [id] = await windowsTitled(session, 'Close me', { sync: true })
    await helperRun(session, 'delete', id)
    await run.waitFor(/^close requested main: refused$/)
    await sleep(500)
    const info = (await runProgram('xwininfo', ['-id', id], { env: session.env })).stdout.toString()
    if (!info.includes('IsViewable')) run.fail('the refused close closed the window')
    await helperRun(session, 'delete', id)
    await run.expectExit(0)
    const sequence = ['setup done', 'close requested main: refused', 'close requested main: allowed', 'destroyed main', 'exit requested', 'run returned 0']
    if (lines(run.out).filter((line) => !line.startsWith('emitted')).join('\n') !== sequence.join('\n')) run.fail('unexpected sequence')
  },

  // What the application's hook or handler throws is told on one line of standard output and goes
  // no further; a close the hook did not decide is refused.
  async throwing(session) {
    const run = session.startFixture('throwing')
    await run.waitFor(/^setup done$/)
    const [id] = await windowsTitled(session, 'Throwing', { sync: true })
    await runProgram('xdotool', ['windowfocus', '--sync', id], { env: session.env, timeoutMs: DEADLINE_S * 1000 })
    await run.waitFor(/^focus gained$/)
    await runProgram('xdotool', ['key', '--delay', '200', 'ctrl+q', 'ctrl+q'], { env: session.env, timeoutMs: DEADLINE_S * 1000 })
    await run.waitFor(/^handler ran 2$/)
    await helperRun(session, 'delete', id)
    await run.waitFor(/^close requested 1$/)
    await sleep(500)
    const info = (await runProgram('xwininfo', ['-id', id], { env: session.env })).stdout.toString()
    if (!info.includes('IsViewable')) run.fail('the close whose hook threw closed the window')
    await helperRun(session, 'delete', id)
    await run.expectExit(0)
    run.hasLine('destroyed')
    for (const line of [
      'the window-event hook ended with an exception: focus',
      "a shortcut's handler ended with an exception: pressed",
      'the window-event hook ended with an exception: close',
    ]) {
      if (lines(run.out).filter((l) => l === line).length !== 1) run.fail(`not once on standard output: ${line}`)
    }
  },

  // Shortcuts: each registered combination reaches its handler once and the page as an event,
  // never the page as a key; one another application holds is refused, once, in our words.
  async keys(session) {
    const grab = session.background(helper, ['grab', 'g'])
    for (let i = 0; i < 50 && !grab.said.includes('grabbed'); i++) await sleep(100)
    const run = session.startFixture('keys')
    await run.waitFor(/^report: ready$/)
    const [id] = await windowsTitled(session, 'Keys', { sync: true })
    await runProgram('xdotool', ['windowfocus', '--sync', id], { env: session.env, timeoutMs: DEADLINE_S * 1000 })
    await run.waitFor(/^focus gained$/)
    await runProgram('xdotool', ['key', '--delay', '100', 'ctrl+f', 'shift+Tab', 'Next', 'alt+Left', 'ctrl+bracketleft', 'F5', 'shift+space', 'x'], { env: session.env, timeoutMs: DEADLINE_S * 1000 })
    await run.waitFor(/^report: page key: x$/)
    await sleep(500)
    for (const combination of ['CmdOrCtrl+F', 'Shift+Tab', 'PageDown', 'Alt+ArrowLeft', 'CmdOrCtrl+[', 'F5', 'Shift+Space']) {
      if (run.count(new RegExp(`^handler: ${escaped(combination)}$`)) !== 1) run.fail(`handler of ${combination}`)
      await run.waitFor(new RegExp(`^report: page event: ${escaped(combination)}$`))
    }
    run.hasLine('register CmdOrCtrl+G: the combination is already taken by another application')
    // The key-grab library's own warning about the refusal is not shown.
    if (/binding/i.test(run.err)) run.fail("the key-grab library's warning is shown")
    if (run.count(/^report: page key:/) !== 1) run.fail('blocked keys reached the page')
    run.emit('finish')
    await run.expectExit(0)
  },

  // Links leave through the desktop's default handler (here one that only writes them down);
  // the page stays where it was.
  async links(session) {
    const opened = session.at('opened')
    const open = session.at('open.sh')
    writeFileSync(open, `#!/bin/sh\necho "$1" >>'${opened}'\n`)
    chmodSync(open, 0o755)
    const schemes = ['http', 'https', 'mailto', 'tel']
    mkdirSync(session.at('data/applications'))
    writeFileSync(
      session.at('data/applications/fake-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=Fake browser\nExec=${open} %u\nMimeType=${schemes.map((s) => `x-scheme-handler/${s};`).join('')}\n`,
    )
    writeFileSync(session.at('config/mimeapps.list'), `[Default Applications]\n${schemes.map((s) => `x-scheme-handler/${s}=fake-browser.desktop\n`).join('')}`)
    const run = session.startFixture('links')
    await run.waitFor(/^report: links done$/)
    run.hasLine('report: still at app://localhost/links.html')
    await sleep(500)
    let addresses = []
    try {
      addresses = lines(readFileSync(opened, 'utf8')).sort()
    } catch {}
    assert.deepEqual(addresses, ['https://example.com/direct', 'https://example.com/manual', 'https://example.org/base', 'mailto:someone@example.com'], 'opened addresses')
    run.emit('finish')
    await run.expectExit(0)
  },

  // A page that is not the application's own gets no answer but the refusal.
  async foreign(session) {
    const run = session.startFixture('foreign')
    await run.expectExit(0)
    const refused = "not allowed: the page is not one of the application's own pages"
    run.hasLine(`foreign page at about:blank: done ["rejected: ${refused}","rejected: ${refused}"]`)
    if (run.count(/got through/) > 0) run.fail('a request got through')
  },

  // Unset, the text scale is 1; it is the font resolution GTK renders with, published over
  // XSETTINGS (Xft/DPI, in 1024ths of a dpi) as a desktop session does. GNOME's GSettings key
  // alone, which GTK on X11 does not render with, leaves it at 1. A failing setup hook ends
  // start-up with the fatal line and status 1.
  async 'text-scale'(session) {
    session.env.GSETTINGS_BACKEND = 'keyfile'
    await runProgram('gsettings', ['set', 'org.gnome.desktop.interface', 'text-scaling-factor', '1.5'], { env: session.env })
    let run = session.startFixture('setup-fails')
    await run.expectExit(1)
    run.hasLine('text scale: 1')
    run.hasLine(`resource dir: ${dirname(realpathSync(fixture))}`)
    if (!lines(run.err).includes('error while building the application: stopped on purpose')) run.fail('no fatal line')
    writeFileSync(session.at('xsettingsd.conf'), `Xft/DPI ${(96 * 1024 * 3) / 2}\n`)
    const xsettingsd = session.background('xsettingsd', ['-c', session.at('xsettingsd.conf')])
    for (let i = 0; !xsettingsd.said.includes('Took ownership'); i++) {
      if (i === 100) assert.fail(`xsettingsd did not start: ${xsettingsd.said}`)
      await sleep(100)
    }
    run = session.startFixture('setup-fails')
    await run.expectExit(1)
    run.hasLine('text scale: 1.5')
  },
}

assert.ok(!only || only in SCENARIOS, `unknown scenario ${only}`)
for (const [name, scenario] of Object.entries(SCENARIOS)) {
  if (only && only !== name) continue
  test(name, async () => {
    const session = new Session()
    try {
      await session.start()
      await scenario(session)
    } finally {
      await session.end()
    }
  })
}
