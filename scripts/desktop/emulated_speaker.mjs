// The emulated speaker's settings, the environment variables K7R_EMU_<KEY>: their one list is
// K7R_EMU_SETTINGS in emulator/CMakeLists.txt, read here so that a test setting one the
// stand-in does not know (a typing error, which would test nothing) fails at once.
import { readFileSync } from 'node:fs'

const LIST = new URL('../../emulator/CMakeLists.txt', import.meta.url)
const PREFIX = 'K7R_EMU_'

function settings() {
  const line = readFileSync(LIST, 'utf8').match(/^set\(K7R_EMU_SETTINGS ([A-Z_ ]+)\)$/m)
  if (!line) throw new Error('emulator/CMakeLists.txt sets no K7R_EMU_SETTINGS')
  // K7R_EMU_CONFIG names a file of the same keys.
  return new Set([...line[1].split(' '), 'CONFIG'].map((key) => PREFIX + key))
}
export const EMULATOR_SETTINGS = settings()

// `base` without any K7R_EMU_ variable (a developer's shell must not leak into a test), then
// `speaker`'s settings, each one the stand-in reads.
export function speakerEnvironment(base, speaker = {}) {
  const env = Object.fromEntries(Object.entries(base).filter(([name]) => !name.startsWith(PREFIX)))
  for (const [name, value] of Object.entries(speaker)) {
    if (name.startsWith(PREFIX) && !EMULATOR_SETTINGS.has(name)) {
      throw new Error(`${name} is no setting of the emulated speaker (emulator/CMakeLists.txt)`)
    }
    env[name] = value
  }
  return env
}
