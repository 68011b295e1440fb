// Walks every screen of the main page and the splash page at 800 x 500 and
// keeps a screenshot of each in test-results/screens/ for a visual check: as designed, and
// under the contrast themes (forced colours in a light and a dark theme, more contrast asked
// for) in a folder of each theme's own, where axe-core must find nothing at all on any screen.
// Under forced colours axe judges a text's contrast by the page's own colour against the
// theme's background, never what is drawn (the theme's text colour): that one rule is left out
// there; the pixel checks of the contrast themes judge what is drawn.
import { expect, test } from '@playwright/test'
import { axeFindings } from './axe.js'
import { masksDrawn } from './pixels.js'
import { installFakeShell } from './fake-shell.js'
import { press } from './press.js'

const SHOTS = 'test-results/screens'
const SPEAKER = 'VELM Audio K7R Speaker'

// Each look: its name, its screenshots' folder (none: no axe check here), the engine's
// settings, the axe rules left out.
const FORCED_SKIP = ['color-contrast']
const LOOKS = [
  ['as designed', '', {}, []],
  ['forced colours, light theme', 'forced-light', { forcedColors: 'active', colorScheme: 'light' }, FORCED_SKIP],
  ['forced colours, dark theme', 'forced-dark', { forcedColors: 'active', colorScheme: 'dark' }, FORCED_SKIP],
  ['more contrast', 'more-contrast', { contrast: 'more' }, []],
]

for (const [look, folder, settings, skip] of LOOKS) {
  test.describe(look, () => {
    test.use(settings)
    const shots = folder ? `${SHOTS}/${folder}` : SHOTS

    async function shot(page, name) {
      await page.mouse.move(400, 300) // no hover colouring in the capture
      // Pictures and fonts first, so the capture shows the finished screen.
      await page.evaluate(async () => {
        await document.fonts.ready
        await Promise.all([...document.images].map((img) => img.decode().catch(() => {})))
      })
      await expect.poll(() => masksDrawn(page)).toBe(true)
      await page.screenshot({ path: `${shots}/${name}.png` })
      // The designed look's header is fainter than axe allows (the a11y checks exempt it).
      if (folder) expect(await axeFindings(page, { skip })).toEqual([])
    }

    const title = (page) => page.locator('.content-title, .result-title, .progress-title')
    const left = (page) => page.locator('#button_left')
    const right = (page) => page.locator('#button_right')

    test('every screen of the guided update', async ({ page }) => {
      await page.addInitScript(installFakeShell, { devices: [] })
      await page.clock.install()
      await page.goto('/index.html')
      await expect(page.locator('#version')).toHaveText('v1.0.0 (13308438327.26)')

      const steps = [
        ['WELCOME TO THE K7R FIRMWARE UPDATER', 'CLOSE', 'NEXT'],
        ['CONNECT YOUR SPEAKER TO UPDATE FIRMWARE', 'BACK', 'NEXT'],
        ['ENTER FIRMWARE MODE', 'BACK', 'NEXT'],
        ['START THE UPDATE', 'BACK', 'DETECT'],
      ]
      for (const [index, [heading, leftLabel, rightLabel]] of steps.entries()) {
        await expect(title(page)).toHaveText(heading)
        await expect(left(page)).toHaveText(leftLabel)
        await expect(right(page)).toHaveText(rightLabel)
        await shot(page, `instructions-step-${index}`)
        if (index < 3) await press(page, right(page))
      }

      await press(page, right(page)) // DETECT, no speaker
      await expect(title(page)).toHaveText('NO SPEAKER DETECTED')
      await shot(page, 'detected-none')

      await press(page, right(page)) // START AGAIN opens the connect step
      await expect(title(page)).toHaveText('CONNECT YOUR SPEAKER TO UPDATE FIRMWARE')
      await press(page, right(page))
      await press(page, right(page))
      await page.evaluate((name) => window.fakeShell.setDevices([name, name]), SPEAKER)
      await press(page, right(page))
      await expect(title(page)).toHaveText('MULTIPLE SETS OF SPEAKERS DETECTED')
      await shot(page, 'detected-several')

      await page.evaluate((name) => window.fakeShell.setDevices([name]), SPEAKER)
      await press(page, right(page)) // DETECT again, in place
      await expect(title(page)).toHaveText('SPEAKER DETECTED')
      await expect(page.locator('.content-device')).toHaveCount(1)
      await expect(page.locator('.content-device')).toHaveText(`\u2192 ${SPEAKER}`)
      await shot(page, 'detected-one')

      await press(page, right(page)) // UPDATE
      await expect(title(page)).toHaveText('UPDATING...')
      await expect(page.locator('button')).toHaveCount(0)
      await page.waitForTimeout(1000) // a bar in mid-sweep
      await shot(page, 'update-progress')

      await page.evaluate(() => window.fakeShell.settleUpdate(true))
      await page.clock.fastForward(1000) // the full bar's second
      await expect(title(page)).toHaveText('UPDATE SUCCESSFUL')
      await expect(left(page)).toHaveText('UPDATE ANOTHER SPEAKER')
      await expect(right(page)).toHaveText('CLOSE')
      await shot(page, 'update-success')

      await press(page, left(page)) // UPDATE ANOTHER SPEAKER
      await expect(title(page)).toHaveText('CONNECT YOUR SPEAKER TO UPDATE FIRMWARE')
      await press(page, right(page))
      await press(page, right(page))
      await press(page, right(page)) // DETECT
      await press(page, right(page)) // UPDATE
      await page.evaluate(() => window.fakeShell.settleUpdate(false))
      await expect(title(page)).toHaveText('SOMETHING WENT WRONG...')
      await expect(left(page)).toHaveText('CLOSE')
      await expect(right(page)).toHaveText('START AGAIN')
      await shot(page, 'update-failure')

      await press(page, left(page)) // CLOSE
      expect(await page.evaluate(() => window.fakeShell.calls.at(-1))).toBe('exit 0')
    })

    test('splash page', async ({ page }) => {
      await page.goto('/splashscreen.html')
      const logo = page.getByAltText('VELM Icon')
      await expect(logo).toBeVisible()
      expect(await logo.evaluate((img) => img.offsetHeight)).toBe(48)
      await page.waitForTimeout(2100) // past the background fade
      await page.screenshot({ path: `${shots}/splash.png` })
      if (folder) expect(await axeFindings(page, { skip })).toEqual([])
      await page.setViewportSize({ width: 400, height: 200 }) // the splash window's own size
      await page.screenshot({ path: `${shots}/splash-400x200.png` })
      const prevented = await page.evaluate(() => !window.dispatchEvent(new MouseEvent('contextmenu', { cancelable: true })))
      expect(prevented).toBe(true)
    })
  })
}
