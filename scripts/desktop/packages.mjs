// What the packaging tests read in the packages and around them: the project's version, a
// zip's and an MSI's files and properties, a byte changed in a file, a folder searched for a
// secret, and every process's arguments and environment sampled while a packaging script runs.
import { execFileSync } from 'node:child_process'
import { mkdirSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs'
import { join, relative } from 'node:path'
import { fileURLToPath } from 'node:url'

export const ROOT = fileURLToPath(new URL('../..', import.meta.url)).replace(/\/$/, '')

// The version CMakeLists.txt gives the project (and so every package).
export function projectVersion() {
  const found = readFileSync(join(ROOT, 'CMakeLists.txt'), 'utf8').match(/^project\(k7r-updater VERSION ([0-9][0-9.]*) /m)
  if (!found) throw new Error('CMakeLists.txt gives the project no version')
  return found[1]
}

// `dir` emptied (made if missing); its real path.
export function freshDir(dir) {
  rmSync(dir, { recursive: true, force: true })
  mkdirSync(dir, { recursive: true })
  return realpathSync(dir)
}

// Runs a command to its end and returns its standard output; a failure throws with its status
// and both outputs, so that an assertion shows why (the command and its first argument only:
// the others may be a secret).
export function output(command, args, options = {}) {
  try {
    return execFileSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], maxBuffer: 64 << 20, ...options })
  } catch (e) {
    throw new Error(`${command} ${args[0] ?? ''}: status ${e.status}${e.signal ? ` (${e.signal})` : ''}\n${e.stdout ?? ''}${e.stderr ?? ''}`)
  }
}

const lines = (text) => text.replace(/\r$/gm, '').split('\n').filter((line) => line !== '')

// The paths in a zip, as stored.
export const zipListing = (zip) => lines(output('unzip', ['-Z1', zip]))
// The paths an MSI installs, under its install folder's name.
export const msiListing = (msi) => lines(output('msiextract', ['-l', msi]))

// The MSI's Property table, name to value.
export function msiProperties(msi) {
  const rows = lines(output('msiinfo', ['export', msi, 'Property'])).map((row) => row.split('\t'))
  return new Map(rows.map(([name, ...value]) => [name, value.join('\t')]))
}

// The zip's files under `dir`, and the MSI's under `dir` (the install folder and what it holds).
export const unzipTo = (zip, dir) => output('unzip', ['-q', '-d', dir, zip])
export const msiExtractTo = (msi, dir) => output('msiextract', ['-C', dir, msi])

// Every file under `dir` (relative paths, sorted), but those in a folder named in `skipDirs`.
export function filesUnder(dir, { skipDirs = [] } = {}) {
  const found = []
  const walk = (at) => {
    for (const entry of readdirSync(at, { withFileTypes: true })) {
      const path = join(at, entry.name)
      if (entry.isDirectory()) {
        if (!skipDirs.includes(entry.name)) walk(path)
      } else if (entry.isFile()) found.push(relative(dir, path))
    }
  }
  walk(dir)
  return found.sort()
}

// The files under `dir` that hold any of `secrets` (relative paths), but those named in
// `skipFiles` or lying in a folder named in `skipDirs`.
export function filesHolding(dir, secrets, { skipFiles = [], skipDirs = [] } = {}) {
  return filesUnder(dir, { skipDirs }).filter((file) => {
    if (skipFiles.includes(file.split('/').pop())) return false
    const bytes = readFileSync(join(dir, file))
    return secrets.some((secret) => bytes.includes(secret))
  })
}

// `from` copied to `to` with the first byte of `text` in it replaced by an X (throws when the
// file holds no such text).
export function changedCopy(from, to, text) {
  const bytes = readFileSync(from)
  const at = bytes.indexOf(text)
  if (at < 0) throw new Error(`no "${text}" in ${from}`)
  bytes[at] = 'X'.charCodeAt(0)
  writeFileSync(to, bytes)
}

// A process's arguments (joined by spaces), environment (one NAME=value a line) or session id;
// null once it has gone or when it is not ours to read.
function readProc(pid, what) {
  try {
    return readFileSync(`/proc/${pid}/${what}`)
  } catch {
    return null
  }
}
export const processArguments = (pid) => readProc(pid, 'cmdline')?.toString().replaceAll('\0', ' ').trim() ?? null
export const processEnvironment = (pid) => readProc(pid, 'environ')
export function processSession(pid) {
  const stat = readProc(pid, 'stat')?.toString()
  // After the command's name in parentheses: state, parent, group, session.
  return stat ? Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[3]) : null
}

// Calls `visit(pids)` with every process's id every `everyMs` until the returned function is
// called (which visits once more).
export function sampleProcesses(everyMs, visit) {
  const sample = () => visit(readdirSync('/proc').filter((name) => /^[0-9]+$/.test(name)))
  sample()
  const timer = setInterval(sample, everyMs)
  return () => {
    clearInterval(timer)
    sample()
  }
}
