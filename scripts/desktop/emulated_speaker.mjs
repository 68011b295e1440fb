// The emulated speaker's settings, environment variables K7R_EMU_*: their one list is
// emulator/hidapi/settings.txt, read here so that a test setting one the stand-in does not know
// (a typing error, which would test nothing) fails at once.
import { readFileSync } from 'node:fs'

const LIST = new URL('../../emulator/hidapi/settings.txt', import.meta.url)
const PREFIX = 'K7R_EMU_'

// Every name of the list, each line's first word.
function settings() {
  const names = readFileSync(LIST, 'utf8')
    .split('\n')
    .filter((line) => line.trim() && !line.startsWith('#'))
    .map((line) => line.split(' ')[0])
  if (!names.length || names.some((name) => !name.startsWith(PREFIX))) throw new Error(`${LIST.pathname} is no list of K7R_EMU_ settings`)
  return new Set(names)
}
export const EMULATOR_SETTINGS = settings()

// `base` without any K7R_EMU_ variable (a developer's shell must not leak into a test), then
// `speaker`'s settings, each one the stand-in reads.
export function speakerEnvironment(base, speaker = {}) {
  const env = Object.fromEntries(Object.entries(base).filter(([name]) => !name.startsWith(PREFIX)))
  for (const [name, value] of Object.entries(speaker)) {
    if (name.startsWith(PREFIX) && !EMULATOR_SETTINGS.has(name)) {
      throw new Error(`${name} is no setting of the emulated speaker (emulator/hidapi/settings.txt)`)
    }
    env[name] = value
  }
  return env
}
