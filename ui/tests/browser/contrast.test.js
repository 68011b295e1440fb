// The pages under a contrast theme, judged by the pixels the engine draws. With forced colours
// (what a high-contrast theme makes the web view do) the engine keeps only the theme's system
// colours: the progress bar must still be seen and fill with the update, the animated bar must
// be seen moving, the main button must stand out from the other and the focused button from
// both, and the pictures and the logo must keep their contrast; in light and dark themes alike.
// A page asked for more contrast makes the same distinctions with its own colours.
import { expect, test } from '@playwright/test'
import { installFakeShell } from './fake-shell.js'
import { press } from './press.js'
import { colours, distance, edges, grab } from './pixels.js'

const SPEAKER = 'VELM Audio K7R Speaker'
const title = (page) => page.locator('.content-title, .result-title, .progress-title')
const right = (page) => page.locator('#button_right')
const left = (page) => page.locator('#button_left')
const bar = (page) => page.getByRole('progressbar', { name: 'UPDATING...' })

async function start(page) {
  await page.addInitScript(installFakeShell, { devices: [SPEAKER] })
  await page.clock.install()
  await page.goto('/index.html')
  await expect(title(page)).toHaveText('WELCOME TO THE K7R FIRMWARE UPDATER')
}

// From the welcome screen: NEXT three times, DETECT, UPDATE.
async function toProgress(page) {
  for (let i = 0; i < 5; i++) await press(page, right(page))
  await expect(bar(page)).toBeVisible()
}

// The columns drawn in `colour` along the row through the bar's middle, counted from the bar's
// left edge, and the pixels of a box four pixels wider than the bar on every side.
async function barRow(page, colour) {
  const box = await bar(page).boundingBox()
  const rows = await grab(page, { x: box.x - 4, y: box.y - 4, width: box.width + 8, height: box.height + 8 })
  const middle = rows[4 + Math.floor(box.height / 2)]
  const columns = middle.flatMap((pixel, i) => (distance(pixel, colour) < 40 ? [i - 4] : []))
  return { width: box.width, columns, rows }
}

// WCAG's contrast ratio of two colours.
function contrast(p, q) {
  const luminance = (rgb) => {
    const [r, g, b] = rgb.map((v) => {
      const c = v / 255
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
    })
    return 0.2126 * r + 0.7152 * g + 0.0722 * b
  }
  const [a, b] = [luminance(p), luminance(q)].sort((x, y) => y - x)
  return (a + 0.05) / (b + 0.05)
}

// The share of a picture's box drawn at 3 : 1 or more against the page's background, the least
// contrast a picture's shapes need.
async function legible(page, locator) {
  const { background } = await colours(page, [])
  const rows = await grab(page, await locator.boundingBox())
  const pixels = rows.flat()
  return pixels.filter((pixel) => contrast(pixel, background) >= 3).length / pixels.length
}

// Both buttons as drawn while neither has the focus, then with the focus on each in turn (Tab,
// as a keyboard user moves it). `focusColour`: the colour a focus outline must be drawn in, or
// null where any colour that stands out will do.
async function checkButtons(page, focusColour) {
  const { background } = await colours(page, [])
  const [main, other] = [right(page), left(page)]
  const unfocused = [await edges(page, main, background), await edges(page, other, background)]
  // The main button's border at least 1.6 times as thick as the other's; no outline round either.
  expect(unfocused[0].border).toBeGreaterThanOrEqual(1.6 * unfocused[1].border)
  expect(unfocused.map((e) => e.halo)).toEqual([0, 0])

  for (const [focused, unfocusedOne] of [[other, main], [main, other]]) {
    await page.keyboard.press('Tab')
    await expect(focused).toBeFocused()
    const ring = await edges(page, focused, background)
    // An outline above and below: on average at least 1.5 px of it.
    expect(ring.halo).toBeGreaterThanOrEqual(1.5)
    if (focusColour) {
      const inColour = ring.haloPixels.filter((pixel) => distance(pixel, focusColour) < 60).length
      expect(inColour / ring.haloPixels.length).toBeGreaterThanOrEqual(0.8)
    }
    expect((await edges(page, unfocusedOne, background)).halo).toBe(0)
  }
}

