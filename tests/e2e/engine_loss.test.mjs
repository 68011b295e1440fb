// The window after its web engine's content process is lost (a graphics reset, a machine short of
// memory): the page loads again and shows where the update is, before, during and after an
// update; a page lost again and again is given up with a message, while the update goes on and
// its result is shown once it has ended. WebKit's WebDriver ends its session when the page's
// process goes, so after the first loss the page is read and driven as a screen reader's user
// does, over the accessibility bus: runs under a session bus of its own (dbus-run-session).
// Environment as for accessibility.test.mjs.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { Updater, waitFor, sleep } from '../../scripts/desktop/updater_screens.mjs'
import { joinAccessibilityBus, probe } from './accessibility_bus.mjs'

// A screen takes clicks once it has been shown this long.
const BUTTONS_SETTLE_MS = 600

const h = new Updater({
  program: process.env.K7R_UPDATER,
  emulator: process.env.K7R_EMULATED_SPEAKER,
  shots: process.env.K7R_SHOTS,
})
const firmware = readFileSync(process.env.K7R_FIRMWARE)
// Slow enough that the page can be lost and loaded again several times while the image goes.
const SLOW_SPEAKER = { devices: 'speaker', delayMs: 6 }

before(async () => {
  await h.setUp()
  await joinAccessibilityBus(h)
})

after(async () => {
  await h.tearDown()
})

// The shown screen as the accessibility bus has it: its title and its progress bar's value.
async function shownScreen() {
  const frame = (await probe(h, 'tree')).find((f) => f.showing && f.headings.length)
  if (!frame) return null
  return { title: frame.headings[0].name, progress: frame.progressbars[0]?.value ?? null, buttons: frame.buttons }
}

async function screen(title, timeoutMs = 20000) {
  return waitFor(`the screen "${title}" on the accessibility bus`, async () => {
    const shown = await shownScreen()
    return shown?.title === title ? shown : null
  }, timeoutMs)
}

async function press(title, label) {
  await screen(title)
  await sleep(BUTTONS_SETTLE_MS)
  const [result] = await probe(h, 'press', label)
  assert.equal(result.pressed, label, `a button "${label}" on "${title}"`)
}

// The program's web processes: WebKit starts them as children of the program.
function webProcesses(programPid) {
  try {
    return execFileSync('pgrep', ['-P', String(programPid), '-f', 'WebKitWebProcess'], { encoding: 'utf8' })
      .split('\n').filter(Boolean).map(Number)
  } catch {
    return []
  }
}

// Kills the main window's web process as the kernel's out-of-memory killer would.
async function killWebProcess() {
  const main = await h.mainWindow()
  const [process_] = webProcesses(main.pid)
  assert.ok(process_, 'the program has a web process')
  process.kill(process_, 'SIGKILL')
  await waitFor('the web process gone', () => !webProcesses(main.pid).includes(process_) || null, 10000)
}

const logged = (text) => h.output().filter((line) => line.includes(text)).length

async function toUpdate() {
  await press('WELCOME TO THE K7R FIRMWARE UPDATER', 'NEXT')
  await press('CONNECT YOUR SPEAKER TO UPDATE FIRMWARE', 'NEXT')
  await press('ENTER FIRMWARE MODE', 'NEXT')
  h.speaker({ devices: 'speaker' })
  await press('START THE UPDATE', 'DETECT')
  h.speaker(SLOW_SPEAKER)
  await press('SPEAKER DETECTED', 'UPDATE')
  await screen('UPDATING...')
}

async function closed() {
  await press('UPDATE SUCCESSFUL', 'CLOSE')
  await waitFor('the program to end', () => h.exitStatus() !== null)
  assert.equal(h.exitStatus(), 0)
  await h.stop()
}

test('lost before, during and after an update: each time the page shows where the update is', async () => {
  await h.start()
  await h.screen('WELCOME TO THE K7R FIRMWARE UPDATER', 20000)
  await h.mainWindow()
  await h.click('NEXT')
  await h.screen('CONNECT YOUR SPEAKER TO UPDATE FIRMWARE')
  await killWebProcess()
  // No update yet: the page starts again at its beginning, and works.
  await toUpdate()

  await waitFor('some progress', async () => (await shownScreen())?.progress > 5 || null, 30000)
  await killWebProcess()
  const restored = await waitFor('the progress told again', async () => {
    const shown = await shownScreen()
    return shown?.title === 'UPDATING...' && shown.progress > 5 ? shown : null
  }, 20000)
  assert.ok(restored.progress < 100, `progress ${restored.progress}`)
  assert.equal(restored.buttons.length, 0, 'no button while the update runs')
  await h.shot('during-update-after-loss')
  await screen('UPDATE SUCCESSFUL', 90000)
  assert.ok(h.received()?.equals(firmware), 'the speaker holds exactly the image')

  await killWebProcess()
  await sleep(1000)
  await screen('UPDATE SUCCESSFUL')
  await h.shot('after-update-after-loss')
  await waitFor('the program to say why', () => logged('its page is loaded again') === 3 || null, 5000)
  await closed()
})

test('lost again and again during an update: a message, the update goes on, then its result', async () => {
  await h.start()
  await h.screen('WELCOME TO THE K7R FIRMWARE UPDATER', 20000)
  const main = await h.mainWindow()
  await toUpdate()

  // Three losses are loaded again; the fourth within 30 s gives the page up.
  for (let loss = 1; loss <= 4; loss += 1) {
    await killWebProcess()
    if (loss < 4) await screen('UPDATING...')
  }
  const message = await waitFor('the message window', async () =>
    (await h.windows()).find((w) => w.pid === main.pid && w.title === 'K7R Updater') || null, 10000)
  await h.shot('page-given-up-during-update', message.id)
  // The program's output reaches the log through the WebDriver, a little later.
  await waitFor('the program to say why', () => logged('its page is not loaded again') === 1 || null, 5000)
  assert.equal(h.exitStatus(), null, 'the program runs on')

  // The update ends; the page is tried once more and shows the result.
  await screen('UPDATE SUCCESSFUL', 120000)
  assert.ok(h.received()?.equals(firmware), 'the speaker holds exactly the image')
  await closed()
})
