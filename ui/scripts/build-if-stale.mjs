// Builds ui/dist unless it is newer than every input of the build.
import { existsSync, readdirSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { execSync } from 'node:child_process'

const root = new URL('..', import.meta.url).pathname
const inputs = ['src', 'public', 'index.html', 'splashscreen.html', 'vite.config.js', 'package-lock.json']

function newest(path) {
  if (!existsSync(path)) return 0
  const stat = statSync(path)
  if (!stat.isDirectory()) return stat.mtimeMs
  return readdirSync(path).reduce((latest, name) => Math.max(latest, newest(join(path, name))), stat.mtimeMs)
}

const built = join(root, 'dist', 'index.html')
const builtAt = existsSync(built) ? statSync(built).mtimeMs : 0
const changedAt = Math.max(...inputs.map((input) => newest(join(root, input))))
if (changedAt > builtAt) {
  execSync('npm run build', { cwd: root, stdio: 'inherit' })
} else {
  console.log('dist is up to date')
}
