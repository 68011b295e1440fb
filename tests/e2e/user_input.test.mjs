// Input a user gives the real program: double-clicks with real X mouse events on the
// buttons that lead to UPDATE, keyboard activation, and Alt+F4. Environment as for
// guided_update.test.mjs.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { Updater, sleep, waitFor } from '../../scripts/desktop/updater_screens.mjs'

const h = new Updater({
  program: process.env.K7R_UPDATER,
  emulator: process.env.K7R_EMULATED_SPEAKER,
  shots: process.env.K7R_SHOTS,
})

before(async () => {
  await h.setUp()
  await h.start()
  await h.screen('WELCOME TO THE K7R FIRMWARE UPDATER', 20000)
  await h.mainWindow()
  await h.click('NEXT')
  await h.screen('CONNECT YOUR SPEAKER TO UPDATE FIRMWARE')
  await h.toStartStep()
})

after(async () => {
  await h.tearDown()
})

// Where DETECT is double-clicked, ending on the start step again. On the start step UPDATE
// appears on the next view; on the several-speakers screen it takes DETECT's place.
const PLACES = {
  'the start step': async () => {},
  'the several-speakers screen': async () => {
    h.speaker({ devices: 'speaker;speaker' })
    await h.click('DETECT')
    await h.screen('MULTIPLE SETS OF SPEAKERS DETECTED')
  },
}

for (const delayMs of [40, 120, 250]) {
  for (const [place, reach] of Object.entries(PLACES)) {
    test(`a double-click on DETECT (${delayMs} ms) on ${place} shows the speaker and opens nothing`, async () => {
      await reach()
      h.speaker({ devices: 'speaker' })
      await h.doubleClick('DETECT', delayMs)
      await h.screen('SPEAKER DETECTED')
      await sleep(1000) // an update started by the second click would have shown by now
      assert.equal(await h.text('.content-title'), 'SPEAKER DETECTED')
      assert.equal(h.report().opens ?? '0', '0', 'the speaker was never opened')
      await h.click('BACK')
      await h.screen('START THE UPDATE')
    })
  }
}

test('Enter on a focused button acts, as a click of detail 0', async () => {
  const main = await h.mainWindow()
  await h.focus(main.id)
  await h.session.execute(`
    window.details = []
    document.addEventListener('click', (event) => window.details.push(event.detail), true)
    document.getElementById('button_left').focus()`) // BACK
  await h.settled()
  await h.keys('Return')
  await h.screen('ENTER FIRMWARE MODE')
  assert.deepEqual(await h.session.execute('return window.details'), [0])
})

test('Alt+F4 while idle ends the program with exit status 0', async () => {
  const main = await h.mainWindow()
  await h.focus(main.id)
  await h.keys('alt+F4')
  await waitFor('the program to end', () => h.exitStatus() !== null)
  assert.equal(h.exitStatus(), 0)
  assert.equal(h.report().opens ?? '0', '0')
})
