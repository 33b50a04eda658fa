// Each test gets its own relay with its own tarvo-invoke, settings folder and Documents
// folder, removed afterwards.
import { test as base, expect, type Page } from '@playwright/test'
import { mkdir, mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { startRelay, type Relay } from './relay'

const here = path.dirname(new URL(import.meta.url).pathname)
export const dist = process.env.TARVO_UI_DIST ?? path.resolve(here, '../dist')
export const invoke = process.env.TARVO_INVOKE ?? path.resolve(here, '../../build/app/tools/tarvo-invoke')
export const artifacts = process.env.TARVO_ARTIFACT_DIR ?? path.resolve(here, '../../build/artifacts')

export interface Workplace {
  relay: Relay
  root: string
  documents: string
}

export const test = base.extend<{ workplace: Workplace }>({
  workplace: async ({}, use) => {
    const root = await mkdtemp(path.join(tmpdir(), 'tarvo-e2e-'))
    const documents = path.join(root, 'Documents')
    await mkdir(documents)
    await mkdir(path.join(root, 'config'))
    const relay = await startRelay({ dist, invoke, configDir: path.join(root, 'config'), documentsDir: documents })
    await use({ relay, root, documents })
    await relay.close()
    await rm(root, { recursive: true, force: true })
  },
})

/** A screenshot of the whole window into the test artifacts. */
export async function snapshot(page: Page, name: string): Promise<void> {
  await mkdir(artifacts, { recursive: true })
  await page.screenshot({ path: path.join(artifacts, `${name}.png`) })
}

/** The people tab of the settings dialog in the given language, on a fresh page load. */
export async function openPeople(page: Page, relay: Relay, locale: 'en' | 'de'): Promise<void> {
  const answer = await relay.call('set_app_locale', { locale })
  if (answer.error !== undefined) throw new Error(`set_app_locale: ${String(answer.error)}`)
  await page.goto(relay.url)
  await expect(page.locator('html')).toHaveAttribute('lang', locale)
  await page.locator('.identity-chip').click()
  await expect(page.locator('.settings [data-tab=people]')).toBeVisible()
}

export { expect }
