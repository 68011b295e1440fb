import { createServer } from 'node:net'
import { defineConfig } from '@playwright/test'

// The runner loads this file again in every worker; the port chosen by the
// first load travels to the workers through the environment.
async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.unref()
    server.on('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

if (!process.env.K7R_PREVIEW_PORT) process.env.K7R_PREVIEW_PORT = String(await freePort())
const port = Number(process.env.K7R_PREVIEW_PORT)

export default defineConfig({
  testDir: 'tests/browser',
  outputDir: 'test-results/playwright',
  workers: 1,
  fullyParallel: false,
  reporter: [['list']],
  timeout: 30_000,
  use: {
    baseURL: `http://127.0.0.1:${port}`,
    viewport: { width: 800, height: 500 },
    launchOptions: {
      executablePath: process.env.K7R_CHROMIUM ?? '/usr/bin/chromium',
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
      ],
    },
  },
  webServer: {
    // --bypass-lock: a developer's own preview of the project may be running beside the checks.
    command: `npx vite preview --port ${port} --bypass-lock`,
    url: `http://127.0.0.1:${port}/index.html`,
    reuseExistingServer: false,
    timeout: 30_000,
  },
})
