// Every fault the emulated speaker can inject, driven once through the real program: the
// failure screen, the speaker closed, the quit keys released, and a new update possible at
// once. Environment as for guided_update.test.mjs.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { Updater, waitFor } from '../../scripts/desktop/updater_screens.mjs'

const h = new Updater({
  program: process.env.K7R_UPDATER,
  emulator: process.env.K7R_EMULATED_SPEAKER,
  shots: process.env.K7R_SHOTS,
})
const firmware = readFileSync(process.env.K7R_FIRMWARE)

// Faults of the listing show the no-speaker screen; faults of the update the failure screen.
const DETECT_FAULTS = ['init', 'enumerate']
const UPDATE_FAULTS = [
  'init', 'open',
  'write@0', 'write@2', 'read@0', 'read@3',
  'timeout@0', 'timeout@2',
  'short@0:4', 'short@1:0', 'short@4682:8',
  'checksum@0', 'checksum@3',
  'packno@0', 'packno@5',
]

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

async function quitKeysReachThePage() {
  const main = await h.mainWindow()
  await h.focus(main.id)
  await h.recordPage()
  await h.keys('ctrl+q')
  await waitFor('Ctrl+Q in the page', async () => (await h.seen()).keys.includes('Ctrl+q'))
}

for (const fault of DETECT_FAULTS) {
  test(`listing fault ${fault}: no speaker detected`, async () => {
    h.speaker({ devices: 'speaker', faults: fault })
    await h.click('DETECT')
    await h.screen('NO SPEAKER DETECTED')
    await h.click('START AGAIN')
    await h.screen('CONNECT YOUR SPEAKER TO UPDATE FIRMWARE')
    await h.toStartStep()
  })
}

for (const fault of UPDATE_FAULTS) {
  test(`update fault ${fault}: failure screen, speaker closed, quit keys released`, async () => {
    await h.detectOneSpeaker()
    h.speaker({ devices: 'speaker', faults: fault, timeoutScale: 0.01 })
    await h.click('UPDATE')
    await h.screen('SOMETHING WENT WRONG...', 30000)
    const report = h.report()
    assert.equal(report.opens ?? '0', report.closes ?? '0', 'every opened speaker was closed')
    assert.equal(report.violated ?? '0', '0', report.violation)
    await quitKeysReachThePage()
    await h.click('START AGAIN')
    await h.screen('CONNECT YOUR SPEAKER TO UPDATE FIRMWARE')
    await h.toStartStep()
  })
}

test('after all of them an update succeeds at once, and the main window then closes', async () => {
  await h.detectOneSpeaker()
  await h.click('UPDATE')
  await h.screen('UPDATE SUCCESSFUL', 60000)
  assert.ok(h.received()?.equals(firmware), 'the speaker holds exactly the image')
  const main = await h.mainWindow()
  await h.requestClose(main.id)
  await waitFor('the program to end', () => h.exitStatus() !== null)
  assert.equal(h.exitStatus(), 0)
})
