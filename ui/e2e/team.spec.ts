// The team in the settings dialog against the real core, the stateful account service and the
// HTTPS company remote: an administrator sets up accounts and signs in with the code from the
// service's mailbox, invites a person, stores the shared team access, and opens the removal of
// a member; every view and dialog state is photographed in English and German at two sizes.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process'
import { existsSync } from 'node:fs'
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { createInterface } from 'node:readline'
import type { Locator, Page } from '@playwright/test'
import { ok } from './documents'
import { dist, expect, invoke, snapshot, test } from './fixtures'
import { startHttpsRemote } from './httpsRemote'
import { startRelay } from './relay'
import { pastTheEdge, wrappedTexts } from './layout'

const here = path.dirname(new URL(import.meta.url).pathname)
const invokeTesting = process.env.TARVO_INVOKE_TESTING ?? path.resolve(here, '../../build/app/tools/tarvo-invoke-testing')
const SERVICE = path.resolve(here, '../../scripts/account-service')
const GITLAB = path.resolve(here, '../../core/tests/fixtures/gitlab/fake_gitlab.py')
const SIZES = [
  { width: 1366, height: 850 },
  { width: 1024, height: 700 },
]

interface Service {
  url: string
  issuer: string
  dir: string
  code(email: string): Promise<string>
  control(action: string, body: object): Promise<Record<string, string>>
  close(): void
}

async function startService(dir: string, cert: { pem: string; key: string; ca: string }): Promise<Service> {
  await mkdir(dir, { recursive: true })
  const child: ChildProcess = spawn('python3', [SERVICE, '--dir', dir, '--cert', cert.pem, '--key', cert.key, '--ca', cert.ca, '--control'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  })
  const url = await new Promise<string>((resolve, reject) => {
    createInterface({ input: child.stdout! }).once('line', (line) => resolve(line.trim()))
    child.once('exit', () => reject(new Error('the account service did not start')))
  })
  const issuer = (await readFile(path.join(dir, 'issuer.pub'), 'utf8')).trim()
  return {
    url,
    issuer,
    dir,
    async code(email) {
      const lines = (await readFile(path.join(dir, 'mailbox.jsonl'), 'utf8')).trim().split('\n')
      const codes = lines.map((line) => JSON.parse(line)).filter((mail) => mail.to === email && mail.kind === 'code')
      return codes.at(-1).code
    },
    async control(action, body) {
      // The service's certificate is signed by the remote's test CA (shared, so the core trusts one).
      const out = execFileSync('curl', ['-sS', '--cacert', cert.ca, '-X', 'POST', '--data-binary', JSON.stringify(body), `${url}/_control/${action}`], {
        encoding: 'utf8',
      })
      return JSON.parse(out)
    },
    close: () => void child.kill('SIGKILL'),
  }
}

/** A fake GitLab on 127.0.0.1 that also hosts the company repository; answers its address. */
async function startGitlab(dir: string, cert: { pem: string; key: string }, project: string, users: Record<string, string>) {
  await mkdir(dir, { recursive: true })
  await writeFile(path.join(dir, 'config.json'), JSON.stringify({ client_id: 'tarvo-e2e', users }))
  const child = spawn('python3', [GITLAB, '--dir', dir, '--cert', cert.pem, '--key', cert.key, '--project', project], {
    stdio: ['ignore', 'pipe', 'ignore'],
  })
  const url = await new Promise<string>((resolve, reject) => {
    // Its first line is the port.
    createInterface({ input: child.stdout! }).once('line', (line) => resolve(`https://127.0.0.1:${line.trim()}`))
    child.once('exit', () => reject(new Error('the fake GitLab did not start')))
  })
  return { url, close: () => void child.kill('SIGKILL') }
}

