// The flasher's cases (flasher_cases.mjs) on the native k7r-flash, the emulated speaker
// preloaded in place of hidapi.
// Environment: K7R_FLASH (the program), K7R_FLASH_RELEASE (the same program built as a release),
// K7R_EMULATED_SPEAKER (the library).
import { execFileSync } from 'node:child_process'
import { startProgram } from '../../scripts/desktop/run_program.mjs'
import { speakerEnvironment } from '../../scripts/desktop/emulated_speaker.mjs'
import { flasherTests } from './flasher_cases.mjs'

const flash = process.env.K7R_FLASH
const library = process.env.K7R_EMULATED_SPEAKER
// A sanitized k7r-flash refuses a library preloaded before its runtime unless told otherwise.
const asanOptions = `${process.env.ASAN_OPTIONS ?? ''}:verify_asan_link_order=0`
const symbols = execFileSync('nm', ['-D', flash], { maxBuffer: 64 << 20 }).toString()
const sanitizer = symbols.includes('__asan_init') ? 'asan' : symbols.includes('__tsan_init') ? 'tsan' : null

// The program and its environment with no more than `kib` of memory: a sanitized build is told
// to fail allocations over 64 MiB (its runtime cannot start under an address-space limit), any
// other build runs under that limit.
function memoryLimited(kib, command, args, env) {
  if (sanitizer === 'asan') return [command, args, { ...env, ASAN_OPTIONS: `${asanOptions}:allocator_may_return_null=1:max_allocation_size_mb=64` }]
  if (sanitizer === 'tsan') return [command, args, { ...env, TSAN_OPTIONS: `${process.env.TSAN_OPTIONS ?? ''} allocator_may_return_null=1 max_allocation_size_mb=64` }]
  return ['bash', ['-c', `ulimit -v ${kib} && exec "$@"`, 'limited', command, ...args], env]
}

let dir
flasherTests({
  name: 'native',
  setUp: (work) => {
    dir = work
  },
  start(args, { env: speaker = {}, stdout, memoryLimitKiB, withoutFileCapabilities, release } = {}) {
    let env = speakerEnvironment(process.env, { LD_PRELOAD: library, K7R_EMU_TIMEOUT_SCALE: '0.002', ASAN_OPTIONS: asanOptions, ...speaker })
    let [command, argv] = [release ? process.env.K7R_FLASH_RELEASE : flash, args]
    if (memoryLimitKiB) [command, argv, env] = memoryLimited(memoryLimitKiB, command, argv, env)
    // Root reads any file through the two capabilities that bypass file modes: drop them.
    if (withoutFileCapabilities && process.getuid() === 0) {
      ;[command, argv] = ['setpriv', ['--bounding-set=-dac_override,-dac_read_search', command, ...argv]]
    }
    return startProgram(command, argv, { env, cwd: dir, stdout, timeoutMs: 60000 })
  },
})
