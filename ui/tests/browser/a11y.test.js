// The guided update as a keyboard and screen-reader user meets it: after every screen change
// the focus is on the new screen's heading, the status region says the new screen once (the
// failure screen through the alert region), a stray Enter acts on nothing and the next Tab
// reaches the screen's first control; axe-core finds no serious fault on any screen; and with
// reduced motion nothing moves.
import { createRequire } from 'node:module'
import { expect, test } from '@playwright/test'
import { installFakeShell } from './fake-shell.js'

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js')
const SPEAKER = 'VELM Audio K7R Speaker'
const CONNECT = 'CONNECT YOUR SPEAKER TO UPDATE FIRMWARE'
const CONNECT_BODY = 'Use a USB-C cable to connect left speaker to your computer.'
const ENTER_FW = 'ENTER FIRMWARE MODE'
const ENTER_FW_BODY =
  'Unplug the power cable, then reconnect it while holding the power button until the VELM Audio ' +
  'logo pulses purple. Ensure you allow your operating system to access the USB device.'
const START = 'START THE UPDATE'
const START_BODY = 'If VELM Audio logo pulses purple, click Detect to begin the update process.'
const MULTIPLE = [
  'MULTIPLE SETS OF SPEAKERS DETECTED',
  'Only one set of speakers can be updated at a time. Please disconnect all but one pair, then click Detect to continue.',
]

// What the user does, by keyboard: Tab to the button with that label, then Enter (once the
// buttons take input, 500 ms after their screen appeared; the page's clock moves on).
function key(label) {
  return async (page) => {
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press('Tab')
      if ((await page.evaluate(() => document.activeElement.textContent.trim())) === label) break
    }
    await page.clock.fastForward(500)
    await page.keyboard.press('Enter')
  }
}
const devices = (list) => (page) => page.evaluate((l) => window.fakeShell.setDevices(l), list)
const settle = (succeeded) => (page) => page.evaluate((s) => window.fakeShell.settleUpdate(s), succeeded)
const both = (...steps) => async (page) => {
  for (const step of steps) await step(page)
}

// Each row: what happens, then the heading, what the status (or alert) region says, and where
// the first Tab goes (null: the screen has no control).
const WALK = [
  ['the page starts', null, 'WELCOME TO THE K7R FIRMWARE UPDATER',
    { status: ['WELCOME TO THE K7R FIRMWARE UPDATER', 'This will update your K7R Loudspeakers with firmware version \u2192 1.7'] }, 'CLOSE'],
  ['NEXT', key('NEXT'), CONNECT, { status: [CONNECT, CONNECT_BODY] }, 'BACK'],
  ['NEXT', key('NEXT'), ENTER_FW, { status: [ENTER_FW, ENTER_FW_BODY] }, 'BACK'],
  ['BACK', key('BACK'), CONNECT, { status: [CONNECT, CONNECT_BODY] }, 'BACK'],
  ['NEXT twice', both(key('NEXT'), key('NEXT')), START, { status: [START, START_BODY] }, 'BACK'],
  ['DETECT, no speaker', key('DETECT'), 'NO SPEAKER DETECTED',
    { status: ['NO SPEAKER DETECTED', 'Ensure your speakers are connected via USB-C and set to firmware mode.'] }, 'CLOSE'],
  ['START AGAIN', key('START AGAIN'), CONNECT, { status: [CONNECT, CONNECT_BODY] }, 'BACK'],
  ['to DETECT, two speakers', both(key('NEXT'), key('NEXT'), devices([SPEAKER, SPEAKER]), key('DETECT')),
    MULTIPLE[0], { status: MULTIPLE }, 'BACK'],
  ['BACK', key('BACK'), START, { status: [START, START_BODY] }, 'BACK'],
  ['DETECT, two speakers', key('DETECT'), MULTIPLE[0], { status: MULTIPLE }, 'BACK'],
  // In place: the right button's DETECT becomes UPDATE, and it must not keep the focus.
  ['DETECT again, one speaker', both(devices([SPEAKER]), key('DETECT')), 'SPEAKER DETECTED',
    { status: ['SPEAKER DETECTED', 'The following device has been detected:', `\u2192 ${SPEAKER}`] }, 'BACK'],
  ['UPDATE', key('UPDATE'), 'UPDATING...', { status: ['UPDATING...', 'Please wait while your speakers are updated.'] }, null],
  ['the update succeeds', settle(true), 'UPDATE SUCCESSFUL',
    { status: ['UPDATE SUCCESSFUL', 'This application can be closed.'] }, 'Refer to the user manual for details on the new functionality.'],
  ['UPDATE ANOTHER SPEAKER', key('UPDATE ANOTHER SPEAKER'), CONNECT, { status: [CONNECT, CONNECT_BODY] }, 'BACK'],
  ['to UPDATE again', both(key('NEXT'), key('NEXT'), key('DETECT'), key('UPDATE')), 'UPDATING...',
    { status: ['UPDATING...', 'Please wait while your speakers are updated.'] }, null],
  ['the update fails', settle(false), 'SOMETHING WENT WRONG...',
    { alert: ['SOMETHING WENT WRONG...', 'Please restart the update process.'] }, 'CLOSE'],
  ['START AGAIN', key('START AGAIN'), CONNECT, { status: [CONNECT, CONNECT_BODY] }, 'BACK'],
]

