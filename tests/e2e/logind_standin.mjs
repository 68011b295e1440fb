// The end-to-end side of logind_standin.py: a stand-in login manager on a system bus of its
// own, whose address the program is given, and the inhibitor locks it holds.
import { spawn } from 'node:child_process'
import { createInterface } from 'node:readline'
import { once } from 'node:events'

const SCRIPT = new URL('./logind_standin.py', import.meta.url).pathname

export async function startLogind() {
  const child = spawn('/usr/bin/python3', [SCRIPT], { stdio: ['pipe', 'pipe', 'inherit'] })
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]()
  const next = async (what) => {
    const timer = setTimeout(() => child.kill(), 15000)
    const { value, done } = await lines.next()
    clearTimeout(timer)
    if (done) throw new Error(`the stand-in login manager ended before ${what}`)
    return value
  }
  const address = await next('its address')
  return {
    address,
    // [what, who, why, mode] of every lock held now.
    async held() {
      child.stdin.write('list\n')
      return JSON.parse(await next('its list'))
    },
    async stop() {
      child.stdin.end()
      if (child.exitCode === null) await once(child, 'exit')
    },
  }
}
