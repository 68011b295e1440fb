// Measured facts of the frame, the buttons, the pictures and the fonts in a
// real engine, against the built pages.
import { expect, test } from '@playwright/test'
import { installFakeShell } from './fake-shell.js'

const PHOTOS = [
  'K7R_ENTER_FW_MODE.png', 'K7R_ENTER_FW_MODE@2x.png', 'K7R_FW_MODE.png', 'K7R_FW_MODE@2x.png',
  'K7R_multiple_speakers.png', 'K7R_MULTIPLE_SPEAKERS@2x.png', 'K7R_no_speaker.png', 'K7R_NO_SPEAKER@2x.png',
  'K7R_SMILEY_GOLD.png', 'K7R_SMILEY_GOLD@2x.png', 'K7R_START_UPDATE.png', 'K7R_START_UPDATE@2x.png',
  'K7R_USB_C.png', 'K7R_USB_C@2x.png', 'K7R_WELCOME.png', 'K7R_WELCOME@2x.png',
]

function box(page, selector) {
  return page.locator(selector).evaluate((el) => {
    const { x, y, width, height } = el.getBoundingClientRect()
    return { x, y, width, height }
  })
}

test.describe('at display scale 1', () => {
  test.beforeEach(async ({ page }) => {
    await page.addInitScript(installFakeShell, { devices: ['VELM Audio K7R Speaker'] })
  })

  test('frame: header, content and footer heights and positions', async ({ page }) => {
    await page.goto('/index.html')
    const header = await box(page, '.header-bar')
    expect(header).toEqual({ x: 0, y: 0, width: 800, height: 59 })
    const rule = await page.locator('.header-bar').evaluate((el) => {
      const style = getComputedStyle(el)
      return [style.borderBottomWidth, style.borderBottomStyle, style.borderBottomColor]
    })
    expect(rule).toEqual(['1px', 'solid', 'rgb(178, 178, 178)'])

    expect(await box(page, '.content-layout')).toEqual({ x: 30, y: 59, width: 740, height: 359 })
    expect(await box(page, '.content-image')).toEqual({ x: 30, y: 88, width: 284, height: 312 })
    expect(await box(page, '.content-text')).toMatchObject({ x: 336, y: 88, width: 434 })

    // 500 - 59 - 359 - 40 leaves 42 px: 21 above and 21 below the footer.
    const footer = await box(page, '.page-footer')
    expect(footer).toEqual({ x: 0, y: 439, width: 800, height: 40 })
    expect(await box(page, '.footer-logo img')).toEqual({ x: 19, y: 439, width: 205, height: 40 })

    const right = await box(page, '#button_right')
    expect(right.height).toBe(36)
    expect(right.x + right.width).toBe(770)
    expect(right.y).toBe(441)
    const left = await box(page, '#button_left')
    expect(right.x - (left.x + left.width)).toBe(8)
  })

  test('buttons change colour on hover, at once', async ({ page }) => {
    await page.goto('/index.html')
    const colours = (selector) =>
      page.locator(selector).evaluate((el) => {
        const style = getComputedStyle(el)
        return [style.color, style.backgroundColor]
      })
    expect(await colours('#button_left')).toEqual(['rgb(140, 140, 140)', 'rgba(0, 0, 0, 0)'])
    expect(await colours('#button_right')).toEqual(['rgb(195, 149, 58)', 'rgba(0, 0, 0, 0)'])
    await page.hover('#button_left')
    expect(await colours('#button_left')).toEqual(['rgb(35, 35, 35)', 'rgb(140, 140, 140)'])
    await page.hover('#button_right')
    expect(await colours('#button_right')).toEqual(['rgb(35, 35, 35)', 'rgb(195, 149, 58)'])
    expect(await colours('#button_left')).toEqual(['rgb(140, 140, 140)', 'rgba(0, 0, 0, 0)'])
  })

  test('progress screen keeps the footer in place with no button', async ({ page }) => {
    await page.goto('/index.html')
    for (let i = 0; i < 4; i++) await page.click('#button_right') // to DETECT, then detect
    await page.click('#button_right') // UPDATE
    await expect(page.locator('.loader')).toBeVisible()
    await expect(page.locator('button')).toHaveCount(0)
    expect(await box(page, '.page-footer')).toEqual({ x: 0, y: 439, width: 800, height: 40 })
    expect(await box(page, '.loader')).toMatchObject({ x: 250, width: 300, height: 4 })
  })

  test('the used faces load from the bundle and every declared face is valid', async ({ page }) => {
    await page.goto('/index.html')
    await expect(page.locator('#version')).toHaveText(/^v1\.0\.0/)
    await page.evaluate(() => document.fonts.ready)
    const loaded = () =>
      page.evaluate(() =>
        [...document.fonts].filter((face) => face.status === 'loaded').map((face) => `${face.family} ${face.weight}`).sort(),
      )
    // Only the faces that screens draw are fetched on their own.
    expect(await loaded()).toEqual(['DinPro 300', 'FetteEngschrift 400'])
    await page.evaluate(() => Promise.all([400, 500, 700, 900].map((weight) => document.fonts.load(`${weight} 20px DinPro`))))
    expect(await loaded()).toEqual(['DinPro 300', 'DinPro 400', 'DinPro 500', 'DinPro 700', 'DinPro 900', 'FetteEngschrift 400'])
  })

  test('the main page preloads the sixteen photographs at start', async ({ page }) => {
    const requested = new Set()
    page.on('request', (request) => {
      const path = new URL(request.url()).pathname
      if (path.startsWith('/images/')) requested.add(path.slice('/images/'.length))
    })
    await page.goto('/index.html')
    await page.waitForLoadState('networkidle')
    for (const name of PHOTOS) expect(requested, name).toContain(name)
  })

  test('the context menu never opens', async ({ page }) => {
    await page.goto('/index.html')
    const prevented = await page.evaluate(() => !window.dispatchEvent(new MouseEvent('contextmenu', { cancelable: true })))
    expect(prevented).toBe(true)
  })
})

test.describe('at display scale 2', () => {
  test.use({ deviceScaleFactor: 2 })

  test('screens choose the @2x pictures and keep their CSS sizes', async ({ page }) => {
    await page.addInitScript(installFakeShell, { devices: ['VELM Audio K7R Speaker'] })
    await page.goto('/index.html')
    await expect
      .poll(() => page.locator('.screen-image').evaluate((img) => new URL(img.currentSrc).pathname))
      .toBe('/images/K7R_WELCOME@2x.png')
    expect(await box(page, '.screen-image')).toEqual({ x: 30, y: 88, width: 284, height: 312 })
    expect((await box(page, '.header-bar')).height).toBe(59)
  })
})