/** Sets accounts up in the people tab and signs in with the code from the service's mailbox. */
async function bindAndSignIn(page: Page, service: Service, email: string, shoot: boolean): Promise<Locator> {
  await page.locator('.identity-chip').click()
  const people = page.locator('.settings [data-tab=people]')
  await expect(people.getByRole('heading', { name: 'People & trust list' })).toBeVisible()
  const account = people.locator('[data-section=account]')
  await expect(account).toContainText('Setting up accounts creates your company')
  if (shoot) await photograph(page, 'people-unbound', people)
  await account.locator('#account-email').fill(email)
  await account.getByRole('button', { name: 'Set up accounts' }).click()
  await expect(account).toContainText(`A sign-in code was emailed to ${email}.`)
  if (shoot) await photograph(page, 'account-code', account)
  await account.locator('#account-code').fill(await service.code(email))
  await account.getByRole('button', { name: 'Sign in', exact: true }).click()
  await expect(account.getByRole('button', { name: 'Sign out' })).toBeVisible()
  return people
}

/** The current view, in English and German (or the languages given), at both window sizes. */
async function photograph(page: Page, name: string, view: Locator, languages: readonly string[] = ['en', 'de']): Promise<void> {
  for (const language of languages) {
    // The settings dialog's language picker, also while a dialog covers it.
    await page.evaluate((code) => document.querySelector<HTMLButtonElement>(`.settings__language button[lang="${code}"]`)?.click(), language)
    for (const size of SIZES) {
      await page.setViewportSize(size)
      await expect(view).toBeVisible()
      await view.scrollIntoViewIfNeeded()
      await snapshot(page, `e2e-team-${name}-${language}-${size.width}`)
      // Nothing runs past the view, and a key's fingerprint keeps to one line.
      const where = `${name} ${language} ${size.width}`
      expect(await pastTheEdge(view), `${where}: past the edge`).toEqual([])
      expect(await wrappedTexts(page, '.team-fingerprint'), `${where}: fingerprint wrapped`).toEqual([])
    }
  }
  await page.evaluate(() => document.querySelector<HTMLButtonElement>('.settings__language button[lang="en"]')?.click())
  await page.setViewportSize(SIZES[0])
}

