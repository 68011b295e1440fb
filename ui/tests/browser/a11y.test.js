// The guided update as a keyboard and screen-reader user meets it: after every screen change
// the focus is on the new screen's main element, named by the screen's title and described by
// its text (what a screen reader says of it), a new element for every screen, the same
// detection result shown again included; a stray Enter acts on nothing and the next Tab
// reaches the screen's first control, Tab and Shift+Tab going round the controls; axe-core finds nothing on any screen but the header's
// contrast; and with reduced motion nothing moves and the progress bar shows the real progress.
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
const UPDATING = ['UPDATING...', 'Please wait while your speakers are updated.']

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
// A success shows the full bar for a second before its screen.
const settle = (succeeded) => async (page) => {
  await page.evaluate((s) => window.fakeShell.settleUpdate(s), succeeded)
  if (succeeded) await page.clock.fastForward(1000)
}
const both = (...steps) => async (page) => {
  for (const step of steps) await step(page)
}

// Each row: what happens, then the heading, the focused screen's name and description, and
// where the first Tab goes (null: the screen has no control).
const WALK = [
  ['the page starts', null, 'WELCOME TO THE K7R FIRMWARE UPDATER',
    ['WELCOME TO THE K7R FIRMWARE UPDATER', 'This will update your K7R Loudspeakers with firmware version \u2192 1.7'], 'CLOSE'],
  ['NEXT', key('NEXT'), CONNECT, [CONNECT, CONNECT_BODY], 'BACK'],
  ['NEXT', key('NEXT'), ENTER_FW, [ENTER_FW, ENTER_FW_BODY], 'BACK'],
  ['BACK', key('BACK'), CONNECT, [CONNECT, CONNECT_BODY], 'BACK'],
  ['NEXT twice', both(key('NEXT'), key('NEXT')), START, [START, START_BODY], 'BACK'],
  ['DETECT, no speaker', key('DETECT'), 'NO SPEAKER DETECTED',
    ['NO SPEAKER DETECTED', 'Ensure your speakers are connected via USB-C and set to firmware mode.'], 'CLOSE'],
  ['START AGAIN', key('START AGAIN'), CONNECT, [CONNECT, CONNECT_BODY], 'BACK'],
  ['to DETECT, two speakers', both(key('NEXT'), key('NEXT'), devices([SPEAKER, SPEAKER]), key('DETECT')),
    MULTIPLE[0], MULTIPLE, 'BACK'],
  ['BACK', key('BACK'), START, [START, START_BODY], 'BACK'],
  ['DETECT, two speakers', key('DETECT'), MULTIPLE[0], MULTIPLE, 'BACK'],
  // The same result again: a new screen all the same, said again.
  ['DETECT again, still two speakers', key('DETECT'), MULTIPLE[0], MULTIPLE, 'BACK'],
  // In place: the right button's DETECT becomes UPDATE, and it must not keep the focus.
  ['DETECT again, one speaker', both(devices([SPEAKER]), key('DETECT')), 'SPEAKER DETECTED',
    ['SPEAKER DETECTED', `The following device has been detected: \u2192 ${SPEAKER}`], 'BACK'],
  ['UPDATE', key('UPDATE'), 'UPDATING...', UPDATING, null],
  ['the update succeeds', settle(true), 'UPDATE SUCCESSFUL',
    ['UPDATE SUCCESSFUL', 'This application can be closed.'], 'Refer to the user manual for details on the new functionality.'],
  ['UPDATE ANOTHER SPEAKER', key('UPDATE ANOTHER SPEAKER'), CONNECT, [CONNECT, CONNECT_BODY], 'BACK'],
  ['to UPDATE again', both(key('NEXT'), key('NEXT'), key('DETECT'), key('UPDATE')), 'UPDATING...',
    UPDATING, null],
  ['the update fails', settle(false), 'SOMETHING WENT WRONG...',
    ['SOMETHING WENT WRONG...', 'Please restart the update process.'], 'CLOSE'],
  ['START AGAIN', key('START AGAIN'), CONNECT, [CONNECT, CONNECT_BODY], 'BACK'],
]

const commands = (page) => page.evaluate(() => window.fakeShell.calls.filter((c) => c === 'detect' || c === 'update'))