for (const colorScheme of ['light', 'dark']) {
  test.describe(`forced colours, ${colorScheme} theme`, () => {
    test.use({ forcedColors: 'active', colorScheme })

    test.describe('with reduced motion', () => {
      test.use({ reducedMotion: 'reduce' })

      test('the bar is seen at 0 % and fills with the update: 10, 40, 90 %', async ({ page }) => {
        await start(page)
        await toProgress(page)
        const { background, Highlight } = await colours(page, ['Highlight'])

        // Nothing filled yet, but the bar's place is drawn across its whole width.
        const empty = await barRow(page, Highlight)
        expect(empty.columns).toEqual([])
        const drawn = empty.rows.flatMap((row) => row.flatMap((pixel, i) => (distance(pixel, background) > 60 ? [i] : [])))
        expect(Math.max(...drawn) - Math.min(...drawn) + 1).toBeGreaterThanOrEqual(empty.width)

        const filled = []
        for (const percent of [10, 40, 90]) {
          await page.evaluate((p) => window.fakeShell.emit('update-progress', p), percent)
          await expect(bar(page)).toHaveAttribute('aria-valuenow', String(percent))
          const { width, columns } = await barRow(page, Highlight)
          // One run of filled columns from the bar's left edge.
          expect(columns[0]).toBe(0)
          expect(columns.at(-1)).toBe(columns.length - 1)
          filled.push(columns.length / width)
        }
        // Within 1.5 px of the bar's 300 px.
        expect(filled[0]).toBeCloseTo(0.1, 2)
        expect(filled[1] - filled[0]).toBeCloseTo(0.3, 2)
        expect(filled[2] - filled[1]).toBeCloseTo(0.5, 2)
      })

      const PICTURES = [
        ['the footer logo', async (page) => {
          await start(page)
          return page.getByAltText('VELM Audio Logo')
        }],
        ['the failure screen\'s picture', async (page) => {
          await start(page)
          await toProgress(page)
          await page.evaluate(() => window.fakeShell.settleUpdate(false))
          await expect(title(page)).toHaveText('SOMETHING WENT WRONG...')
          return page.locator('img.screen-image')
        }],
        ['the splash page\'s logo', async (page) => {
          await page.goto('/splashscreen.html')
          return page.getByAltText('VELM Icon')
        }],
      ]
      for (const [what, open] of PICTURES) {
        test(`${what} keeps its contrast`, async ({ page }) => {
          const picture = await open(page)
          await expect(picture).toBeVisible()
          await picture.evaluate((img) => img.decode())
          // A shape drawn as a mask is fetched on its own, after the picture.
          await expect.poll(() => legible(page, picture)).toBeGreaterThanOrEqual(0.1)
        })
      }
    })

    test('the animated bar is seen moving', async ({ page }) => {
      await start(page)
      await toProgress(page)
      const { Highlight } = await colours(page, ['Highlight'])
      // The bars' motion runs on the engine's own clock: frames a quarter of a second apart
      // over more than one 3 s cycle.
      const frames = []
      for (let i = 0; i < 14; i++) {
        frames.push((await barRow(page, Highlight)).columns.join(','))
        await page.waitForTimeout(250)
      }
      expect(frames.filter((columns) => columns !== '').length).toBeGreaterThanOrEqual(3)
      expect(new Set(frames).size).toBeGreaterThanOrEqual(3)
    })

    test('the main button stands out, the focus is drawn in Highlight, a hovered button fills with it', async ({ page }) => {
      await start(page)
      const { Highlight, HighlightText } = await colours(page, ['Highlight', 'HighlightText'])
      for (const [screen, act] of [
        ['START THE UPDATE', async () => {
          for (let i = 0; i < 3; i++) await press(page, right(page))
        }],
        ['SPEAKER DETECTED', () => press(page, right(page))],
      ]) {
        await act()
        await expect(title(page)).toHaveText(screen)
        await page.mouse.move(400, 100)
        await checkButtons(page, Highlight)
      }

      // Hovered, the main button fills with Highlight inside its border and its label is drawn
      // on it in HighlightText.
      const { x, y, width, height } = await right(page).boundingBox()
      await page.mouse.move(x + width / 2, y + height / 2)
      const pixels = (await grab(page, { x: x + 3, y: y + 3, width: width - 6, height: height - 6 })).flat()
      const share = (colour) => pixels.filter((pixel) => distance(pixel, colour) < 40).length / pixels.length
      expect(share(Highlight)).toBeGreaterThanOrEqual(0.7)
      expect(share(HighlightText)).toBeGreaterThanOrEqual(0.02)
    })
  })
}

test.describe('more contrast asked for', () => {
  test.use({ contrast: 'more' })

  test('the main button stands out and the focus is drawn round the focused button', async ({ page }) => {
    await start(page)
    for (let i = 0; i < 3; i++) await press(page, right(page))
    await expect(title(page)).toHaveText('START THE UPDATE')
    await page.mouse.move(400, 100)
    await checkButtons(page, null)
  })
})