test('an administrator binds the company, invites and stores the team access', async ({ page }, info) => {
  test.setTimeout(300_000)
  const root = info.outputPath('team')
  await rm(root, { recursive: true, force: true })
  await mkdir(path.join(root, 'Documents'), { recursive: true })
  await mkdir(path.join(root, 'config'))
  const remote = await startHttpsRemote(path.join(root, 'server'))
  const serverDir = path.join(root, 'server')
  const service = await startService(path.join(root, 'accounts'), {
    pem: path.join(serverDir, 'server.pem'),
    key: path.join(serverDir, 'server.key'),
    ca: remote.ca,
  })
  await writeFile(
    path.join(root, 'settings.json'),
    JSON.stringify({ ca_file: remote.ca, account_service: service.url, trusted_issuer_keys: [service.issuer] }),
  )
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
    await ok(relay, 'connect_remote', { repoPath: repo, url: remote.url, username: remote.user, token: remote.token })
    await ok(relay, 'open_repository', { path: repo })
    await page.setViewportSize(SIZES[0])
    await page.goto(relay.url)

    // The people tab, not signed in: the set-up of accounts, then the sign-in by code.
    const people = await bindAndSignIn(page, service, 'ana@northwind.example', true)
    const settings = page.locator('.settings')
    const account = people.locator('[data-section=account]')
    await expect(account).toContainText('Northwind Gauges Ltd')
    await expect(account.getByRole('button', { name: 'Sign out' })).toBeVisible()
    await photograph(page, 'people-signed-in', people)

    // Signed out, "Invite someone…" asks for the sign-in first; signing in again by an e-mailed
    // code takes that hint away at once.
    await account.getByRole('button', { name: 'Sign out' }).click()
    await expect(account.locator('#account-email')).toBeVisible()
    await people.getByRole('button', { name: 'Invite someone…' }).click()
    const hint = people.locator('.people__accounts-first')
    await expect(hint).toHaveText('Sign in to your tarvo account to invite people and manage members.')
    // Said once: the hint under the lists gives way to the one beside the button.
    await expect(people.getByText('Sign in to your tarvo account to invite people and manage members.')).toHaveCount(1)
    await photograph(page, 'people-signed-out', people)
    await account.locator('#account-email').fill('ana@northwind.example')
    await account.getByRole('button', { name: 'Email me a sign-in code' }).click()
    await expect(account.locator('#account-code')).toBeVisible()
    await account.locator('#account-code').fill(await service.code('ana@northwind.example'))
    await account.getByRole('button', { name: 'Sign in', exact: true }).click()
    await expect(account.getByRole('button', { name: 'Sign out' })).toBeVisible()
    await expect(hint).toHaveCount(0)
    await expect(people.locator('.people__signed-out')).toHaveCount(0)

    // Inviting: the steps end asking for the shared team access, which is not stored yet.
    await people.getByRole('button', { name: 'Invite someone…' }).click()
    const dialog = page.locator('[data-dialog=add-person]')
    await expect(dialog.locator('#invite-name')).toBeFocused()
    await dialog.locator('#invite-name').fill('Ben Ortiz')
    await dialog.locator('#invite-email').fill('ben@northwind.example')
    await dialog.locator('#invite-role').selectOption('reviewer')
    await photograph(page, 'invite-form', dialog)
    await dialog.getByRole('button', { name: 'Send invitation' }).click()
    await expect(dialog).toContainText('Ben Ortiz is invited')
    await expect(dialog.locator('[data-step=credential]')).toHaveAttribute('data-state', 'blocked')
    await photograph(page, 'invite-steps', dialog)

    // "Store access" leads to the team dialog of the connection tab.
    await dialog.getByRole('button', { name: 'Store access' }).click()
    const team = page.locator('[data-dialog=team]')
    await expect(team.locator('#team-token')).toBeFocused()
    await expect(team.locator('#team-url')).toHaveValue(remote.url)
    await photograph(page, 'team-dialog', team)
    await team.locator('#team-token').fill(remote.token)
    await team.getByRole('button', { name: 'Store' }).click()
    await expect(team).toHaveCount(0)
    const connection = settings.locator('[data-tab=connection]')
    await expect(connection.locator('[data-fact=shared]')).toContainText('stored by hand')
    await photograph(page, 'connection', connection)

    // The Advanced section and the confirmation before removing the team access.
    await connection.getByRole('button', { name: 'Remove' }).click()
    await expect(connection.locator('.advanced__confirm')).toContainText('Your team can no longer synchronise')
    await expect(connection.locator('[data-confirm-cancel]')).toBeFocused()
    await photograph(page, 'connection-confirm', connection)
    await connection.locator('[data-confirm-cancel]').click()
    await expect(connection.locator('.advanced__confirm')).toHaveCount(0)

    // The device dialog names the stored token without showing it.
    await connection.getByRole('button', { name: 'Change' }).click()
    const device = page.locator('[data-dialog=device]')
    await expect(device.locator('#device-url')).toBeFocused()
    await expect(device.locator('#device-token')).toHaveValue('')
    await photograph(page, 'device-dialog', device)
    await page.keyboard.press('Escape')
    await expect(device).toHaveCount(0)
    await expect(settings).toBeVisible()

    // The invitation is pending; a member who has not joined is removed from the company.
    const status = await ok<{ binding: { company_id: string } }>(relay, 'accounts_status', { repoPath: repo })
    await service.control('account', { email: 'cleo@northwind.example', name: 'Cleo Park', role: 'author', companyId: status.binding.company_id })
    await page.locator('.settings__close').click()
    await page.locator('.identity-chip').click()
    const memberRow = people.locator('[data-row=member]', { hasText: 'Cleo Park' })
    await expect(memberRow).toContainText("hasn't joined this QMS yet")
    await expect(people.locator('[data-row=invite]', { hasText: 'Ben Ortiz' })).toContainText('invited — expires')
    await memberRow.getByRole('button', { name: 'Remove access…' }).click()
    const offboard = people.locator('.people__offboard')
    await expect(offboard).toContainText("Remove Cleo Park's access")
    await offboard.getByText('For cause').click()
    // The form in every language: its choices, the date and the rows above keep their width.
    await photograph(page, 'offboard-form', offboard, ['en', 'de', 'fr', 'it', 'es'])
    // The safe choice closes the form; sending the removal itself is the join flow's test.
    await offboard.getByRole('button', { name: 'Cancel' }).click()
    await expect(offboard).toHaveCount(0)
    await expect(memberRow).toBeVisible()
  } finally {
    await relay.close()
    service.close()
    remote.close()
  }
})

