// The updater on the desktop driver: the program started on the emulated speaker in
// automation mode, and its screens as a user sees them (titles, the two footer buttons, the
// speaker's answers). Used by the end-to-end tests and the demo's walk-through.
import { writeFileSync, readFileSync, existsSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { Desktop, waitFor, sleep } from './desktop.mjs'
import { programFact } from './program_facts.mjs'
import { speakerEnvironment } from './emulated_speaker.mjs'

export { waitFor, sleep }

const BUTTONS_SETTLE_MS = 600

// Window sizes at text scale 1, from the file the build reads them from too.
function windowSize(name) {
  const [width, height] = programFact(name).split('x').map(Number)
  return { width, height }
}
export const MAIN_SIZE = windowSize('K7R_MAIN_WINDOW_SIZE')
export const SPLASH_SIZE = windowSize('K7R_SPLASH_WINDOW_SIZE')

export class Updater extends Desktop {
  constructor({ program, emulator, shots, screen }) {
    super({ shots, screen })
    this.program = program
    this.emulator = emulator
    this.shownAt = 0
  }

  // Plugs in the given devices and faults (see the emulated speaker's README).
  speaker({ devices = 'speaker', faults = '', delayMs = 0, timeoutScale = 1 } = {}) {
    writeFileSync(
      join(this.dir, 'emu.conf'),
      `DEVICES=${devices}\nFAULT=${faults}\nDELAY_MS=${delayMs}\nTIMEOUT_SCALE=${timeoutScale}\n`,
    )
  }

  // Starts the program on one emulated speaker and opens a session on its main view. The
  // developer's own K7R_EMU_ settings are left out; `env` adds variables.
  async start({ env: extra = {} } = {}) {
    this.speaker()
    rmSync(join(this.dir, 'report.txt'), { force: true })
    rmSync(join(this.dir, 'received.bin'), { force: true })
    this.env = speakerEnvironment(this.env)
    await this.startProgram({
      binary: this.program,
      args: ['--automation'],
      browserName: programFact('K7R_PRODUCT_NAME'),
      env: {
        LD_PRELOAD: this.emulator,
        ASAN_OPTIONS: 'detect_leaks=0:verify_asan_link_order=0',
        K7R_ALLOW_AUTOMATION: '1',
        K7R_EMU_CONFIG: join(this.dir, 'emu.conf'),
        K7R_EMU_REPORT: join(this.dir, 'report.txt'),
        K7R_EMU_IMAGE_OUT: join(this.dir, 'received.bin'),
        ...extra,
      },
    })
  }

  async stop() {
    await this.stopProgram()
  }

  // The emulated speaker's report of the last run, as name -> value.
  report() {
    const path = join(this.dir, 'report.txt')
    if (!existsSync(path)) return {}
    return Object.fromEntries(
      readFileSync(path, 'utf8').trim().split('\n').map((l) => l.split(/=(.*)/s).slice(0, 2)),
    )
  }

  // The image the emulated speaker received, or null.
  received() {
    const path = join(this.dir, 'received.bin')
    return existsSync(path) ? readFileSync(path) : null
  }

  mainWindow() {
    return waitFor('the main window', () => this.windowOfSize(MAIN_SIZE.width, MAIN_SIZE.height))
  }

  // ---- the page ----

  async text(css) {
    return this.session.text(await this.session.find(css))
  }

  // Waits until the screen's title reads `title`.
  async screen(title, timeoutMs = 15000) {
    await waitFor(`the screen "${title}"`, async () => (await this.text('.content-title, .result-title, .progress-title')) === title, timeoutMs)
    this.shownAt = Date.now()
  }

  // Buttons ignore clicks until their screen has been shown for 500 ms: a click goes no
  // earlier than that after the screen last waited for.
  async settled() {
    await sleep(this.shownAt + BUTTONS_SETTLE_MS - Date.now())
  }

  // Records what reaches the page from now on: key presses (modifiers alone left out) and
  // shell events. Read it with seen().
  async recordPage() {
    await this.session.execute(`
      if (!window.__seen) {
        document.addEventListener('keydown', (e) => {
          if (['Control', 'Alt', 'Shift', 'Meta'].includes(e.key)) return
          window.__seen.keys.push((e.ctrlKey ? 'Ctrl+' : '') + (e.altKey ? 'Alt+' : '') + e.key)
        }, true)
        window.addEventListener('k7r-shell:event', (e) => window.__seen.events.push(e.detail))
      }
      window.__seen = { keys: [], events: [] }`)
  }

  seen() {
    return this.session.execute('return window.__seen')
  }

  // From "CONNECT YOUR SPEAKER..." to "START THE UPDATE".
  async toStartStep() {
    await this.click('NEXT')
    await this.screen('ENTER FIRMWARE MODE')
    await this.click('NEXT')
    await this.screen('START THE UPDATE')
  }

  async detectOneSpeaker() {
    this.speaker({ devices: 'speaker' })
    await this.click('DETECT')
    await this.screen('SPEAKER DETECTED')
  }

  async button(label) {
    return waitFor(`a button "${label}"`, async () => {
      for (const id of ['button_left', 'button_right']) {
        const found = await this.session.findAll(`#${id}`)
        if (found.length && (await this.session.text(found[0])).trim() === label) return { id, element: found[0] }
      }
      return null
    })
  }

  async click(label) {
    const { element } = await this.button(label)
    await this.settled()
    await this.session.click(element)
  }

  // A real X double-click on a button of the main window: two presses `delayMs` apart.
  async doubleClick(label, delayMs) {
    const { id } = await this.button(label)
    await this.settled()
    const { x, y } = await this.session.execute(
      `const r = document.getElementById(arguments[0]).getBoundingClientRect()
       return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) }`,
      [id],
    )
    const main = await this.mainWindow()
    await this.doubleClickAt(main.id, x, y, delayMs)
  }
}
