import { defineConfig } from '@playwright/test'

// End to end against the built page and the real core, in Debian's Chromium (never a
// downloaded browser). The test command of the build passes the paths in the environment.
export default defineConfig({
  testDir: 'e2e',
  testMatch: '**/*.spec.ts',
  timeout: 120_000,
  // Generous waits: the suite runs beside the C++ tests on a loaded machine.
  expect: { timeout: 20_000 },
  workers: 2,
  reporter: [['list']],
  outputDir: process.env.TARVO_E2E_OUTPUT ?? '../build/e2e-results',
  use: {
    browserName: 'chromium',
    viewport: { width: 1280, height: 800 },
    locale: 'en-US',
    launchOptions: { executablePath: '/usr/bin/chromium' },
  },
})
