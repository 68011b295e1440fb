// Buttons act only on a deliberate click, with the engine's own mouse and keyboard events:
// a double-click whose first click moves the page on never starts the update, keyboard
// activation still works, and a held Enter key acts once.
import { expect, test } from '@playwright/test'
import { installFakeShell } from './fake-shell.js'
import { press } from './press.js'

const SPEAKER = 'VELM Audio K7R Speaker'
const title = (page) => page.locator('.content-title, .result-title, .progress-title')
const right = (page) => page.locator('#button_right')
const calls = (page) => page.evaluate(() => window.fakeShell.calls.filter((name) => name === 'detect' || name === 'update'))

async function toStartStep(page, devices) {
  await page.addInitScript(installFakeShell, { devices })
  await page.clock.install()
  await page.goto('/index.html')
  for (let i = 0; i < 3; i++) await press(page, right(page))
  await expect(title(page)).toHaveText('START THE UPDATE')
}

async function doubleClick(page, locator) {
  await page.clock.fastForward(500)
  const { x, y, width, height } = await locator.boundingBox()
  await page.mouse.dblclick(x + width / 2, y + height / 2)
}

test('a double-click on DETECT shows the detected speaker and never starts the update', async ({ page }) => {
  await toStartStep(page, [SPEAKER])
  await doubleClick(page, right(page)) // UPDATE takes DETECT's place on the next view
  await expect(title(page)).toHaveText('SPEAKER DETECTED')
  await page.clock.fastForward(1000)
  expect(await calls(page)).toEqual(['detect'])

  // Several speakers: DETECT turns into UPDATE in place.
  await press(page, page.locator('#button_left')) // BACK
  await page.evaluate((name) => window.fakeShell.setDevices([name, name]), SPEAKER)
  await press(page, right(page))
  await expect(title(page)).toHaveText('MULTIPLE SETS OF SPEAKERS DETECTED')
  await page.evaluate((name) => window.fakeShell.setDevices([name]), SPEAKER)
  await doubleClick(page, right(page))
  await expect(title(page)).toHaveText('SPEAKER DETECTED')
  await page.clock.fastForward(1000)
  expect(await calls(page)).toEqual(['detect', 'detect', 'detect'])

  await press(page, right(page)) // a deliberate click on UPDATE
  await expect(title(page)).toHaveText('UPDATING...')
})

test('Enter and Space on a focused button act (click detail 0); a held Enter acts once', async ({ page }) => {
  await toStartStep(page, [SPEAKER, SPEAKER])
  await page.evaluate(() => {
    window.details = []
    document.addEventListener('click', (event) => window.details.push(event.detail), true)
  })
  await page.clock.fastForward(500)
  await page.locator('#button_left').focus()
  await page.keyboard.press('Enter') // BACK
  await expect(title(page)).toHaveText('ENTER FIRMWARE MODE')
  await page.clock.fastForward(500)
  await right(page).focus()
  await page.keyboard.press('Space') // NEXT
  await expect(title(page)).toHaveText('START THE UPDATE')
  await press(page, right(page)) // DETECT
  await expect(title(page)).toHaveText('MULTIPLE SETS OF SPEAKERS DETECTED')

  // Enter held on DETECT: the detection settles, UPDATE takes its place (the focus moves to
  // the new screen's main element), and the key's auto-repeats go on after the buttons have settled.
  await page.evaluate((name) => window.fakeShell.setDevices([name]), SPEAKER)
  await page.clock.fastForward(500)
  await right(page).focus()
  await page.keyboard.down('Enter')
  await expect(title(page)).toHaveText('SPEAKER DETECTED')
  await page.clock.fastForward(1000)
  await page.keyboard.down('Enter')
  await page.keyboard.down('Enter')
  await page.keyboard.up('Enter')
  expect(await calls(page)).toEqual(['detect', 'detect'])

  await expect(page.locator(':focus')).toHaveAccessibleName('SPEAKER DETECTED')
  await right(page).focus()
  await page.keyboard.press('Enter') // a new press of the key, on UPDATE
  await expect(title(page)).toHaveText('UPDATING...')
  expect(await page.evaluate(() => window.details)).toEqual([0, 0, 1, 0, 0])
})
