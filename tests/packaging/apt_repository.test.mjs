// The signed apt repository (scripts/package-apt-repository.sh) with apt itself: a repository of
// the given .deb, signed with a throwaway key whose passphrase comes from the environment; apt,
// with lists and sources of its own (never the machine's), accepts it with the published keyring
// and refuses it when its Release file was altered or signed by another key. The passphrase is
// given back (GnuPG's agent keeps none once the script is done, whether it was running or the
// script started it); given in a file it is in no process's environment, given in the
// environment it is in the script's own (as README says). A repository of Architecture: all
// packages only works too. Then the package installs from it, the maker adds a higher version
// (the same .deb repacked with dpkg-deb) as README says, `apt-get upgrade` takes it, and the
// package is purged. Every script's and apt's output is kept in WORK_DIR, and searched for the
// passphrase at the end.
//
//   node tests/packaging/apt_repository.test.mjs DEB [WORK_DIR]
//
// Installing needs root. It is skipped for a non-root user, and outside CI when the package is
// installed already (the test would replace and purge the user's copy).
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn, spawnSync } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { copyFileSync, cpSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { ROOT, filesHolding, freshDir, output, processArguments, processEnvironment, processSession, sampleProcesses } from '../../scripts/desktop/packages.mjs'

if (!process.argv[2]) {
  console.error('usage: apt_repository.test.mjs DEB [WORK_DIR]')
  process.exit(2)
}
const deb = realpathSync(process.argv[2])
const work = freshDir(process.argv[3] ?? join(ROOT, 'build/apt-repository-test'))
const at = (...path) => join(work, ...path)
const started = Date.now()

const field = (name, from = deb) => output('dpkg-deb', ['-f', from, name]).trim()
const packageName = field('Package')
const version = field('Version')
const next = `${version}.1`
const SCRIPT = join(ROOT, 'scripts/package-apt-repository.sh')
const KEY = 'archive@example.invalid'

// The maker's key, with a passphrase, and a stranger's.
process.env.GNUPGHOME = at('gnupg')
mkdirSync(process.env.GNUPGHOME, { mode: 0o700 })
const passphrase = `apt-${randomBytes(6).toString('hex')}-passphrase`
const gpg = (args, options) => output('gpg', ['--batch', '--quiet', ...args], options)
gpg(['--pinentry-mode', 'loopback', '--passphrase-fd', '0', '--quick-gen-key', `K7R test archive <${KEY}>`, 'ed25519', 'sign', 'never'], { input: passphrase, stdio: ['pipe', 'pipe', 'pipe'] })
gpg(['--passphrase', '', '--quick-gen-key', 'Someone else <other@example.invalid>', 'ed25519', 'sign', 'never'])
const killAgent = () => output('gpgconf', ['--kill', 'gpg-agent'])

// The next version: the same package with a higher version, repacked.
output('dpkg-deb', ['-R', deb, at('next')])
const control = at('next/DEBIAN/control')
writeFileSync(control, readFileSync(control, 'utf8').replace(/^Version: .*$/m, `Version: ${next}`))
const nextDeb = at(`${packageName}_${next}_${field('Architecture')}.deb`)
output('dpkg-deb', ['--root-owner-group', '-Zxz', '-z1', '-b', at('next'), nextDeb])

// scripts/package-apt-repository.sh ARGS in a session of its own, while the environment of
// every process in it is searched for the passphrase every 20 ms. Its output goes to
// script-N.log; resolves with its status and the hits (process and program, never the
// environment itself).
let scriptRuns = 0
function watched(args, env = {}) {
  const log = at(`script-${++scriptRuns}.log`)
  const child = spawn(SCRIPT, args, { env: { ...process.env, ...env }, detached: true, stdio: ['ignore', 'pipe', 'pipe'] })
  const said = []
  child.stdout.on('data', (d) => said.push(d))
  child.stderr.on('data', (d) => said.push(d))
  const hits = []
  const stop = sampleProcesses(20, (pids) => {
    for (const pid of pids) {
      if (processSession(pid) === child.pid && processEnvironment(pid)?.includes(passphrase)) {
        hits.push(`${pid} ${processArguments(pid)?.split(' ')[0]}`)
      }
    }
  })
  return new Promise((resolve, reject) => {
    child.on('error', reject)
    child.on('close', (status) => {
      stop()
      writeFileSync(log, Buffer.concat(said))
      resolve({ status, hits, log: Buffer.concat(said).toString() })
    })
  })
}
const repo = at('repo')
const repoArgs = (dir) => ['--repo', dir, '--key', KEY, '--url', `file://${dir}`]
const fromEnvironment = { K7R_APT_SIGNING_PASSWORD: passphrase }

// GnuPG's agent holds no passphrase once the script is done: it signs nothing without one.
function agentRunning() {
  try {
    return output('gpg-connect-agent', ['--no-autostart', 'GETINFO pid', '/bye']).startsWith('D ')
  } catch {
    return false
  }
}
function signsUnasked() {
  try {
    gpg(['--yes', '--pinentry-mode', 'error', '--local-user', KEY, '--clearsign'], { input: 'x\n', stdio: ['pipe', 'pipe', 'pipe'] })
    return true
  } catch {
    return false
  }
}

test(`the repository is made and signed (passphrase from the environment, which the script's own process shows in /proc/PID/environ)`, async () => {
  const r = await watched([...repoArgs(repo), deb], fromEnvironment)
  assert.equal(r.status, 0, r.log)
  assert.notDeepEqual(r.hits, [], 'the passphrase was in no environment: was the script watched?')
  console.log(`  in the environment of: ${[...new Set(r.hits)].join(', ')}`)
})
test('the agent that was running has forgotten the passphrase', () => {
  assert.ok(agentRunning(), 'no agent running')
  assert.ok(!signsUnasked(), 'the agent signs without being given the passphrase')
})
test("made again with the passphrase from a file: in no process's environment", async () => {
  writeFileSync(at('gnupg/passphrase.txt'), `${passphrase}\n`)
  killAgent()
  const r = await watched([...repoArgs(repo), '--password-file', at('gnupg/passphrase.txt'), deb])
  assert.equal(r.status, 0, r.log)
  assert.deepEqual(r.hits, [])
})
test('the agent the script started has ended', () => {
  assert.ok(!agentRunning(), 'an agent is running')
  assert.ok(!signsUnasked(), 'the agent signs without being given the passphrase')
  killAgent()
})
test('the repository holds the keyring and the one-line sources entry', () => {
  assert.ok(readFileSync(join(repo, 'k7r-updater-archive-keyring.gpg')).length > 0)
  assert.equal(readFileSync(join(repo, 'k7r-updater.list'), 'utf8').trim(), `deb [signed-by=/usr/share/keyrings/k7r-updater-archive-keyring.gpg] file://${repo} stable main`)
})

// apt with a state, a cache and sources of its own. Each run gets its own folder, so no list
// accepted earlier stands in for a refused one. The published line, with the keyring where this
// test keeps it.
let aptRuns = 0
let aptDir
function newApt(dir) {
  aptDir = at(`apt-${++aptRuns}`)
  for (const sub of ['state/lists/partial', 'cache/archives/partial', 'parts']) mkdirSync(join(aptDir, sub), { recursive: true })
  const line = readFileSync(join(repo, 'k7r-updater.list'), 'utf8').replace('/usr/share/keyrings/', `${work}/`).replace(`file://${repo}`, `file://${dir}`)
  writeFileSync(join(aptDir, 'sources.list'), line)
}
const aptOptions = () =>
  [`Dir::State=${aptDir}/state`, 'Dir::State::status=/var/lib/dpkg/status', `Dir::Cache=${aptDir}/cache`, `Dir::Etc::SourceList=${aptDir}/sources.list`, `Dir::Etc::SourceParts=${aptDir}/parts`, 'APT::Sandbox::User=root', 'Debug::NoLocking=false'].flatMap((o) => ['-o', o])
// apt-get ARGS: its status and both outputs (kept in the apt folder's apt-get.log).
function aptGet(args) {
  const r = spawnSync('apt-get', [...aptOptions(), ...args], { env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' }, encoding: 'utf8', timeout: 600000 })
  const text = `${r.stdout}${r.stderr}`
  writeFileSync(join(aptDir, 'apt-get.log'), `apt-get ${args.join(' ')}\n${text}\n`, { flag: 'a' })
  return { status: r.status, text }
}
const candidate = (name = packageName) => output('apt-cache', [...aptOptions(), 'policy', name]).match(/^ *Candidate: (.*)$/m)?.[1] ?? ''

function accepted(dir, expected, name) {
  newApt(dir)
  const r = aptGet(['update'])
  assert.equal(r.status, 0, r.text)
  assert.doesNotMatch(r.text, /^[WE]:/m)
  assert.equal(candidate(name), expected)
}
function refused(dir, says) {
  newApt(dir)
  const r = aptGet(['update'])
  assert.notEqual(r.status, 0, r.text)
  assert.match(r.text, says)
  assert.ok(['', '(none)'].includes(candidate()), `candidate ${candidate()}`)
}

test(`apt accepts the repository with its keyring: candidate ${version}`, () => {
  copyFileSync(join(repo, 'k7r-updater-archive-keyring.gpg'), at('k7r-updater-archive-keyring.gpg'))
  accepted(repo, version)
})

// A repository of architecture-independent packages only (a firmware-only package would be one).
test('a repository of Architecture: all packages only is made, and apt takes it', async () => {
  const firmwarePackage = 'k7r-updater-test-firmware'
  mkdirSync(at('firmware-package/DEBIAN'), { recursive: true })
  writeFileSync(at('firmware-package/DEBIAN/control'), [`Package: ${firmwarePackage}`, 'Version: 1.7', 'Architecture: all', `Maintainer: K7R test <${KEY}>`, 'Description: firmware only, for the test', ''].join('\n'))
  const allDeb = at(`${firmwarePackage}_1.7_all.deb`)
  output('dpkg-deb', ['--root-owner-group', '-b', at('firmware-package'), allDeb])
  const r = await watched([...repoArgs(at('all-repo')), allDeb], fromEnvironment)
  assert.equal(r.status, 0, r.log)
  accepted(at('all-repo'), '1.7', firmwarePackage)
})

// A copy whose Release says something else than what was signed; a copy signed by someone
// else's key.
test('an altered Release is refused', () => {
  cpSync(repo, at('altered'), { recursive: true })
  for (const file of ['InRelease', 'Release']) {
    const path = at('altered/dists/stable', file)
    const text = readFileSync(path, 'utf8')
    assert.match(text, /^Label: K7R Updater$/m)
    writeFileSync(path, text.replace(/^Label: K7R Updater$/m, 'Label: K7R Updatex'))
  }
  refused(at('altered'), /BADSIG|invalid/)
})
test('a Release signed by another key is refused', () => {
  cpSync(repo, at('stranger'), { recursive: true })
  const cwd = at('stranger/dists/stable')
  gpg(['--yes', '--local-user', 'other@example.invalid', '--clearsign', '-o', 'InRelease', 'Release'], { cwd })
  gpg(['--yes', '--local-user', 'other@example.invalid', '-a', '--detach-sign', '-o', 'Release.gpg', 'Release'], { cwd })
  refused(at('stranger'), /NO_PUBKEY|not signed/)
})

// ---- Installed from it, then upgraded ----
const installedVersion = () => {
  try {
    return output('dpkg-query', ['-W', '-f=${Status} ${Version}', packageName])
  } catch {
    return ''
  }
}
const skipInstall =
  process.getuid() !== 0 ? 'not root' : installedVersion().startsWith('install ok installed') && !process.env.CI ? `${packageName} is installed on this machine` : false

describe('installed from the repository, then upgraded', { skip: skipInstall }, () => {
  const succeeds = (args) => {
    const r = aptGet(args)
    assert.equal(r.status, 0, r.text)
  }
  test(`apt-get install ${packageName} from the repository: ${version}`, () => {
    newApt(repo)
    succeeds(['update'])
    succeeds(['install', '-y', '--no-install-recommends', packageName])
    assert.equal(installedVersion(), `install ok installed ${version}`)
  })
  // The maker adds the next version and publishes the folder again; the user's upgrade takes it.
  test(`the maker adds ${next} to the repository`, async () => {
    const r = await watched([...repoArgs(repo), nextDeb], fromEnvironment)
    assert.equal(r.status, 0, r.log)
  })
  test(`apt-get upgrade takes ${next}`, () => {
    succeeds(['update'])
    succeeds(['upgrade', '-y'])
    assert.equal(installedVersion(), `install ok installed ${next}`)
  })
  test(`apt-get purge ${packageName}`, () => {
    succeeds(['purge', '-y', packageName])
    assert.match(installedVersion(), /^$|^deinstall ok config-files|not-installed/)
  })
})

// The end of every run: no passphrase in anything the test or the scripts wrote.
test('the passphrase appears in no log', () => {
  killAgent()
  assert.deepEqual(filesHolding(work, [passphrase], { skipDirs: ['gnupg'] }), [])
  console.log(`times (s): whole test ${Math.round((Date.now() - started) / 1000)}`)
})
