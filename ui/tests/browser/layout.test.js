// Measured facts of the frame, the buttons, the pictures and the fonts in a
// real engine, against the built pages.
import { expect, test } from '@playwright/test'
import { installFakeShell } from './fake-shell.js'
import { press } from './press.js'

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
    await page.clock.install()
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

  test('header: the title and the version stand on one baseline', async ({ page }) => {
    await page.goto('/index.html')
    await expect(page.locator('#version')).toHaveText(/^v1\.0\.0/)
    await page.evaluate(() => document.fonts.ready)
    // An empty inline block sits with its bottom edge on the baseline of the text it ends.
    const baselines = await page.evaluate(() =>
      ['.header-title', '#version'].map((selector) => {
        const probe = document.createElement('span')
        probe.style.cssText = 'display: inline-block; width: 0; height: 0'
        document.querySelector(selector).append(probe)
        const { bottom } = probe.getBoundingClientRect()
        probe.remove()
        return bottom
      }),
    )
    expect(baselines[1]).toBe(baselines[0])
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
    for (let i = 0; i < 4; i++) await press(page, page.locator('#button_right')) // to DETECT, then detect
    await press(page, page.locator('#button_right')) // UPDATE
    await expect(page.locator('.loader')).toBeVisible()
    await expect(page.locator('button')).toHaveCount(0)
    expect(await box(page, '.page-footer')).toEqual({ x: 0, y: 439, width: 800, height: 40 })
    // Under the 59 px header: the title's 113 px padding and its 60 px line, then 37 px
    // between the title, the bar and the body.
    expect(await box(page, '.progress-layout')).toEqual({ x: 0, y: 59, width: 800, height: 359 })
    expect(await box(page, '.progress-title')).toMatchObject({ y: 59, height: 173 })
    expect(await box(page, '.loader')).toEqual({ x: 250, y: 269, width: 300, height: 4 })
    expect(await box(page, '.progress-body')).toMatchObject({ y: 310, height: 30 })
    expect(await page.locator('.progress-body').evaluate((el) => getComputedStyle(el).marginBottom)).toBe('37px')
  })

  test('result screens: the title 100 px down the text column, 37 px above the body, the link 20 px below', async ({ page }) => {
    await page.goto('/index.html')
    for (let i = 0; i < 5; i++) await press(page, page.locator('#button_right')) // to UPDATE
    await page.evaluate(() => window.fakeShell.settleUpdate(true))
    await page.clock.fastForward(1000) // the full bar's second
    await expect(page.locator('.result-title')).toHaveText('UPDATE SUCCESSFUL')
    // The text column starts at 59 + 29; the title's line is 60 px, the body's and link's 30.
    expect(await box(page, '.result-layout')).toEqual({ x: 30, y: 59, width: 740, height: 359 })
    expect(await box(page, '.result-text')).toEqual({ x: 344, y: 88, width: 426, height: 284 })
    expect(await box(page, '.result-title')).toMatchObject({ y: 188, height: 60 })
    expect(await box(page, '.result-body')).toMatchObject({ y: 285, height: 30 })
    expect(await box(page, '.result-link')).toMatchObject({ y: 335 })
    expect(await page.locator('.result-group').evaluate((el) => getComputedStyle(el).marginBottom)).toBe('20px')

    await press(page, page.locator('#button_left')) // UPDATE ANOTHER SPEAKER
    for (let i = 0; i < 4; i++) await press(page, page.locator('#button_right'))
    await page.evaluate(() => window.fakeShell.settleUpdate(false))
    await expect(page.locator('.result-title')).toHaveText('SOMETHING WENT WRONG...')
    expect(await box(page, '.result-title')).toMatchObject({ y: 188, height: 60 })
    expect(await box(page, '.result-body')).toMatchObject({ y: 285, height: 30 })
  })

  // The standard "ease" curve, cubic-bezier(0.25, 0.1, 0.25, 1), solved for x by bisection.
  function ease(x) {
    const bezier = (t, a, b) => 3 * a * t * (1 - t) ** 2 + 3 * b * t * t * (1 - t) + t ** 3
    let lo = 0
    let hi = 1
    for (let i = 0; i < 60; i++) {
      const mid = (lo + hi) / 2
      if (bezier(mid, 0.25, 0.25) < x) lo = mid
      else hi = mid
    }
    return bezier((lo + hi) / 2, 0.1, 1)
  }
  // A bar at position p has its left edge 1.2 * p px from the track's; each bar goes from
  // p = -150 to 250, the first over 0-66 % of the 3 s cycle, the second over 66-100 %.
  const edge = (t, from, to) => 1.2 * (-150 + 400 * ease(Math.min(Math.max((t - from) / (to - from), 0), 1)))
  const expectedEdges = (t) => [edge(t % 3, 0, 1.98), edge(t % 3, 1.98, 3)]

  test('progress bar: two bars sweep the track on a 3 s cycle, moved by transform alone', async ({ page }) => {
    await page.goto('/index.html')
    for (let i = 0; i < 5; i++) await press(page, page.locator('#button_right'))
    const loader = page.locator('.loader')
    await expect(loader).toBeVisible()

    const style = await loader.evaluate((el) =>
      [getComputedStyle(el), getComputedStyle(el, '::before'), getComputedStyle(el, '::after')].map((s) => ({
        width: s.width, height: s.height, colour: s.backgroundColor, overflow: s.overflow,
      })),
    )
    expect(style[0]).toEqual({ width: '300px', height: '4px', colour: 'rgb(87, 87, 86)', overflow: 'hidden' })
    for (const bar of style.slice(1)) expect(bar).toMatchObject({ width: '180px', height: '4px', colour: 'rgb(200, 158, 14)' })

    // Only transforms are animated, so the engine can move the bars without repainting.
    const animated = await page.evaluate(() =>
      document.getAnimations().flatMap((a) => a.effect.getKeyframes().flatMap((k) => Object.keys(k)))
        .filter((key) => !['offset', 'computedOffset', 'easing', 'composite'].includes(key)),
    )
    expect(new Set(animated)).toEqual(new Set(['transform']))

    for (const t of [0, 0.5, 1, 1.5, 1.98, 2.2, 2.5, 2.99, 3.5]) {
      const edges = await loader.evaluate((el, ms) => {
        for (const a of document.getAnimations()) {
          a.pause()
          a.currentTime = ms
        }
        return ['::before', '::after'].map((pseudo) => new DOMMatrix(getComputedStyle(el, pseudo).transform).e)
      }, t * 1000)
      const expected = expectedEdges(t)
      for (const i of [0, 1]) expect(edges[i], `bar ${i + 1} at ${t} s`).toBeCloseTo(expected[i], 2)
    }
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

test('splash page: the background fades to dark, the logo fades in and pulses', async ({ page }) => {
  // Keeps every animation as it starts: finished ones leave document.getAnimations().
  await page.addInitScript(() => {
    window.started = []
    document.addEventListener('animationstart', (event) => {
      for (const animation of event.target.getAnimations()) {
        if (animation.animationName === event.animationName) window.started.push(animation)
      }
    })
  })
  await page.goto('/splashscreen.html')
  await expect.poll(() => page.evaluate(() => window.started.length)).toBe(3)
  const animations = await page.evaluate(() =>
    window.started.map((animation) => {
      const { duration, iterations, direction } = animation.effect.getComputedTiming()
      const frames = animation.effect.getKeyframes()
      const values = (frame) =>
        Object.fromEntries(
          Object.entries(frame).filter(([key]) => !['offset', 'computedOffset', 'easing', 'composite'].includes(key)),
        )
      return {
        target: animation.effect.target.matches('body') ? 'body' : animation.effect.target.className,
        duration,
        iterations,
        direction,
        easing: frames[0].easing,
        from: values(frames[0]),
        to: values(frames.at(-1)),
      }
    }),
  )
  const once = { iterations: 1, direction: 'normal' }
  expect(animations.sort((a, b) => JSON.stringify(a.from).localeCompare(JSON.stringify(b.from)))).toEqual([
    {
      target: 'body', duration: 2000, ...once, easing: 'ease',
      from: { backgroundColor: 'rgb(255, 255, 255)' }, to: { backgroundColor: 'rgb(35, 35, 35)' },
    },
    { target: 'logo', duration: 1000, ...once, easing: 'ease-in-out', from: { opacity: '0' }, to: { opacity: '1' } },
    {
      target: 'logo', duration: 1000, iterations: Infinity, direction: 'alternate', easing: 'ease-in-out',
      from: { transform: 'scale(0.8)' }, to: { transform: 'scale(1.2)' },
    },
  ])
  // Once the fade is over the page stays dark.
  await expect.poll(() => page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgb(35, 35, 35)')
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
