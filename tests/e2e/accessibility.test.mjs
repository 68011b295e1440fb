// The real program as a screen-reader user and a low-vision user meet it, on a 1366x768
// screen: what Debian's screen reader says of it and what the accessibility bus (AT-SPI) shows
// of it, and at a text scale of 2 that every button of every screen lies whole on the screen.
// Runs under a session bus of its own (dbus-run-session), which the accessibility bus starts
// from. Environment as for guided_update.test.mjs, and K7R_PYTHON: a Python 3 with pyatspi
// (Debian's python3-pyatspi).
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { Updater, waitFor, sleep } from '../../scripts/desktop/updater_screens.mjs'
import { ScreenReader } from './accessibility_screen_reader.mjs'
import { joinAccessibilityBus, probe } from './accessibility_bus.mjs'

const SCREEN = { width: 1366, height: 768 }

const h = new Updater({
  program: process.env.K7R_UPDATER,
  emulator: process.env.K7R_EMULATED_SPEAKER,
  shots: process.env.K7R_SHOTS,
  screen: `${SCREEN.width}x${SCREEN.height}`,
})

before(async () => {
  await h.setUp()
  await joinAccessibilityBus(h)
})

after(async () => {
  await h.tearDown()
})

// The program's frames with the headings, progress bars, buttons and landmark texts in them.
const frames = () => probe(h, 'tree')
const shownFrame = async () => (await frames()).find((f) => f.showing && f.headings.length)

// Each screen of the keyboard walk below as the screen reader must say it: its title and its
// text, each once (a screen is said as its focused main element: "landmark TITLE." then its
// description), and the labels of its buttons as the Tab key reaches them.
const SPEAKER = 'VELM Audio K7R Speaker'
const SAID = {
  welcome: ['WELCOME TO THE K7R FIRMWARE UPDATER', 'This will update your K7R Loudspeakers with firmware version \u2192 1.7'],
  connect: ['CONNECT YOUR SPEAKER TO UPDATE FIRMWARE', 'Use a USB-C cable to connect left speaker to your computer.'],
  firmwareMode: ['ENTER FIRMWARE MODE', 'Unplug the power cable, then reconnect it while holding the power button until the VELM Audio logo pulses purple. Ensure you allow your operating system to access the USB device.'],
  start: ['START THE UPDATE', 'If VELM Audio logo pulses purple, click Detect to begin the update process.'],
  none: ['NO SPEAKER DETECTED', 'Ensure your speakers are connected via USB-C and set to firmware mode.'],
  several: ['MULTIPLE SETS OF SPEAKERS DETECTED', 'Only one set of speakers can be updated at a time. Please disconnect all but one pair, then click Detect to continue.'],
  one: ['SPEAKER DETECTED', `The following device has been detected: \u2192 ${SPEAKER}`],
  progress: ['UPDATING...', 'Please wait while your speakers are updated.'],
  success: ['UPDATE SUCCESSFUL', 'This application can be closed.'],
  failure: ['SOMETHING WENT WRONG...', 'Please restart the update process.'],
}
// The walk: from each screen, the button pressed (Tab until the screen reader says it, then
// Enter), what the emulated speaker offers then, and the screen that must be said next.
const WALK = [
  ['welcome', 'NEXT', null, 'connect'],
  ['connect', 'NEXT', null, 'firmwareMode'],
  ['firmwareMode', 'BACK', null, 'connect'],
  ['connect', 'NEXT', null, 'firmwareMode'],
  ['firmwareMode', 'NEXT', null, 'start'],
  ['start', 'DETECT', { devices: 'keyboard' }, 'none'],
  ['none', 'START AGAIN', null, 'connect'],
  ['connect', 'NEXT', null, 'firmwareMode'],
  ['firmwareMode', 'NEXT', null, 'start'],
  ['start', 'DETECT', { devices: 'speaker;speaker' }, 'several'],
  // The same result again is said again.
  ['several', 'DETECT', { devices: 'speaker;speaker' }, 'several'],
  ['several', 'DETECT', { devices: 'speaker', delayMs: 2 }, 'one'],
  ['one', 'UPDATE', null, 'progress'],
  ['success', 'UPDATE ANOTHER SPEAKER', null, 'connect'],
  ['connect', 'NEXT', null, 'firmwareMode'],
  ['firmwareMode', 'NEXT', null, 'start'],
  ['start', 'DETECT', { devices: 'speaker', faults: 'timeout@3' }, 'one'],
  ['one', 'UPDATE', null, 'failure'],
]

const count = (lines, text) => lines.filter((line) => line.includes(text)).length
// The screen's title, then its text.
const saysScreen = ([title, body]) => (lines) => {
  const at = lines.findIndex((line) => line.includes(title))
  return at >= 0 && lines.slice(at).some((line) => line.includes(body))
}

