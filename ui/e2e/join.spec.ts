// Joining on a second device and leaving it again, against the real core, the stateful account
// service and the HTTPS company remote: the administrator prepares the company through the
// core, the second device joins through the first-start screen with the code from the
// service's mailbox, the administrator removes the person's access, and the second device's
// window wipes its managed folder and returns to the first-start screen, naming what only that
// copy held (a third device, joined through the core, shows the same in German).
import { execFileSync, spawn } from 'node:child_process'
import { existsSync } from 'node:fs'
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { ok } from './documents'
import { dist, expect, invoke, snapshot, test } from './fixtures'
import { startHttpsRemote } from './httpsRemote'
import { startRelay } from './relay'

const here = path.dirname(new URL(import.meta.url).pathname)
const invokeTesting = process.env.TARVO_INVOKE_TESTING ?? path.resolve(here, '../../build/app/tools/tarvo-invoke-testing')
const SERVICE = path.resolve(here, '../../scripts/account-service')

async function lastCode(dir: string, email: string): Promise<string> {
  const lines = (await readFile(path.join(dir, 'mailbox.jsonl'), 'utf8')).trim().split('\n').map((line) => JSON.parse(line))
  return lines.filter((mail) => mail.to === email && mail.kind === 'code').at(-1).code
}

// What only this copy holds: a changed file that was never saved, and a release tag on a commit
// the company never received.
function leaveLocalWork(folder: string): void {
  const git = (...args: string[]) => execFileSync('git', ['-C', folder, ...args], { encoding: 'utf8' }).trim()
  execFileSync('sh', ['-c', 'echo "call the supplier" > notes.txt'], { cwd: folder })
  const commit = git('-c', 'user.name=Test', '-c', 'user.email=test@example.test', 'commit-tree', 'HEAD^{tree}', '-p', 'HEAD', '-m', 'Local release')
  git('tag', 'release/POL-009/1.0', commit)
}

