// One program run by a test: its status, its standard output and error whole, a deadline, and
// no child left behind when the test process ends on any path (a failed assertion, an
// exception, SIGINT or SIGTERM from CTest's time-out).
import { spawn } from 'node:child_process'

const running = new Set()
const OUTPUT_GRACE_MS = 300
let endingHooked = false
// Functions run, synchronously, as the process exits: a Wine server or an X server to end.
const atExit = []

function hookEnding() {
  if (endingHooked) return
  endingHooked = true
  process.on('exit', () => {
    for (const child of running) child.kill('SIGKILL')
    for (const hook of atExit.splice(0).reverse()) hook()
  })
  // Without a handler, a signal ends Node without its exit handlers.
  for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => process.exit(128 + (signal === 'SIGINT' ? 2 : 15)))
}

// `hook` runs when the process exits, unless the returned function has withdrawn it first.
export function onExit(hook) {
  hookEnding()
  atExit.push(hook)
  return () => {
    const at = atExit.indexOf(hook)
    if (at >= 0) atExit.splice(at, 1)
  }
}

// Starts `command`; `finished` resolves, once it has ended, with { status, signal, timedOut,
// stdout, stderr } (the outputs as Buffers). Past `timeoutMs` it is killed (SIGKILL). With
// `stdout: 'stream'` its output is left to the caller (child.stdout) and not collected; with
// `stdin: 'pipe'` the caller writes its input (child.stdin), else it reads nothing; with
// `output: 'ignore'` both outputs go nowhere.
export function startProgram(command, args, { env = process.env, cwd, timeoutMs = 120000, stdout = 'collect', stdin = 'ignore', output = 'pipe' } = {}) {
  hookEnding()
  const child = spawn(command, args, { env, cwd, stdio: [stdin, output, output] })
  running.add(child)
  const out = []
  const err = []
  if (stdout === 'collect') child.stdout?.on('data', (d) => out.push(d))
  child.stderr?.on('data', (d) => err.push(d))
  let timedOut = false
  const timer = setTimeout(() => {
    timedOut = true
    child.kill('SIGKILL')
  }, timeoutMs)
  // A process the program started may hold its output open after the program has ended (Wine's
  // server and services, when the program started them): what the program wrote has arrived by
  // then, and its streams are closed.
  child.on('exit', () => {
    setTimeout(() => {
      child.stdout?.destroy()
      child.stderr?.destroy()
    }, OUTPUT_GRACE_MS).unref()
  })
  const finished = new Promise((resolve, reject) => {
    child.on('error', (e) => {
      clearTimeout(timer)
      running.delete(child)
      reject(e)
    })
    child.on('close', (status, signal) => {
      clearTimeout(timer)
      running.delete(child)
      resolve({ status, signal, timedOut, stdout: Buffer.concat(out), stderr: Buffer.concat(err) })
    })
  })
  return { child, finished }
}

export function runProgram(command, args, options) {
  return startProgram(command, args, options).finished
}