const lines = (page, id) => page.locator(`#${id} p`).allTextContents()
const commands = (page) => page.evaluate(() => window.fakeShell.calls.filter((c) => c === 'detect' || c === 'update'))

// Serious and critical findings of axe-core; the header's colour (#575756 on #232323) is the
// one the design fixes.
async function seriousFindings(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: AXE })
  const { violations } = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }))
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => ({
      id: v.id,
      targets: v.nodes.map((n) => n.target.join(' ')).filter((t) => !(v.id === 'color-contrast' && /header-title|#version/.test(t))),
    }))
    .filter((v) => v.targets.length)
}

test('every transition of the guided update: focus, announcement, heading, axe', async ({ page }) => {
  await page.addInitScript(installFakeShell, { devices: [] })
  await page.clock.install()
  await page.goto('/index.html')
  await expect(page.locator('#version')).toHaveText(/^v1\.0\.0/)

  for (const [what, act, heading, said, firstTab] of WALK) {
    await test.step(what, async () => {
      if (act) await act(page)
      const focused = page.locator(':focus')
      await expect(focused).toHaveText(heading)
      await expect(focused).toHaveJSProperty('tagName', 'H1')
      await expect(page.getByRole('heading', { level: 1 })).toHaveText(heading)
      expect(await lines(page, 'screen_status')).toEqual(said.status ?? [])
      expect(await lines(page, 'screen_alert')).toEqual(said.alert ?? [])
      expect(await seriousFindings(page)).toEqual([])

      // A stray Enter, once the buttons would take it, acts on nothing.
      const before = await commands(page)
      await page.clock.fastForward(500)
      await page.keyboard.press('Enter')
      await expect(focused).toHaveText(heading)
      expect(await commands(page)).toEqual(before)

      if (firstTab === null) {
        await expect(page.getByRole('progressbar', { name: heading })).toHaveAttribute('aria-busy', 'true')
      } else {
        await page.keyboard.press('Tab')
        await expect(page.locator(':focus')).toHaveText(firstTab)
        await page.locator('.screen-heading').focus() // as the screen left it, for the next row
      }
    })
  }
})

test('the splash page: no serious axe finding', async ({ page }) => {
  await page.goto('/splashscreen.html')
  expect(await seriousFindings(page)).toEqual([])
})

test.describe('with reduced motion', () => {
  test.use({ reducedMotion: 'reduce' })
  const running = (page) => page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').length)

  test('the splash stands still, its logo in full view', async ({ page }) => {
    await page.goto('/splashscreen.html')
    await expect(page.getByAltText('VELM Icon')).toBeVisible()
    expect(await running(page)).toBe(0)
    expect(await page.locator('.logo').evaluate((el) => [getComputedStyle(el).opacity, getComputedStyle(el).transform])).toEqual(['1', 'none'])
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgb(35, 35, 35)')
  })

  test('the progress bar stands still as one bar in mid-track', async ({ page }) => {
    await page.addInitScript(installFakeShell, { devices: [SPEAKER] })
    await page.clock.install()
    await page.goto('/index.html')
    for (const label of ['NEXT', 'NEXT', 'NEXT', 'DETECT', 'UPDATE']) await key(label)(page)
    await expect(page.getByRole('progressbar', { name: 'UPDATING...' })).toBeVisible()
    expect(await running(page)).toBe(0)
    const edges = await page.locator('.loader').evaluate((el) =>
      ['::before', '::after'].map((pseudo) => new DOMMatrix(getComputedStyle(el, pseudo).transform).e),
    )
    expect(edges).toEqual([60, -180])
  })
})