// The program as a user starts it (no WebDriver session), driven by X key events as a keyboard
// user drives it, with the screen reader listening; and what the accessibility bus shows of it.
test('heard by the screen reader: every screen once, its buttons, the progress; and on the accessibility bus', async () => {
  const reader = new ScreenReader(h.dir)
  try {
    await reader.start(h.env)
  } catch (e) {
    reader.keepLog(h.shots)
    throw e
  }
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
    // Heard when the main window comes up (the window manager gives it the focus): its frame,
    // then the welcome screen.
    const opening = await reader.heard('the welcome screen', saysScreen(SAID.welcome), 40000)
    assert.ok(opening.some((line) => line.includes('K7R Updater frame')), JSON.stringify(opening))
    assert.equal(count(opening, SAID.welcome[0]), 1, JSON.stringify(opening))
    assert.equal(count(opening, SAID.welcome[1]), 1, JSON.stringify(opening))
    let shownAt = Date.now()

    // What the bus shows of the welcome screen.
    const welcome = await shownFrame()
    assert.equal(welcome.frame, 'K7R Updater')
    assert.deepEqual(welcome.headings, [{ name: SAID.welcome[0], level: '1' }])
    assert.deepEqual(welcome.buttons, ['CLOSE', 'NEXT'])
    const header = await waitFor('the header with the version', async () => {
      const text = (await shownFrame()).landmarks.find((l) => l.startsWith('K7R FIRMWARE UPDATER'))
      return text?.includes('v1.0.0') ? text : null
    })
    assert.equal(header, 'K7R FIRMWARE UPDATER v1.0.0 (13308438327.26)')

    // Tab until the button is said, then Enter once the screen's buttons take input.
    const press = async (label) => {
      for (let tabs = 0; ; tabs++) {
        assert.ok(tabs < 4, `no button ${label}`)
        await h.keys('Tab')
        const lines = await reader.heard(`a control after Tab, looking for ${label}`, (l) => l.some((x) => / push button|link/.test(x)))
        if (lines.some((line) => line.startsWith(`${label} push button`))) break
      }
      await sleep(shownAt + 600 - Date.now())
      await h.keys('Return')
    }

    for (const [from, label, speaker, to] of WALK) {
      if (speaker) h.speaker(speaker)
      await press(label)
      const said = await reader.heard(`"${to}" after ${label} on "${from}"`, saysScreen(SAID[to]), to === 'failure' ? 40000 : 20000)
      shownAt = Date.now()
      if (to === 'progress') {
        // The bar's name and its real value on the bus while the update runs, the progress said
        // as it grows (the screen reader says a progress bar's value at most every 10 s by
        // default, and the first value at once), then the result.
        const bar = await waitFor('the progress on the bus', async () => {
          const found = (await shownFrame())?.progressbars[0]
          return found?.value > 0 ? found : null
        }, 20000, 300)
        assert.equal(bar.name, 'UPDATING...')
        const rest = await reader.heard('the update said to its end', saysScreen(SAID.success), 60000)
        shownAt = Date.now()
        // Said up to its end: the last value said, before the success screen, is 100 percent.
        const update = said.concat(rest)
        const beforeResult = update.slice(0, update.findIndex((line) => line.includes(SAID.success[0])))
        const percents = beforeResult.map((line) => /^(\d+) percent\.$/.exec(line)?.[1]).filter(Boolean).map(Number)
        assert.ok(percents.length >= 1 && percents[0] > 0, `progress said: ${JSON.stringify(update)}`)
        assert.deepEqual(percents, [...percents].sort((a, b) => a - b), `progress said: ${JSON.stringify(update)}`)
        assert.equal(percents.at(-1), 100, `progress said: ${JSON.stringify(update)}`)
        assert.equal(count(rest, SAID.success[0]), 1, JSON.stringify(rest))
        assert.equal(count(rest, SAID.success[1]), 1, JSON.stringify(rest))
      }
      assert.equal(count(said, SAID[to][0]), 1, `"${to}" said once: ${JSON.stringify(said)}`)
      assert.equal(count(said, SAID[to][1]), 1, `"${to}" said once: ${JSON.stringify(said)}`)
    }
    // Nothing was said to be greyed out (insensitive): not the web view's own object, which has
    // the focus when the window activates, nor anything on the screens.
    const greyed = reader.spoken().filter((line) => /\bgrayed\b/.test(line))
    assert.deepEqual(greyed, [], 'said greyed out')
  } catch (e) {
    reader.keepLog(h.shots)
    throw e
  } finally {
    program.kill('SIGTERM')
    await exited
    await reader.stop()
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
