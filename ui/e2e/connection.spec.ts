// Connecting this device to the company remote from the connection tab, against a real HTTPS
// remote with basic auth: the access is tried before the dialog closes, so a mistyped token
// never reads as "Everything connected", and a remote that does not answer is kept with a notice.
import { execFileSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import { mkdir, rm, writeFile } from 'node:fs/promises'
import path from 'node:path'
import type { Locator, Page } from '@playwright/test'
import { ok } from './documents'
import { dist, expect, invoke, snapshot, test } from './fixtures'
import { startHttpsRemote } from './httpsRemote'
import { pastTheEdge } from './layout'
import { startRelay } from './relay'

const here = path.dirname(new URL(import.meta.url).pathname)
const invokeTesting = process.env.TARVO_INVOKE_TESTING ?? path.resolve(here, '../../build/app/tools/tarvo-invoke-testing')

/** The dialog in English and German, light and dark, with nothing past its edge. */
async function photograph(page: Page, name: string, view: Locator): Promise<void> {
  for (const language of ['en', 'de'] as const) {
    await page.evaluate((code) => document.querySelector<HTMLButtonElement>(`.settings__language button[lang="${code}"]`)?.click(), language)
    for (const scheme of ['light', 'dark'] as const) {
      await page.emulateMedia({ colorScheme: scheme })
      await expect(view).toBeVisible()
      await snapshot(page, `e2e-connection-${name}-${language}-${scheme}`)
      expect(await pastTheEdge(view), `${name} ${language} ${scheme}: past the edge`).toEqual([])
    }
  }
  await page.emulateMedia({ colorScheme: 'light' })
  await page.evaluate(() => document.querySelector<HTMLButtonElement>('.settings__language button[lang="en"]')?.click())
}

test('a new device access is tried before its dialog closes: refused, unreachable and accepted', async ({ page }, info) => {
  test.setTimeout(180_000)
  const root = info.outputPath('connection')
  await rm(root, { recursive: true, force: true })
  await mkdir(path.join(root, 'Documents'), { recursive: true })
  await mkdir(path.join(root, 'config'))
  const remote = await startHttpsRemote(path.join(root, 'server'))
  await writeFile(path.join(root, 'settings.json'), JSON.stringify({ ca_file: remote.ca }))
  const relay = await startRelay({
    dist,
    invoke: existsSync(invokeTesting) ? invokeTesting : invoke,
    configDir: path.join(root, 'config'),
    documentsDir: path.join(root, 'Documents'),
    invokeArgs: ['--test-settings', path.join(root, 'settings.json')],
  })
  try {
    const repo = path.join(root, 'Documents', 'Northwind QMS')
    await ok(relay, 'create_repository', { path: repo, companyName: 'Northwind Gauges Ltd', yourName: 'Ana Lima' })
    await ok(relay, 'open_repository', { path: repo })
    await page.goto(relay.url)
    await page.locator('.identity-chip').click()
    await page.locator('.settings__tab', { hasText: 'Connection' }).click()
    const connection = page.locator('.settings [data-tab=connection]')
    const summary = connection.locator('[data-state=summary]')
    const device = page.locator('[data-dialog=device]')

    async function send(url: string, token: string): Promise<void> {
      await device.locator('#device-url').fill(url)
      await device.locator('#device-user').fill(remote.user)
      await device.locator('#device-token').fill(token)
      await device.getByRole('button', { name: 'Save' }).click()
    }

    // A remote nobody answers at: the connection is kept, with a notice, and never "all good".
    await connection.getByRole('button', { name: 'Set up the git connection' }).click()
    await send('https://127.0.0.1:9/company.git', remote.token)
    await expect(device).toHaveCount(0)
    await expect(connection.locator('[data-state=saved-unreachable]')).toHaveText(
      "The connection is saved, but the remote can't be reached right now. tarvo syncs as soon as it answers.",
    )
    await expect(summary).toHaveText('Needs your attention')
    await photograph(page, 'unreachable', connection)

    // A mistyped token: the dialog stays with the refusal and an empty token field to retype.
    const advanced = connection.locator('[data-action=advanced]')
    if ((await advanced.getAttribute('aria-expanded')) !== 'true') await advanced.click()
    await connection.locator('[data-row=device]').getByRole('button', { name: 'Change' }).click()
    await expect(device).toBeVisible()
    await send(remote.url, 'tok-mistyped')
    await expect(device.getByRole('alert')).toHaveText(
      'Sync couldn\'t authenticate — check your username and that the access token is valid with repository read/write access.',
    )
    const token = device.locator('#device-token')
    await expect(token).toHaveValue('')
    await expect(token).toBeEnabled()
    await expect(token).toBeFocused()
    await expect(summary).toHaveText('Needs your attention')
    await photograph(page, 'refused', device)
    // Nothing reached the remote with the refused token, and it was never stored: the access
    // stored before stays, address and all; closing the dialog keeps it so.
    expect(remote.git('for-each-ref', '--format=%(refname)', 'refs/heads')).toBe('')
    expect(await ok(relay, 'remote_status', { repoPath: repo })).toEqual({
      url: 'https://127.0.0.1:9/company.git', credential_set: true, username: remote.user,
    })

    // The right token: the first sync goes through, the dialog closes and all is well.
    await token.fill(remote.token)
    await device.getByRole('button', { name: 'Save' }).click()
    await expect(device).toHaveCount(0)
    await expect(summary).toHaveText('Everything connected')
    await expect(connection.locator('[data-state=sync-failed]')).toHaveCount(0)
    await expect(connection.locator('[data-state=saved-unreachable]')).toHaveCount(0)
    expect(remote.git('rev-parse', 'refs/heads/main')).toBe(execFileSync('git', ['-C', repo, 'rev-parse', 'main'], { encoding: 'utf8' }).trim())
    await photograph(page, 'connected', connection)
    // The time of that sync follows the language chosen after it.
    await expect(connection.locator('.connection__sync')).toHaveText(/^last synchronised\s*\d{1,2}:\d{2}\s?[AP]M$/)
    await page.locator('.settings__language button[lang="de"]').click()
    await expect(connection.locator('.connection__sync')).toHaveText(/^zuletzt synchronisiert\s*\d{2}:\d{2}$/)
  } finally {
    await relay.close()
    remote.close()
  }
})
