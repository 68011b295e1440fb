// The page-side script with WebView2's transport, as the native build writes it
// (k7r-page-scripts, into <build>/page-scripts; the ci preset's build comes first), in
// Chromium with a shim of window.chrome.webview that keeps what the page posts and lets the
// test answer it, in any order, as the native side would.
import { readFileSync } from 'node:fs'
import { expect, test } from '@playwright/test'

const DIR = process.env.K7R_PAGE_SCRIPTS ?? new URL('../../../build/ci/page-scripts/', import.meta.url).pathname
const read = (name) => {
  try {
    return readFileSync(`${DIR}/${name}`, 'utf8')
  } catch (error) {
    throw new Error(`${DIR}/${name} is missing: build the ci preset first (${error.message})`)
  }
}
const PAGE_SCRIPT = read('page_script_webview2.js')
const EVENT_PING = read('event_ping.js')
const PAGE = 'http://shell.test/index.html'

// Runs in the page before the page-side script, as WebView2's runtime object would be there.
function installShim() {
  const listeners = []
  const posted = []
  window.chrome = {
    webview: {
      // WebView2 carries the message as JSON.
      postMessage(message) {
        posted.push(JSON.parse(JSON.stringify(message)))
      },
      addEventListener(type, listener) {
        if (type === 'message') listeners.push(listener)
      },
    },
  }
  window.shim = {
    posted,
    answer(data) {
      for (const listener of listeners) listener({ data })
    },
  }
}

test.beforeEach(async ({ page }) => {
  await page.route('http://shell.test/**', (route) =>
    route.fulfill({
      contentType: 'text/html',
      body: '<!doctype html><title>t</title><iframe srcdoc="<p>frame</p>"></iframe>',
    }),
  )
  await page.addInitScript(installShim)
  await page.addInitScript({ content: PAGE_SCRIPT })
  await page.goto(PAGE)
})

// Settles in the page with what a promise gave, a rejection kept apart from a value.
const outcome = `(promise) => promise.then(
  (value) => ({ resolved: value }),
  (error) => ({ rejected: error, isError: error instanceof Error }))`

test('a request travels in an envelope and its answer resolves it', async ({ page }) => {
  const result = await page.evaluate(async (outcome) => {
    const settled = eval(outcome)(window.k7rShell.app.name())
    const [envelope] = window.shim.posted
    window.shim.answer({ id: envelope.id, ok: true, value: 'K7R Updater' })
    return { envelope, settled: await settled }
  }, outcome)
  expect(result).toEqual({
    envelope: { id: 1, request: { kind: 'app', query: 'name' } },
    settled: { resolved: 'K7R Updater' },
  })
})

test('concurrent requests resolve their own promises; stray and repeated answers are ignored', async ({
  page,
}) => {
  const result = await page.evaluate(async (outcome) => {
    const settle = eval(outcome)
    const calls = [1, 2, 3].map((n) => settle(window.k7rShell.invoke('echo', { n })))
    const envelopes = [...window.shim.posted]
    window.shim.answer({ id: 99, ok: true, value: 'stray' })
    window.shim.answer('not an answer')
    window.shim.answer(null)
    for (const { id, request } of [...envelopes].reverse()) {
      window.shim.answer({ id, ok: true, value: request.args })
    }
    window.shim.answer({ id: envelopes[0].id, ok: false, value: 'repeated' })
    return { ids: envelopes.map((e) => e.id), settled: await Promise.all(calls) }
  }, outcome)
  expect(result).toEqual({
    ids: [1, 2, 3],
    settled: [{ resolved: { n: 1 } }, { resolved: { n: 2 } }, { resolved: { n: 3 } }],
  })
})

// As with WebKit's transport: the failure's value itself, never an Error.
test('a failure rejects with its plain value', async ({ page }) => {
  const settled = await page.evaluate(async (outcome) => {
    const settle = eval(outcome)
    const calls = [settle(window.k7rShell.window.setTitle('x')), settle(window.k7rShell.invoke('update'))]
    const [first, second] = window.shim.posted
    window.shim.answer({ id: first.id, ok: false, value: 'not allowed: the pages may not use window.setTitle' })
    window.shim.answer({ id: second.id, ok: false, value: { code: 7 } })
    return Promise.all(calls)
  }, outcome)
  expect(settled).toEqual([
    { rejected: 'not allowed: the pages may not use window.setTitle', isError: false },
    { rejected: { code: 7 }, isError: false },
  ])
})

test('a native event reaches the listeners', async ({ page }) => {
  await page.evaluate(() => {
    window.got = []
    return window.k7rShell.listen('ping', (event) => window.got.push(event))
  })
  await page.evaluate(EVENT_PING)
  expect(await page.evaluate(() => window.got)).toEqual([{ event: 'ping', payload: { n: 1 } }])
})

// WebView2 runs injected scripts in frames too; the shell serves the top document only.
test('a frame gets no shell of its own', async ({ page }) => {
  const frame = page.frames().find((f) => f !== page.mainFrame())
  expect(await frame.evaluate(() => 'k7rShell' in window)).toBe(false)
  expect(await page.evaluate(() => 'k7rShell' in window)).toBe(true)
})
