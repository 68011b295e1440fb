// The whole guided update in the real program: real WebKitGTK windows under Xvfb, driven by
// clicks through WebDriver and by X key events, on the emulated speaker.
// Environment: K7R_UPDATER (the program), K7R_EMULATED_SPEAKER (the library), K7R_SHOTS (where
// the screenshots go), K7R_FIRMWARE (the image the build placed beside the program).
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { Updater, waitFor, sleep } from '../../scripts/desktop/updater_screens.mjs'
import { startLogind } from './logind_standin.mjs'

const h = new Updater({
  program: process.env.K7R_UPDATER,
  emulator: process.env.K7R_EMULATED_SPEAKER,
  shots: process.env.K7R_SHOTS,
})
const firmware = readFileSync(process.env.K7R_FIRMWARE)
const EXCHANGES = 1 + 1 + Math.ceil((firmware.length - 48) / 56)
// The lock an update holds with the login manager for as long as it writes.
const UPDATE_LOCK = ['sleep:shutdown:idle:handle-lid-switch', 'K7R Updater', "Updating the speaker's firmware", 'block']
let logind

before(async () => {
  logind = await startLogind()
  await h.setUp()
})

after(async () => {
  await h.tearDown()
  await logind?.stop()
})

const noLockHeld = () => waitFor('the lock to be given back', async () => (await logind.held()).length === 0)

