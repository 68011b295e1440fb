// Debian's screen reader on the test's own display and session bus, heard through its debug
// log: every line it speaks is logged as "SPEECH OUTPUT: '...'", so no speech synthesiser and
// no audio device are needed. Its own preferences go to a directory of the test's, with a
// customisation that leaves the synthesiser out (the speech server's autospawn would hang
// without a desktop session) and writes the log line by line, so it can be read as it grows.
import { spawn } from 'node:child_process'
import { copyFileSync, mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs'
import { join } from 'node:path'
import { waitFor } from '../../scripts/desktop/updater_screens.mjs'

const CUSTOMIZATIONS = `
import orca.debug
import orca.speech
orca.speech._initSpeechServer = lambda *args: None
if orca.debug.debugFile:
    orca.debug.debugFile.reconfigure(line_buffering=True)
`

// An utterance may span lines (a text with line breaks); it ends with the voice's settings.
const SPOKEN = /SPEECH OUTPUT: '([\s\S]*?)' ?\{[^}]*\}/g

export class ScreenReader {
  constructor(dir) {
    this.prefs = join(dir, 'orca')
    this.log = join(dir, 'orca.log')
    this.heardUpTo = 0
  }

  // Starts it with `env` (the display and the session bus) and waits until it listens.
  async start(env) {
    mkdirSync(this.prefs, { recursive: true })
    writeFileSync(join(this.prefs, 'orca-customizations.py'), CUSTOMIZATIONS)
    this.child = spawn('orca', ['--replace', '-u', this.prefs, '--debug-file', this.log], { env, stdio: 'ignore' })
    this.exited = new Promise((resolve) => this.child.once('exit', resolve))
    await waitFor('the screen reader', () => this.spoken().includes('Screen reader on.'), 30000)
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null || this.child.signalCode !== null) return
    this.child.kill('SIGTERM')
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000)
    await this.exited
    clearTimeout(timer)
  }

  // Copies the log into `dir`, for a failure to be looked into.
  keepLog(dir) {
    if (existsSync(this.log)) copyFileSync(this.log, join(dir, 'screen-reader.log'))
  }

  // Every utterance so far, its white space collapsed.
  spoken() {
    if (!existsSync(this.log)) return []
    return [...readFileSync(this.log, 'utf8').matchAll(SPOKEN)].map((m) => m[1].replace(/\s+/g, ' ').trim())
  }

  // The lines spoken since the last call of heard(), once `until` holds for them (or throws
  // after `timeoutMs`); the next call starts after them.
  async heard(what, until, timeoutMs = 20000) {
    let fresh = []
    try {
      await waitFor(what, () => {
        fresh = this.spoken().slice(this.heardUpTo)
        return until(fresh)
      }, timeoutMs)
    } catch (e) {
      throw new Error(`${e.message}; heard: ${JSON.stringify(fresh)}`)
    }
    this.heardUpTo += fresh.length
    return fresh
  }
}
