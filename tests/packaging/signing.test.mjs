// The signed Windows release (scripts/package-windows.sh) on real tools: a throwaway CA and
// code-signing certificate made here with OpenSSL, the key imported into a SoftHSM2 token and,
// separately, packed into a PKCS#12 file. From the programs of an existing windows-cross build
// (nothing is compiled here) it makes an unsigned release, a release signed through PKCS#11 and
// one signed through PKCS#12, and checks:
//   - every signed program (in the zip and in the MSI) and the MSI pass `osslsigncode verify`
//     against the test CA; the web view loader is the SDK's, untouched; one changed byte fails;
//   - the unsigned build says so in its names; a wrong PIN makes no package;
//   - the signatures removed, the programs are the unsigned build's byte for byte; the
//     release's signatures attached to a new unsigned build reproduce the release's zip and
//     MSI byte for byte, and an MSI with another image does not pass for it;
//   - the signed MSI installs, starts on the stand-in web view loader and uninstalls under
//     Wine (tests/packaging/msi_wine.test.mjs, its "program" scenario);
//   - no password and no PIN in any log, nor in any process's arguments while the token signs;
//     a password given in a file is in no process's environment while it is used.
//
//   node tests/packaging/signing.test.mjs WINDOWS_BUILD_DIR [WORK_DIR]
//
// WINDOWS_BUILD_DIR is the windows-cross build with its tests run (its Wine prefix, the
// emulated speaker's hidapi.dll and the stand-in loader).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { randomBytes, randomInt } from 'node:crypto'
import { appendFileSync, copyFileSync, cpSync, existsSync, mkdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs'
import { basename, dirname, join } from 'node:path'
import { runProgram } from '../../scripts/desktop/run_program.mjs'
import {
  ROOT,
  changedCopy,
  filesHolding,
  filesUnder,
  freshDir,
  msiExtractTo,
  output,
  processArguments,
  processEnvironment,
  projectVersion,
  sampleProcesses,
  unzipTo,
} from '../../scripts/desktop/packages.mjs'

if (!process.argv[2]) {
  console.error('usage: signing.test.mjs WINDOWS_BUILD_DIR [WORK_DIR]')
  process.exit(2)
}
const build = realpathSync(process.argv[2])
const work = freshDir(process.argv[3] ?? join(build, 'signing-test'))
const at = (...path) => join(work, ...path)
const version = projectVersion()
const started = Date.now()

// ---- The test PKI: a CA, a code-signing certificate, its key on a token and in a file ----
const pin = String(randomInt(1e8, 1e9))
const p12Password = `p12-${randomBytes(6).toString('hex')}-password`
writeFileSync(at('p12-password.txt'), `${p12Password}\n`, { mode: 0o600 })
// Never a password of the caller's: the unsigned release must be unsigned.
const { K7R_SIGNING_PASSWORD: _callers, ...baseEnv } = process.env
const tokenEnv = { ...baseEnv, SOFTHSM2_CONF: at('softhsm2.conf') }
const inWork = (command, args) => output(command, args, { cwd: work, env: tokenEnv })

test('a test CA, a code-signing certificate, its key in a SoftHSM2 token and a PKCS#12 file', () => {
  inWork('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=K7R test CA', '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign'])
  inWork('openssl', ['req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'signer.key', '-out', 'signer.csr', '-subj', '/CN=K7R test signer'])
  writeFileSync(at('signer.ext'), 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n')
  inWork('openssl', ['x509', '-req', '-in', 'signer.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2', '-extfile', 'signer.ext', '-out', 'signer.pem'])
  inWork('openssl', ['pkcs12', '-export', '-inkey', 'signer.key', '-in', 'signer.pem', '-certfile', 'ca.pem', '-out', 'signer.p12', '-passout', 'file:p12-password.txt'])
  inWork('openssl', ['pkcs8', '-topk8', '-nocrypt', '-in', 'signer.key', '-out', 'signer.p8'])
  mkdirSync(at('tokens'))
  writeFileSync(at('softhsm2.conf'), `directories.tokendir = ${at('tokens')}\nobjectstore.backend = file\nlog.level = ERROR\n`)
  inWork('softhsm2-util', ['--init-token', '--free', '--label', 'k7r-test', '--pin', pin, '--so-pin', pin + pin])
  inWork('softhsm2-util', ['--import', 'signer.p8', '--token', 'k7r-test', '--label', 'signer', '--id', '01', '--pin', pin])
  rmSync(at('signer.key'))
  rmSync(at('signer.p8'))
})

// Every file of the windows-cross build's programs lies beside them in its bin folder.
const image = at('test-image.bin')
writeFileSync(image, randomBytes(4096))
writeFileSync(at('other-image.bin'), randomBytes(4096))
const softhsm = output('dpkg', ['-L', 'libsofthsm2'])
  .split('\n')
  .find((path) => path.endsWith('/softhsm/libsofthsm2.so'))
const token = ['--pkcs11-module', softhsm, '--pkcs11-key', 'pkcs11:token=k7r-test;object=signer', '--certificate', 'signer.pem']

// scripts/package-windows.sh into NAME/; the paths it printed in NAME.paths, its standard error
// in NAME.log (both searched for secrets at the end).
const releaseSeconds = []
async function release(name, args, env = {}) {
  const start = Date.now()
  const r = await runProgram(join(ROOT, 'scripts/package-windows.sh'), ['--out', name, ...args], { cwd: work, env: { ...tokenEnv, ...env }, timeoutMs: 600000 })
  releaseSeconds.push(`${name} ${Math.round((Date.now() - start) / 1000)}`)
  writeFileSync(at(`${name}.paths`), r.stdout)
  writeFileSync(at(`${name}.log`), r.stderr)
  return { status: r.status, paths: r.stdout.toString().split('\n').filter(Boolean), log: r.stderr.toString() }
}
const succeeded = (r) => assert.equal(r.status, 0, r.log)
const releases = {}
const namesOf = (r) => r.paths.map((path) => basename(path))
const signingMs = (name) => readFileSync(at(`${name}.log`), 'utf8').match(/^package-windows\.sh: signing: [0-9]+ files in ([0-9]+) ms$/m)?.[1]

test('an unsigned release says so in its names and on standard error', async () => {
  const r = (releases.unsigned = await release('unsigned', ['--firmware', image]))
  succeeded(r)
  assert.deepEqual(namesOf(r), [`k7r-flash-${version}-windows-x64-unsigned.zip`, `k7r-updater-${version}-x64-unsigned.msi`])
  assert.match(r.log, /^package-windows\.sh: UNSIGNED BUILD/m)
})

// Every process's arguments, sampled while the token signs: ps.log is searched for the PIN with
// the other logs at the end.
let argumentSamples = 0
let signerSamples = 0
test('a release signed with the key on the token (PIN from the environment)', async () => {
  const stop = sampleProcesses(50, (pids) => {
    const args = pids.map(processArguments).filter(Boolean)
    argumentSamples++
    signerSamples += args.filter((a) => a.startsWith('osslsigncode sign')).length
    appendFileSync(at('ps.log'), `COMMAND\n${args.join('\n')}\n`)
  })
  try {
    releases.pkcs11 = await release('pkcs11', ['--firmware', image, ...token], { K7R_SIGNING_PASSWORD: pin })
  } finally {
    stop()
  }
  succeeded(releases.pkcs11)
  assert.deepEqual(namesOf(releases.pkcs11), [`k7r-flash-${version}-windows-x64.zip`, `k7r-updater-${version}-x64.msi`])
})

// Every process's environment, searched for the password while the PKCS#12 file signs: given in
// a file, it is in none (env.log gets the path of each hit, never an environment). Given in
// K7R_SIGNING_PASSWORD it would be in the script's own, as README says.
const environmentHits = []
test('a release signed with the PKCS#12 file (password from a file)', async () => {
  const stop = sampleProcesses(50, (pids) => {
    for (const pid of pids) {
      if (processEnvironment(pid)?.includes(p12Password)) environmentHits.push(`/proc/${pid}/environ`)
    }
  })
  try {
    releases.pkcs12 = await release('pkcs12', ['--firmware', image, '--pkcs12', 'signer.p12', '--password-file', 'p12-password.txt'])
  } finally {
    stop()
  }
  writeFileSync(at('env.log'), environmentHits.join('\n'))
  succeeded(releases.pkcs12)
  assert.deepEqual(namesOf(releases.pkcs12), [`k7r-flash-${version}-windows-x64.zip`, `k7r-updater-${version}-x64.msi`])
})

test("the password from a file is in no process's environment", () => {
  assert.deepEqual(environmentHits, [])
})

test('a wrong PIN: the release fails and makes no package', async () => {
  const r = await release('wrong-pin', ['--firmware', image, ...token], { K7R_SIGNING_PASSWORD: '0000' })
  assert.notEqual(r.status, 0)
  assert.match(r.log, /signing k7r-updater\.exe failed/)
  assert.deepEqual(existsSync(at('wrong-pin')) ? filesUnder(at('wrong-pin')) : [], [])
})

// Each release unpacked: the zip's files in NAME/zip/, the MSI's install folder in NAME/msi/.
const unpacked = new Set()
function unpack(name) {
  if (unpacked.has(name)) return
  const [zip, msi] = releases[name].paths
  mkdirSync(at(name, 'zip'), { recursive: true })
  mkdirSync(at(name, 'msi'), { recursive: true })
  unzipTo(zip, at(name, 'zip'))
  msiExtractTo(msi, at(name, 'msi'))
  unpacked.add(name)
}
const SIGNED_PROGRAMS = ['k7r-updater.exe', 'k7r-flash.exe', 'hidapi.dll']
// Every program we sign, in the release's zip and its MSI (paths relative to the work folder).
function programCopies(name) {
  unpack(name)
  return filesUnder(at(name))
    .filter((path) => /^(zip|msi)\//.test(path) && SIGNED_PROGRAMS.includes(basename(path)))
    .map((path) => `${name}/${path}`)
}
const findIn = (name, file) => {
  unpack(name)
  const found = filesUnder(at(name)).find((path) => basename(path) === file && path.startsWith('msi/'))
  assert.ok(found, `no ${file} in ${name}'s MSI`)
  return at(name, found)
}
// osslsigncode's verdict on FILE against the test CA: { ok, text }.
function verify(file) {
  try {
    return { ok: true, text: inWork('osslsigncode', ['verify', '-CAfile', 'ca.pem', '-in', file]) }
  } catch (e) {
    return { ok: false, text: e.message }
  }
}

for (const name of ['pkcs11', 'pkcs12']) {
  test(`${name}: the programs in the zip and the MSI, and the MSI, verify against the test CA`, () => {
    const files = [...programCopies(name).map((path) => at(path)), releases[name].paths[1]]
    assert.equal(files.length, 6, files.join('\n'))
    for (const file of files) {
      const r = verify(file)
      assert.ok(r.ok && /Signature verification: ok/.test(r.text), `${file}:\n${r.text}`)
    }
  })
}

test('WebView2Loader.dll ships as the SDK has it', () => {
  assert.ok(readFileSync(findIn('pkcs11', 'WebView2Loader.dll')).equals(readFileSync(join(build, 'bin/WebView2Loader.dll'))))
})

// One byte changed in what a signature covers: the first byte of a text in the file.
for (const [what, file, text] of [
  ['a signed k7r-flash.exe', () => at(programCopies('pkcs11').find((p) => p.startsWith('pkcs11/zip/') && p.endsWith('/k7r-flash.exe'))), 'Wrote'],
  ['the signed MSI', () => releases.pkcs11.paths[1], 'VELM Audio'],
]) {
  test(`one byte changed in ${what}: verification fails`, () => {
    changedCopy(file(), at('changed'), text)
    const r = verify(at('changed'))
    assert.ok(!r.ok, r.text)
  })
}

// ---- Reproducible under the signature ----
test("the signatures removed, the programs are the unsigned build's, byte for byte", () => {
  unpack('unsigned')
  const copies = programCopies('pkcs11')
  assert.equal(copies.length, 5)
  for (const signed of copies) {
    const unsigned = signed.replace(/^pkcs11\//, 'unsigned/')
    rmSync(at('removed'), { force: true })
    inWork('osslsigncode', ['remove-signature', '-in', signed, '-out', 'removed'])
    assert.ok(readFileSync(at('removed')).equals(readFileSync(at(unsigned))), `${signed} without its signature is not ${unsigned}`)
  }
  // Everything else the same, file for file.
  for (const part of ['zip', 'msi']) {
    const others = (name) => filesUnder(at(name, part)).filter((path) => !/\.(exe|dll)$/.test(path))
    assert.deepEqual(others('pkcs11'), others('unsigned'))
    for (const path of others('pkcs11')) {
      assert.ok(readFileSync(at('pkcs11', part, path)).equals(readFileSync(at('unsigned', part, path))), `${part}/${path} differs`)
    }
  }
})

test("the release's signatures on a new unsigned build give the release, byte for byte", async () => {
  const r = await release('reproduced', ['--firmware', image, '--signatures-from', 'pkcs11', '--ca-file', 'ca.pem'])
  succeeded(r)
  assert.match(r.log, /the zip and the MSI are the release's, byte for byte/)
})

test('an MSI with another image does not pass for the release', async () => {
  const r = await release('other', ['--firmware', 'other-image.bin', '--signatures-from', 'pkcs11', '--ca-file', 'ca.pem'])
  assert.notEqual(r.status, 0, r.log)
  assert.match(r.log, /not this commit's build/)
  assert.deepEqual(existsSync(at('other')) ? filesUnder(at('other')) : [], [])
})

// ---- The signed MSI under Wine: install, start, uninstall ----
test('the signed MSI installs, starts, refuses its image without the digest file, and uninstalls under Wine', async () => {
  const msiDir = at('wine-msi')
  mkdirSync(msiDir)
  copyFileSync(releases.pkcs11.paths[1], join(msiDir, 'k7r-updater-1.0.0-x64.msi'))
  copyFileSync(image, join(msiDir, 'test-image.bin'))
  cpSync(dirname(findIn('pkcs11', 'k7r-updater.exe')), join(msiDir, 'stage'), { recursive: true })
  const r = await runProgram(process.execPath, [join(ROOT, 'tests/packaging/msi_wine.test.mjs')], {
    timeoutMs: 300000,
    env: {
      ...baseEnv,
      K7R_MSI_SCENARIO: 'program',
      K7R_MSI_PROGRAMS: 'release',
      K7R_MSI_WORK: at('wine'),
      K7R_MSI_DIR: msiDir,
      K7R_WINE_PREFIX: join(build, 'wine-prefix'),
      K7R_EMULATED_SPEAKER: join(build, 'emulator/dll/hidapi.dll'),
      K7R_WEBVIEW2_STANDIN: join(build, 'webview2-standin/WebView2Loader.dll'),
    },
  })
  const log = r.stdout.toString() + r.stderr.toString()
  writeFileSync(at('wine.log'), log)
  console.log(log.replace(/^/gm, '  wine: '))
  assert.equal(r.status, 0, `msi_wine.test.mjs: status ${r.status}${r.timedOut ? ' (timed out)' : ''}`)
})

// ---- No secret in any log ----
test("no PIN and no password in any log, output or process's arguments", () => {
  console.log(`${argumentSamples} samples of every process's arguments, ${signerSamples} of them during osslsigncode`)
  assert.ok(argumentSamples > 0)
  assert.deepEqual(filesHolding(work, [pin, p12Password], { skipFiles: ['p12-password.txt'], skipDirs: ['tokens'] }), [])
  for (const name of ['pkcs11', 'pkcs12']) {
    console.log(`signing time, ${name} (4 files: three programs and the MSI): ${signingMs(name)} ms`)
  }
  console.log(`times (s): package-windows.sh runs: ${releaseSeconds.join(', ')}; whole test ${Math.round((Date.now() - started) / 1000)}`)
})