// The window sizes are written out here, not read from app/program_facts.env: a changed size
// there must show up as a failure to look at.
test('a full guided update, from the splash to CLOSE', async (t) => {
  await h.start({ env: { DBUS_SYSTEM_BUS_ADDRESS: logind.address } })

  await t.test('the splash window comes first, centred at 400x200 without frame', async () => {
    const splash = await waitFor('the splash window', () => h.windowOfSize(400, 200))
    assert.equal(splash.x, (1280 - 400) / 2)
    assert.equal(splash.y, (1024 - 200) / 2)
    assert.equal(await h.windowOfSize(800, 500), null, 'the main window stays hidden')
    const frame = await h.x('xprop', ['-id', splash.id, '_NET_FRAME_EXTENTS'])
    assert.match(frame, /= 0, 0, 0, 0|not found/)
    await h.shot('01-splash')
  })

  await t.test('about 4 s later the main window replaces it', async () => {
    await waitFor('the hand-over line', () =>
      h.output().includes('Closing splashscreen and showing main window'), 15000)
    const elapsed = Date.now() - h.startedAt
    assert.ok(elapsed >= 3500, `hand-over after ${elapsed} ms`)
    await h.mainWindow()
    await waitFor('the splash window to go', async () => (await h.windowOfSize(400, 200)) === null)
    const lines = h.output().filter((l) => /^(Setting|Closing)/.test(l))
    assert.deepEqual(lines, [
      'Setting window size to 800x500 with scale factor 1',
      'Closing splashscreen and showing main window',
    ])
  })

  await t.test('the welcome step shows the version and the change log', async () => {
    await h.screen('WELCOME TO THE K7R FIRMWARE UPDATER')
    await waitFor('the version', async () => (await h.text('#version')) === 'v1.0.0 (13308438327.26)')
    const changelog = await h.text('.content-changelog')
    assert.match(changelog, /Auto stand-by mode can be disabled via front panel knob/)
    await h.shot('02-welcome')
  })

  await t.test('browser shortcuts never reach the page while the main window has the focus', async () => {
    await h.recordPage()
    const main = await h.mainWindow()
    await h.focus(main.id)
    await h.keys('ctrl+f', 'ctrl+p', 'F5', 'alt+Left', 'x')
    await waitFor('the page to see the plain key', async () => (await h.seen()).keys.includes('x'))
    const { keys, events } = await h.seen()
    assert.deepEqual(keys, ['x'])
    assert.deepEqual(
      events.filter((e) => e.event === 'shortcut-pressed').map((e) => e.payload),
      ['CmdOrCtrl+F', 'CmdOrCtrl+P', 'F5', 'Alt+ArrowLeft'],
    )
  })

  await t.test('switching to another application with Alt+Tab gives the combinations back', async () => {
    const other = h.spawnX('xmessage', ['-geometry', '300x100+900+100', 'another application'])
    try {
      const main = await h.mainWindow()
      const otherWindow = await waitFor('the other window', async () =>
        (await h.windows()).find((w) => w.width === 300 && w.height === 100))
      await h.focus(main.id)
      await h.recordPage()
      await h.keys('alt+Tab')
      await waitFor('the other window to take the focus', async () =>
        Number(await h.x('xdotool', ['getwindowfocus'])) === Number(otherWindow.id))
      await sleep(300)
      await h.keys('ctrl+f')
      await sleep(500)
      assert.deepEqual((await h.seen()).events, [], 'Ctrl+F went to the other application')
      await h.keys('alt+Tab')
      await waitFor('the main window to take the focus back', async () =>
        Number(await h.x('xdotool', ['getwindowfocus'])) !== Number(otherWindow.id))
      await sleep(300)
      await h.keys('ctrl+f')
      await waitFor('the combination taken again', async () =>
        (await h.seen()).events.some((e) => e.payload === 'CmdOrCtrl+F'))
    } finally {
      other.kill()
    }
  })

  await t.test('the four steps', async () => {
    await h.click('NEXT')
    await h.screen('CONNECT YOUR SPEAKER TO UPDATE FIRMWARE')
    await h.shot('03-connect')
    await h.click('NEXT')
    await h.screen('ENTER FIRMWARE MODE')
    await h.shot('04-firmware-mode')
    await h.click('NEXT')
    await h.screen('START THE UPDATE')
    await h.shot('05-start')
  })

  await t.test('DETECT with no speaker, then START AGAIN', async () => {
    h.speaker({ devices: 'keyboard' })
    await h.click('DETECT')
    await h.screen('NO SPEAKER DETECTED')
    await h.shot('06-no-speaker')
    await h.click('START AGAIN')
    await h.screen('CONNECT YOUR SPEAKER TO UPDATE FIRMWARE')
    await h.toStartStep()
  })

  await t.test('DETECT with two speakers, then one unplugged and DETECT again', async () => {
    h.speaker({ devices: 'speaker;keyboard;speaker' })
    await h.click('DETECT')
    await h.screen('MULTIPLE SETS OF SPEAKERS DETECTED')
    assert.equal((await h.session.findAll('.content-device')).length, 0)
    await h.shot('07-multiple-speakers')
    h.speaker({ devices: 'speaker;keyboard' })
    await h.click('DETECT')
    await h.screen('SPEAKER DETECTED')
    const lines = await h.session.findAll('.content-device')
    assert.equal(lines.length, 1, 'exactly one device line')
    assert.equal(await h.session.text(lines[0]), '\u2192 VELM Audio K7R Speaker')
    await h.shot('08-one-speaker')
  })

  await t.test('UPDATE: progress, guards, then success with the image in the speaker', async () => {
    h.speaker({ devices: 'speaker', delayMs: 2 })
    await h.click('UPDATE')
    await h.screen('UPDATING...')
    assert.equal((await h.session.findAll('#button_left, #button_right')).length, 0)
    await h.shot('09-progress')

    // While the update runs: sleep and shutdown are held off, the close request and the quit
    // keys are refused.
    await waitFor('the first packet', () => h.output().some((l) => l.startsWith('Wrote ')))
    assert.deepEqual(await logind.held(), [UPDATE_LOCK])
    const main = await h.mainWindow()
    await h.requestClose(main.id)
    await h.focus(main.id)
    await h.recordPage()
    await h.keys('ctrl+q', 'x')
    await waitFor('the page to see the plain key', async () => (await h.seen()).keys.includes('x'))
    assert.deepEqual((await h.seen()).keys, ['x'], 'Ctrl+Q is taken while the update runs')
    await sleep(500)
    assert.ok(await h.windowOfSize(800, 500), 'the main window is still open')
    assert.equal(h.exitStatus(), null)

    await h.screen('UPDATE SUCCESSFUL', 60000)
    await h.shot('10-success')
    assert.equal(await h.text('#button_left'), 'UPDATE ANOTHER SPEAKER')
    assert.equal((await h.text('#button_right')).trim(), 'CLOSE')

    const received = h.received()
    assert.ok(received && received.equals(firmware), 'the speaker holds exactly the image')
    const out = h.output()
    assert.equal(out.filter((l) => l.startsWith('Checksum: ')).length, EXCHANGES)
    assert.ok(out.includes(`Wrote ${firmware.length}/${firmware.length} bytes`))
    const report = h.report()
    assert.equal(report.violated, '0', report.violation)
    assert.equal(report.opens, report.closes)
    await noLockHeld()
    assert.ok(!out.some((l) => l.startsWith('Sleep and shutdown are not held off')))
  })

  await t.test('after the update the quit keys reach the page again', async () => {
    const main = await h.mainWindow()
    await h.focus(main.id)
    await h.recordPage()
    await h.keys('ctrl+q')
    await waitFor('Ctrl+Q in the page', async () => (await h.seen()).keys.includes('Ctrl+q'))
  })

  await t.test('the user-manual link opens the default browser and the page stays', async () => {
    await h.session.click(await h.session.find('.result-link a'))
    await waitFor('the default browser', () => h.opened().length > 0)
    assert.deepEqual(h.opened(), ['https://www.velmaudio.com/en/k7r-user-manual/'])
    await h.screen('UPDATE SUCCESSFUL')
  })

  await t.test('a speaker that stops answering: failure after the time-out, START AGAIN', async () => {
    await h.click('UPDATE ANOTHER SPEAKER')
    await h.screen('CONNECT YOUR SPEAKER TO UPDATE FIRMWARE')
    await h.toStartStep()
    await h.detectOneSpeaker()
    h.speaker({ devices: 'speaker', faults: 'timeout@3' })
    const started = Date.now()
    await h.click('UPDATE')
    await waitFor('the lock', async () => (await logind.held()).length === 1)
    await h.screen('SOMETHING WENT WRONG...', 30000)
    assert.ok(Date.now() - started >= 5000, 'the failure comes after the 5 s time-out')
    await noLockHeld()
    await h.shot('11-failure')
    assert.equal(await h.text('#button_left'), 'CLOSE')
    assert.equal(await h.text('#button_right'), 'START AGAIN')
    await h.click('START AGAIN')
    await h.screen('CONNECT YOUR SPEAKER TO UPDATE FIRMWARE')
  })

  await t.test('CLOSE ends the program with exit status 0', async () => {
    await h.click('BACK')
    await h.screen('WELCOME TO THE K7R FIRMWARE UPDATER')
    // The program may end before the driver has answered the click.
    await h.click('CLOSE').catch(() => {})
    await waitFor('the program to end', () => h.exitStatus() !== null)
    assert.equal(h.exitStatus(), 0)
  })
  await h.stop()
})