test('a second device joins with an invitation, and is wiped when its access is removed', async ({ page }, info) => {
  test.setTimeout(300_000)
  const root = info.outputPath('join')
  await rm(root, { recursive: true, force: true })
  const remote = await startHttpsRemote(path.join(root, 'server'))
  const serverDir = path.join(root, 'server')
  const accounts = path.join(root, 'accounts')
  await mkdir(accounts, { recursive: true })
  const service = spawn('python3', [SERVICE, '--dir', accounts, '--cert', path.join(serverDir, 'server.pem'), '--key', path.join(serverDir, 'server.key'), '--ca', remote.ca], {
    stdio: ['ignore', 'pipe', 'ignore'],
  })
  const serviceUrl = await new Promise<string>((resolve, reject) => {
    createInterface({ input: service.stdout! }).once('line', (line) => resolve(line.trim()))
    service.once('exit', () => reject(new Error('the account service did not start')))
  })
  const issuer = (await readFile(path.join(accounts, 'issuer.pub'), 'utf8')).trim()
  const program = existsSync(invokeTesting) ? invokeTesting : invoke

  // Each device has its own settings, documents and application folders; the companies folder
  // a join fills lies in the device's own data folder.
  async function device(name: string) {
    const home = path.join(root, name)
    await mkdir(path.join(home, 'Documents'), { recursive: true })
    await mkdir(path.join(home, 'config'), { recursive: true })
    await mkdir(path.join(home, 'xdg'), { recursive: true })
    const settings = path.join(home, 'settings.json')
    await writeFile(settings, JSON.stringify({ ca_file: remote.ca, account_service: serviceUrl, trusted_issuer_keys: [issuer], data_home: path.join(home, 'data') }))
    const saved = process.env.XDG_CONFIG_HOME
    process.env.XDG_CONFIG_HOME = path.join(home, 'xdg')
    try {
      return await startRelay({ dist, invoke: program, configDir: path.join(home, 'config'), documentsDir: path.join(home, 'Documents'), invokeArgs: ['--test-settings', settings] })
    } finally {
      if (saved === undefined) delete process.env.XDG_CONFIG_HOME
      else process.env.XDG_CONFIG_HOME = saved
    }
  }
  const admin = await device('admin')
  const second = await device('second')
  const third = await device('third')
  try {
    const repo = path.join(root, 'admin', 'Documents', 'Northwind QMS')
    await ok(admin, 'create_repository', { path: repo, companyName: 'Northwind Gauges Ltd', yourName: 'Ana Lima' })
    await ok(admin, 'connect_remote', { repoPath: repo, url: remote.url, username: remote.user, token: remote.token })
    await ok(admin, 'enable_accounts', { repoPath: repo, email: 'ana@northwind.example', locale: 'en' })
    await ok(admin, 'verify_login_code', { repoPath: repo, email: 'ana@northwind.example', code: await lastCode(accounts, 'ana@northwind.example') })
    await ok(admin, 'store_shared_credential', { repoPath: repo, url: remote.url, username: remote.user, secret: remote.token })
    await ok(admin, 'invite_member', { repoPath: repo, name: 'Ben Ortiz', email: 'ben@northwind.example', role: 'author', locale: 'en' })
    await ok(admin, 'invite_member', { repoPath: repo, name: 'Cleo Park', email: 'cleo@northwind.example', role: 'author', locale: 'en' })
    await ok(admin, 'sync_now', { repoPath: repo })

    await page.goto(second.url)
    await page.locator('.card').nth(1).click()
    const dialog = page.locator('[data-dialog=join]')
    await dialog.locator('#join-email').fill('ben@northwind.example')
    await dialog.getByRole('button', { name: 'Send code' }).click()
    await expect(dialog).toContainText('A sign-in code was sent to ben@northwind.example.')
    await dialog.locator('#join-code').fill(await lastCode(accounts, 'ben@northwind.example'))
    await snapshot(page, 'e2e-join-code')
    await dialog.getByRole('button', { name: 'Join', exact: true }).click()
    await expect(dialog).toHaveCount(0, { timeout: 60_000 })
    await expect(page.locator('.connect')).toHaveCount(0)
    await expect(page.locator('.brand-company')).toContainText('Northwind Gauges Ltd')
    await snapshot(page, 'e2e-join-cockpit')
    const joined = await ok<string>(second, 'connected_repo')
    expect(existsSync(joined)).toBe(true)

    // Cleo joins on a third device through the core, which speaks German there.
    await ok(third, 'join_request_code', { email: 'cleo@northwind.example', locale: 'de' })
    await ok(third, 'join_verify_code', { email: 'cleo@northwind.example', code: await lastCode(accounts, 'cleo@northwind.example') })
    const cleoFolder = await ok<string>(third, 'join_company', { today: new Date().toISOString().slice(0, 10) })
    await ok(third, 'open_repository', { path: cleoFolder })
    await ok(third, 'set_app_locale', { locale: 'de' })
    leaveLocalWork(joined)
    leaveLocalWork(cleoFolder)

    const members = await ok<{ id: string; email: string }[]>(admin, 'list_members', { repoPath: repo })
    const today = new Date().toISOString().slice(0, 10)
    for (const [email, name] of [['ben@northwind.example', 'Ben Ortiz'], ['cleo@northwind.example', 'Cleo Park']]) {
      const member = members.find((m) => m.email === email)!
      await ok(admin, 'offboard_account', { repoPath: repo, accountId: member.id, email, name, effective: today, forCause: false })
    }

    // The next start of the second device learns of the deactivation and wipes the folder.
    await page.reload()
    await expect(page.locator('.offboarded-notice')).toContainText('Your access to the company QMS has ended.')
    await expect(page.locator('.onboarding')).toBeVisible()
    // The notice keeps to the width of a short message, padding included.
    expect((await page.locator('.offboarded-notice').boundingBox())!.width).toBeLessThanOrEqual(420)
    // It names what went with the copy, as the core listed it.
    const report = page.locator('.wipe-report')
    await expect(report).toContainText('These never reached the company and were removed with the local copy:')
    await expect(report.locator('[data-group=files]')).toContainText('Changed files that were never saved')
    await expect(report.locator('[data-group=files]')).toContainText('notes.txt')
    await expect(report.locator('[data-group=tags]')).toContainText('release/POL-009/1.0')
    expect((await report.boundingBox())!.width).toBeLessThanOrEqual(420)
    await snapshot(page, 'e2e-join-offboarded')
    expect(existsSync(joined)).toBe(false)

    const german = await page.context().newPage()
    await german.goto(third.url)
    await expect(german.locator('.offboarded-notice')).toContainText('Ihr Zugang zum QMS des Unternehmens ist beendet.')
    const bericht = german.locator('.wipe-report')
    await expect(bericht).toContainText('Folgendes hat das Unternehmen nie erreicht und wurde mit der lokalen Kopie entfernt:')
    await expect(bericht.locator('[data-group=files]')).toContainText('Geänderte, nie gespeicherte Dateien')
    await expect(bericht.locator('[data-group=tags]')).toContainText('Noch nicht geteilte Freigaben')
    await expect(bericht.locator('[data-group=tags]')).toContainText('release/POL-009/1.0')
    await snapshot(german, 'e2e-join-offboarded-de')
    expect(existsSync(cleoFolder)).toBe(false)
    await german.close()
  } finally {
    await admin.close()
    await second.close()
    await third.close()
    service.kill('SIGKILL')
    remote.close()
  }
})
