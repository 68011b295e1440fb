// The main window's size and the page's text follow one text scale: the font resolution GTK
// renders with (XSETTINGS' Xft/DPI), whatever else the desktop publishes. Environment as for
// guided_update.test.mjs; needs xsettingsd.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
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

// The body text is 20 px in the page's own units.
const BODY_PX = 20

// What a desktop publishes at a text scale: GNOME both the XSETTINGS resolution and its own
// GSettings key, other desktops the resolution only; the key alone is what GTK on X11 does not
// render with, so nothing grows. Each: the window's inner size and the body text's size on
// the screen.
const DESKTOPS = { gnome: { xft: true, gsettings: true }, 'Xft/DPI only': { xft: true }, 'GSettings only': { gsettings: true } }
const CASES = [
  ['gnome', 1.25, [1000, 625], 25],
  ['gnome', 1.5, [1200, 750], 30],
  ['gnome', 2, [1200, 750], 30],
  ['Xft/DPI only', 1.25, [1000, 625], 25],
  ['Xft/DPI only', 1.5, [1200, 750], 30],
  ['Xft/DPI only', 2, [1200, 750], 30],
  ['GSettings only', 1.25, [800, 500], 20],
  ['GSettings only', 1.5, [800, 500], 20],
  ['GSettings only', 2, [800, 500], 20],
]

// Publishes the text scale as XSETTINGS' Xft/DPI (in 1024ths of a dpi), as a desktop session
// does, once the daemon holds the settings; resolves with a function that ends it.
async function publishXftDpi(scale) {
  const conf = join(h.dir, 'xsettingsd.conf')
  const log = join(h.dir, 'xsettingsd.log')
  writeFileSync(conf, `Xft/DPI ${Math.round(scale * 96 * 1024)}\n`)
  writeFileSync(log, '')
  const daemon = h.spawnX('sh', ['-c', `exec xsettingsd -c '${conf}' 2>'${log}'`])
  await waitFor('xsettingsd', () => readFileSync(log, 'utf8').includes('Took ownership'))
  return async () => {
    if (daemon.exitCode !== null) return
    const ended = new Promise((resolve) => daemon.once('exit', resolve))
    daemon.kill('SIGTERM')
    await ended
  }
}

test('window size and text size follow the text scale GTK renders with', async () => {
  const failures = []
  for (const [desktop, scale, [width, height], textPx] of CASES) {
    const { xft, gsettings } = DESKTOPS[desktop]
    const unpublish = xft ? await publishXftDpi(scale) : null
    await h.x('env', ['GSETTINGS_BACKEND=keyfile', 'gsettings', 'set', 'org.gnome.desktop.interface',
      'text-scaling-factor', String(gsettings ? scale : 1)])
    await h.start({ env: { GSETTINGS_BACKEND: 'keyfile' } })
    const line = await waitFor('the window size line', () => h.output().find((l) => l.startsWith('Setting window size to')))
    // The page's viewport in its own units and the window it fills, once shown: their ratio is
    // the zoom.
    const page = await waitFor('the page shown', () => h.session.execute(
      'const body = document.querySelector(".content-body")\n' +
      'return body && innerWidth > 0 && { width: innerWidth, font: parseFloat(getComputedStyle(body).fontSize) }'), 20000)
    const got = { line, textPx: Math.round((page.font * width) / page.width * 100) / 100 }
    const want = { line: `Setting window size to ${width}x${height} with scale factor ${xft ? scale : 1}`, textPx }
    if (JSON.stringify(got) !== JSON.stringify(want)) failures.push({ desktop, scale, got, want })
    assert.equal(page.font, BODY_PX)
    await h.stop()
    await unpublish?.()
  }
  assert.deepEqual(failures, [])
})

test('at a text scale of 1.5 the main window is shown at 1200x750', async () => {
  await publishXftDpi(1.5)
  await h.start()
  await waitFor('the hand-over', () => h.output().includes('Closing splashscreen and showing main window'))
  assert.ok(h.output().includes('Setting window size to 1200x750 with scale factor 1.5'))
  await waitFor('a 1200x750 main window', () => h.windowOfSize(1200, 750))
  await h.shot('main-at-1.5')
})
