// The real program as a screen-reader user and a low-vision user meet it, on a 1366x768
// screen: what the accessibility bus (AT-SPI) shows of it, and at a text scale of 2 that every
// button of every screen lies whole on the screen. Runs under a session bus of its own
// (dbus-run-session), which the accessibility bus starts from. Environment as for
// guided_update.test.mjs, and K7R_PYTHON: a Python 3 with pyatspi (Debian's python3-pyatspi).
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawn, execFile } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { promisify } from 'node:util'
import { Updater, waitFor, sleep } from '../../scripts/desktop/updater_screens.mjs'

const PYTHON = process.env.K7R_PYTHON ?? '/usr/bin/python3'
const PROBE = join(dirname(fileURLToPath(import.meta.url)), 'atspi_probe.py')
const SCREEN = { width: 1366, height: 768 }

const h = new Updater({
  program: process.env.K7R_UPDATER,
  emulator: process.env.K7R_EMULATED_SPEAKER,
  shots: process.env.K7R_SHOTS,
  screen: `${SCREEN.width}x${SCREEN.height}`,
})

before(async () => {
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, 'run under dbus-run-session')
  await h.setUp()
  // The program, its web processes and the probe share this run's own session bus.
  h.env.DBUS_SESSION_BUS_ADDRESS = process.env.DBUS_SESSION_BUS_ADDRESS
  delete h.env.NO_AT_BRIDGE
})

after(async () => {
  await h.tearDown()
})

const lines = (text) => text.trim().split('\n').filter(Boolean).map((line) => JSON.parse(line))

// The program's frames with the headings, progress bars, buttons and landmark texts in them.
async function frames() {
  const { stdout } = await promisify(execFile)(PYTHON, [PROBE, 'tree'], { env: h.env, timeout: 20000 })
  return lines(stdout)
}
const shownFrame = async () => (await frames()).find((f) => f.showing && f.headings.length)

// Collects the events inside the program's documents for `seconds`; resolves once listening,
// with { done }: the events, once the time is up.
async function listen(seconds) {
  const probe = spawn(PYTHON, [PROBE, 'events', String(seconds)], { env: h.env, stdio: ['ignore', 'pipe', 'inherit'] })
  let text = ''
  probe.stdout.on('data', (d) => (text += d))
  const done = new Promise((resolve) => probe.once('close', () => resolve(lines(text).filter((e) => !e.ready))))
  await waitFor('the probe to listen', () => text.includes('"ready"'), 20000)
  return { done }
}

// The program as a user starts it (no WebDriver session), driven by X key events as a
// keyboard user drives it.
test('on the accessibility bus: a named frame, headings, the header, a progress bar, and each screen change heard', async () => {
  h.speaker({ devices: 'speaker', delayMs: 2 })
  const program = spawn(h.program, [], {
    env: {
      ...h.env,
      LD_PRELOAD: h.emulator,
      ASAN_OPTIONS: 'detect_leaks=0:verify_asan_link_order=0',
      K7R_EMU_CONFIG: join(h.dir, 'emu.conf'),
    },
    stdio: 'ignore',
  })
  const exited = new Promise((resolve) => program.once('exit', resolve))
  try {
    const screen = (title, timeoutMs = 20000) =>
      waitFor(`the screen "${title}" on the bus`, async () => {
        const frame = await shownFrame()
        return frame?.headings[0]?.name === title ? frame : null
      }, timeoutMs, 300)
    // From a screen's heading, where the focus is after every change: Tab to the right-hand
    // button, Enter (once the buttons take input).
    const next = async () => {
      await sleep(600)
      await h.keys('Tab', 'Tab', 'Return')
    }

    const welcome = await screen('WELCOME TO THE K7R FIRMWARE UPDATER', 40000)
    assert.equal(welcome.frame, 'K7R Updater')
    assert.deepEqual(welcome.headings, [{ name: 'WELCOME TO THE K7R FIRMWARE UPDATER', level: '1' }])
    assert.deepEqual(welcome.buttons, ['CLOSE', 'NEXT'])
    const header = await waitFor('the header with the version', async () => {
      const text = (await shownFrame()).landmarks[0]
      return text.includes('v1.0.0') ? text : null
    })
    assert.equal(header, 'K7R FIRMWARE UPDATER v1.0.0 (13308438327.26)')

    await h.focus((await h.mainWindow()).id)
    const heard = await listen(6)
    await next()
    await screen('CONNECT YOUR SPEAKER TO UPDATE FIRMWARE')
    const events = await heard.done
    const title = 'CONNECT YOUR SPEAKER TO UPDATE FIRMWARE'
    const focused = events.some((e) => e.type === 'object:state-changed:focused' && e.detail1 === 1 && e.role === 'heading' && e.name === title)
    const announced = events.some((e) =>
      (e.type === 'object:announcement' || ['status bar', 'notification'].includes(e.role)) && e.text.includes(title))
    assert.ok(focused || announced, `nothing said the new screen: ${JSON.stringify(events)}`)

    await next()
    await screen('ENTER FIRMWARE MODE')
    await next()
    await screen('START THE UPDATE')
    await next() // DETECT
    await screen('SPEAKER DETECTED')
    await next() // UPDATE
    const progress = await screen('UPDATING...')
    assert.deepEqual(progress.progressbars, [{ name: 'UPDATING...', busy: true }])
    assert.deepEqual(progress.buttons, [])
    await screen('UPDATE SUCCESSFUL', 60000)
  } finally {
    program.kill('SIGTERM')
    await exited
  }
})