test('the first-start screen opens the join dialog, which keeps the focus and closes by Escape', async ({ page, workplace }) => {
  for (const language of ['en', 'de'] as const) {
    await ok(workplace.relay, 'set_app_locale', { locale: language })
    for (const size of SIZES) {
      await page.setViewportSize(size)
      await page.goto(workplace.relay.url)
      const card = page.locator('.card').nth(1)
      await card.click()
      const dialog = page.locator('[data-dialog=join]')
      await expect(dialog.locator('#join-email')).toBeFocused()
      const send = dialog.locator('button[type=submit]')
      await expect(send).toBeDisabled()
      await dialog.locator('#join-email').fill('kim@example.test')
      await expect(send).toBeEnabled()
      await snapshot(page, `e2e-team-join-email-${language}-${size.width}`)
      // Tab stays inside: from the last button back to the field.
      await page.keyboard.press('Tab')
      await page.keyboard.press('Tab')
      await page.keyboard.press('Tab')
      await expect(dialog.locator('#join-email')).toBeFocused()
      await page.keyboard.press('Escape')
      await expect(dialog).toHaveCount(0)
    }
  }
})

test('an administrator connects GitLab, protects the released history and creates the team access', async ({ page }, info) => {
  test.setTimeout(300_000)
  const root = info.outputPath('gitlab')
  await rm(root, { recursive: true, force: true })
  await mkdir(path.join(root, 'Documents'), { recursive: true })
  await mkdir(path.join(root, 'config'))
  // The HTTPS remote is started only for its test CA and server certificate.
  const certs = await startHttpsRemote(path.join(root, 'server'))
  certs.close()
  const serverDir = path.join(root, 'server')
  const cert = { pem: path.join(serverDir, 'server.pem'), key: path.join(serverDir, 'server.key'), ca: certs.ca }
  const pat = 'glpat-e2e-admin'
  const gitlab = await startGitlab(path.join(root, 'gitlab'), cert, 'works/qms', { [pat]: 'ana.admin' })
  const service = await startService(path.join(root, 'accounts'), cert)
  await writeFile(
    path.join(root, 'settings.json'),
    JSON.stringify({ ca_file: cert.ca, account_service: service.url, trusted_issuer_keys: [service.issuer] }),
  )
  const relay = await startRelay({
    dist,
    invoke: existsSync(invokeTesting) ? invokeTesting : invoke,
    configDir: path.join(root, 'config'),
    documentsDir: path.join(root, 'Documents'),
    invokeArgs: ['--test-settings', path.join(root, 'settings.json')],
  })
  try {
    const repo = path.join(root, 'Documents', 'Works QMS')
    await ok(relay, 'create_repository', { path: repo, companyName: 'Example Works Ltd', yourName: 'Ana Lima' })
    await ok(relay, 'connect_remote', { repoPath: repo, url: `${gitlab.url}/works/qms.git`, username: 'ana.admin', token: pat })
    await ok(relay, 'open_repository', { path: repo })
    await page.setViewportSize(SIZES[0])
    await page.goto(relay.url)
    await bindAndSignIn(page, service, 'ana@works.example', false)

    await page.locator('.settings__tab', { hasText: 'Connection' }).click()
    const connection = page.locator('.settings [data-tab=connection]')
    await connection.locator('[data-action=advanced]').click()
    await connection.locator('[data-row=gitlab]').getByRole('button', { name: 'Connect' }).click()
    const dialog = page.locator('[data-dialog=gitlab]')
    await expect(dialog).toContainText('Self-managed GitLab')
    await dialog.getByRole('button', { name: 'Self-managed GitLab? Connect with a token' }).click()
    await expect(dialog.locator('#gitlab-pat')).toBeFocused()
    // A token GitLab does not take (401) is a refusal with GitLab's words, the token named first.
    await dialog.locator('#gitlab-pat').fill('glpat-e2e-mistyped')
    await dialog.getByRole('button', { name: 'Connect', exact: true }).click()
    await expect(dialog.locator('[role=alert]')).toContainText('the access token was not copied whole')
    await expect(dialog.locator('[role=alert]')).toContainText('(401 Unauthorized)')
    await photograph(page, 'gitlab-dialog-refused', dialog)
    await dialog.locator('#gitlab-pat').fill(pat)
    await photograph(page, 'gitlab-dialog', dialog)
    await dialog.getByRole('button', { name: 'Connect', exact: true }).click()
    await expect(dialog).toHaveCount(0)
    await expect(connection.locator('[data-fact=gitlab]')).toContainText('as ana.admin')

    // Not protected yet: the repair box protects the released history at the provider.
    const repair = connection.locator('[data-attention=history]')
    await expect(repair).toBeVisible()
    await photograph(page, 'connection-history', connection)
    await repair.getByRole('button', { name: 'Protect now' }).click()
    await expect(repair).toHaveCount(0)
    await expect(connection.locator('[data-fact=protection]')).toContainText('protected')
    await expect(connection.locator('[data-state=summary]')).toHaveText('Everything connected')

    // GitLab's rate limit says how long to wait; nothing is made meanwhile.
    await writeFile(path.join(root, 'gitlab', 'config.json'), JSON.stringify({
      client_id: 'tarvo-e2e', users: { [pat]: 'ana.admin' },
      failures: [{ method: 'GET', path: '/api/v4/projects/works%2Fqms/access_tokens', status: 429,
        body: '{"message":"Retry later"}', headers: { 'Retry-After': '30' }, times: 1 }],
    }))
    await connection.locator('[data-row=team]').getByRole('button', { name: 'Create' }).click()
    await expect(connection.locator('[role=alert]')).toContainText('please wait 30 seconds')
    await photograph(page, 'connection-rate-limited', connection)
    expect(JSON.parse(await readFile(path.join(root, 'gitlab', 'state.json'), 'utf8')).project_tokens).toHaveLength(0)

    // The team access is made by the GitLab connection and renewed by it.
    await connection.locator('[data-row=team]').getByRole('button', { name: 'Create' }).click()
    await expect(connection.locator('[data-fact=shared]')).toContainText('tarvo renews it automatically.')
    await photograph(page, 'connection-gitlab', connection)
    const state = JSON.parse(await readFile(path.join(root, 'gitlab', 'state.json'), 'utf8'))
    expect(state.protected['works/qms']).toBeTruthy()
    expect(state.project_tokens).toHaveLength(1)

    // Disconnecting GitLab asks first and says what stops working.
    await connection.locator('[data-row=gitlab]').getByRole('button', { name: 'Disconnect' }).click()
    await expect(connection.locator('.advanced__confirm')).toContainText('no longer renew the team token')
    await expect(connection.locator('[data-confirm-cancel]')).toBeFocused()
    await page.keyboard.press('Enter')
    await expect(connection.locator('.advanced__confirm')).toHaveCount(0)
    await expect(connection.locator('[data-fact=gitlab]')).toBeVisible()
  } finally {
    await relay.close()
    service.close()
    gitlab.close()
  }
})