// Every finding of axe-core, whatever its impact, but one: the header's colour (#575756 on
// #232323), which the design fixes.
async function axeFindings(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: AXE })
  const { violations } = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }))
  return violations
    .map((v) => ({
      id: v.id,
      targets: v.nodes.map((n) => n.target.join(' ')).filter((t) => !(v.id === 'color-contrast' && /header-title|#version/.test(t))),
    }))
    .filter((v) => v.targets.length)
}

test('every transition of the guided update: focus, name and description, heading, axe', async ({ page }) => {
  test.setTimeout(120_000) // eighteen screens, each checked by axe
  await page.addInitScript(installFakeShell, { devices: [] })
  await page.clock.install()
  await page.goto('/index.html')
  await expect(page.locator('#version')).toHaveText(/^v1\.0\.0/)

  for (const [what, act, heading, said, firstTab] of WALK) {
    await test.step(what, async () => {
      // The screen before is marked: the focus must land on a new element.
      if (act) {
        await page.evaluate(() => document.activeElement.setAttribute('data-left', ''))
        await act(page)
      }
      const focused = page.locator(':focus')
      await expect(focused).toHaveAccessibleName(said[0])
      await expect(focused).toHaveAccessibleDescription(said[1])
      await expect(focused).toHaveJSProperty('tagName', 'MAIN')
      await expect(focused).not.toHaveAttribute('data-left')
      await expect(page.getByRole('heading', { level: 1 })).toHaveText(heading)
      expect(await axeFindings(page)).toEqual([])

      // A stray Enter, once the buttons would take it, acts on nothing.
      const before = await commands(page)
      await page.clock.fastForward(500)
      await page.keyboard.press('Enter')
      await expect(focused).toHaveAccessibleName(heading)
      expect(await commands(page)).toEqual(before)

      // Tab goes round the screen's controls and never leaves the page.
      if (firstTab === null) {
        await expect(page.getByRole('progressbar', { name: heading })).toHaveAttribute('aria-busy', 'true')
        await page.keyboard.press('Tab')
        await expect(focused).toHaveAccessibleName(heading)
      } else {
        await page.keyboard.press('Tab')
        await expect(page.locator(':focus')).toHaveText(firstTab)
        await page.keyboard.press('Shift+Tab')
        await expect(page.locator(':focus')).toHaveAttribute('id', 'button_right')
        await page.keyboard.press('Tab')
        await expect(page.locator(':focus')).toHaveText(firstTab)
        await page.locator('main.screen').focus() // as the screen left it, for the next row
      }
    })
  }
})

test('the splash page: no axe finding at all', async ({ page }) => {
  await page.goto('/splashscreen.html')
  expect(await axeFindings(page)).toEqual([])
})

test('the result screens\' pictures are decoration, the speaker photographs are named', async ({ page }) => {
  await page.addInitScript(installFakeShell, { devices: [SPEAKER] })
  await page.clock.install()
  await page.goto('/index.html')
  await expect(page.getByRole('img', { name: 'K7R Speaker' })).toHaveCount(1)
  for (const label of ['NEXT', 'NEXT', 'NEXT', 'DETECT', 'UPDATE']) await key(label)(page)
  await settle(true)(page)
  await expect(page.getByRole('heading', { name: 'UPDATE SUCCESSFUL' })).toBeVisible()
  await expect(page.locator('img.screen-image')).toHaveAttribute('alt', '')
  await key('UPDATE ANOTHER SPEAKER')(page)
  for (const label of ['NEXT', 'NEXT', 'DETECT', 'UPDATE']) await key(label)(page)
  await settle(false)(page)
  await expect(page.getByRole('heading', { name: 'SOMETHING WENT WRONG...' })).toBeVisible()
  await expect(page.locator('img.screen-image')).toHaveAttribute('alt', '')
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

  test('the progress bar stands still and fills to the progress the update tells', async ({ page }) => {
    await page.addInitScript(installFakeShell, { devices: [SPEAKER] })
    await page.clock.install()
    await page.goto('/index.html')
    for (const label of ['NEXT', 'NEXT', 'NEXT', 'DETECT', 'UPDATE']) await key(label)(page)
    const bar = page.getByRole('progressbar', { name: 'UPDATING...' })
    await expect(bar).toBeVisible()
    expect(await running(page)).toBe(0)
    // The first bar's left edge and width, the second bar's left edge.
    const drawn = () =>
      page.locator('.loader').evaluate((el) => {
        const [first, second] = ['::before', '::after'].map((pseudo) => getComputedStyle(el, pseudo))
        return [new DOMMatrix(first.transform).e, first.width, new DOMMatrix(second.transform).e]
      })
    await expect(bar).not.toHaveAttribute('aria-valuenow')
    expect(await drawn()).toEqual([0, '0px', -180])
    for (const [percent, width] of [[1, '3px'], [50, '150px'], [100, '300px']]) {
      await page.evaluate((p) => window.fakeShell.emit('update-progress', p), percent)
      await expect(bar).toHaveAttribute('aria-valuenow', String(percent))
      expect(await drawn()).toEqual([0, width, -180])
    }
  })
})
