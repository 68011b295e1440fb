// The main window's size follows the system's text scale. Environment as for
// guided_update.test.mjs.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { Updater, waitFor } from '../../scripts/desktop/updater_screens.mjs'

const h = new Updater({
  program: process.env.K7R_UPDATER,
  emulator: process.env.K7R_EMULATED_SPEAKER,
  shots: process.env.K7R_SHOTS,
})

before(async () => {
  await h.setUp()
})

after(async () => {
  await h.tearDown()
})

test('at a text scale of 1.5 the main window is 1200x750', async () => {
  const env = { GSETTINGS_BACKEND: 'keyfile' }
  await h.x('env', [
    'GSETTINGS_BACKEND=keyfile', 'gsettings', 'set', 'org.gnome.desktop.interface',
    'text-scaling-factor', '1.5',
  ])
  await h.start({ env })
  await waitFor('the hand-over', () => h.output().includes('Closing splashscreen and showing main window'))
  assert.ok(h.output().includes('Setting window size to 1200x750 with scale factor 1.5'))
  await waitFor('a 1200x750 main window', () => h.windowOfSize(1200, 750))
  await h.shot('main-at-1.5')
})