test('at a text scale of 2 every button of every screen lies whole on a 1366x768 screen', async () => {
  // GTK reads the text scale that a GNOME session publishes (XSETTINGS, Xft/DPI in 1024ths of a
  // dot per inch); the program sizes its window from the desktop's setting of it.
  const conf = join(h.dir, 'xsettingsd.conf')
  writeFileSync(conf, `Xft/DPI ${2 * 96 * 1024}\n`)
  h.spawnX('xsettingsd', ['-c', conf])
  await h.x('env', ['GSETTINGS_BACKEND=keyfile', 'gsettings', 'set', 'org.gnome.desktop.interface', 'text-scaling-factor', '2'])
  await h.start({ env: { GSETTINGS_BACKEND: 'keyfile' } })
  await waitFor('the hand-over', () => h.output().includes('Closing splashscreen and showing main window'), 20000)
  assert.ok(h.output().includes('Setting window size to 1200x750 with scale factor 2'))
  const main = await waitFor('a 1200x750 main window', () => h.windowOfSize(1200, 750))

  // Checks that every button of the shown screen lies whole in the page, the window and the
  // screen (the client area's place from the X server, the page's rectangles scaled to it) and
  // takes a screenshot; gives each button's centre on the screen by its label.
  const check = async (name) => {
    const info = await h.x('xwininfo', ['-id', main.id])
    const origin = {
      x: Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]),
      y: Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1]),
    }
    const page = await h.session.execute(`
      return { width: innerWidth, height: innerHeight,
        buttons: [...document.querySelectorAll('button')].map((b) => {
          const r = b.getBoundingClientRect()
          return { label: b.textContent.trim(), left: r.left, top: r.top, right: r.right, bottom: r.bottom }
        }) }`)
    // The page is laid out at its own size and zoomed to fill the window.
    assert.deepEqual([page.width, page.height], [800, 500], `${name}: the page's viewport`)
    const zoom = 1200 / page.width
    const centres = {}
    for (const b of page.buttons) {
      const onScreen = {
        left: origin.x + b.left * zoom, top: origin.y + b.top * zoom,
        right: origin.x + b.right * zoom, bottom: origin.y + b.bottom * zoom,
      }
      const whole = b.left >= 0 && b.top >= 0 && b.right <= page.width && b.bottom <= page.height &&
        onScreen.left >= 0 && onScreen.top >= 0 && onScreen.right <= SCREEN.width && onScreen.bottom <= SCREEN.height
      assert.ok(whole, `${name}: ${b.label} at ${JSON.stringify(onScreen)} in the window at ${JSON.stringify(origin)}`)
      centres[b.label] = [Math.round((onScreen.left + onScreen.right) / 2), Math.round((onScreen.top + onScreen.bottom) / 2)]
    }
    await h.shot(`scale-2-${name}`)
    return centres
  }
  // Checks the screen, then clicks the button with the mouse where the screen shows it.
  const click = async (name, label) => {
    const centre = (await check(name))[label]
    assert.ok(centre, `${name}: no button ${label}`)
    await h.settled()
    await h.x('xdotool', ['mousemove', '--sync', String(centre[0]), String(centre[1]), 'click', '1'])
  }
  const labels = async (name) => Object.keys(await check(name))

  await h.screen('WELCOME TO THE K7R FIRMWARE UPDATER', 20000)
  assert.deepEqual(await labels('welcome'), ['CLOSE', 'NEXT'])
  await click('welcome', 'NEXT')
  await h.screen('CONNECT YOUR SPEAKER TO UPDATE FIRMWARE')
  await click('connect', 'NEXT')
  await h.screen('ENTER FIRMWARE MODE')
  await click('firmware-mode', 'NEXT')
  await h.screen('START THE UPDATE')
  h.speaker({ devices: 'keyboard' })
  await click('start', 'DETECT')
  await h.screen('NO SPEAKER DETECTED')
  await click('no-speaker', 'START AGAIN')
  await h.screen('CONNECT YOUR SPEAKER TO UPDATE FIRMWARE')
  await click('connect', 'NEXT')
  await h.screen('ENTER FIRMWARE MODE')
  await click('firmware-mode', 'NEXT')
  await h.screen('START THE UPDATE')
  h.speaker({ devices: 'speaker;speaker' })
  await click('start', 'DETECT')
  await h.screen('MULTIPLE SETS OF SPEAKERS DETECTED')
  h.speaker({ devices: 'speaker', delayMs: 2 })
  await click('several-speakers', 'DETECT')
  await h.screen('SPEAKER DETECTED')
  assert.deepEqual(await labels('one-speaker'), ['BACK', 'UPDATE'])
  await click('one-speaker', 'UPDATE')
  await h.screen('UPDATING...')
  assert.deepEqual(await labels('progress'), [])
  await h.screen('UPDATE SUCCESSFUL', 60000)
  assert.deepEqual(await labels('success'), ['UPDATE ANOTHER SPEAKER', 'CLOSE'])
  await click('success', 'UPDATE ANOTHER SPEAKER')
  await h.screen('CONNECT YOUR SPEAKER TO UPDATE FIRMWARE')
  await click('connect', 'NEXT')
  await h.screen('ENTER FIRMWARE MODE')
  await click('firmware-mode', 'NEXT')
  await h.screen('START THE UPDATE')
  h.speaker({ devices: 'speaker', faults: 'timeout@3' })
  await click('start', 'DETECT')
  await h.screen('SPEAKER DETECTED')
  await click('one-speaker', 'UPDATE')
  await h.screen('SOMETHING WENT WRONG...', 30000)
  assert.deepEqual(await labels('failure'), ['CLOSE', 'START AGAIN'])
  await h.stop()
})
