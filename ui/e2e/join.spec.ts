// Joining on a second device and leaving it again, against the real core, the stateful account
// service and the HTTPS company remote: the administrator prepares the company through the
// core, the second device joins through the first-start screen with the code from the
// service's mailbox, the administrator removes the person's access, and the second device's
// window wipes its managed folder and returns to the first-start screen, naming what only that
// copy held (a third device, joined through the core, shows the same in German).
import { execFileSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import path from 'node:path'
import { foundCompany, joinThroughCore, startAccountTeam } from './accountTeam'
import { ok } from './documents'
import { expect, snapshot, test } from './fixtures'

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
  const team = await startAccountTeam(info.outputPath('join'))
  const admin = await team.device('admin')
  const second = await team.device('second')
  const third = await team.device('third')
  try {
    const repo = path.join(info.outputPath('join'), 'admin', 'Documents', 'Northwind QMS')
    await foundCompany(team, admin, repo, 'Northwind Gauges Ltd', 'Ana Lima', 'ana@northwind.example')
    await ok(admin, 'invite_member', { repoPath: repo, name: 'Ben Ortiz', email: 'ben@northwind.example', role: 'author', locale: 'en' })
    await ok(admin, 'invite_member', { repoPath: repo, name: 'Cleo Park', email: 'cleo@northwind.example', role: 'author', locale: 'en' })
    await ok(admin, 'sync_now', { repoPath: repo })

    await page.goto(second.url)
    await page.locator('.card').nth(1).click()
    const dialog = page.locator('[data-dialog=join]')
    await dialog.locator('#join-email').fill('ben@northwind.example')
    await dialog.getByRole('button', { name: 'Send code' }).click()
    await expect(dialog).toContainText('A sign-in code was sent to ben@northwind.example.')
    await dialog.locator('#join-code').fill(await team.lastCode('ben@northwind.example'))
    await snapshot(page, 'e2e-join-code')
    await dialog.getByRole('button', { name: 'Join', exact: true }).click()
    await expect(dialog).toHaveCount(0, { timeout: 60_000 })
    await expect(page.locator('.connect')).toHaveCount(0)
    await expect(page.locator('.brand-company')).toContainText('Northwind Gauges Ltd')
    await snapshot(page, 'e2e-join-cockpit')
    const joined = await ok<string>(second, 'connected_repo')
    expect(existsSync(joined)).toBe(true)

    // Cleo joins on a third device through the core, which speaks German there.
    const cleoFolder = await joinThroughCore(team, third, 'cleo@northwind.example', 'de')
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
    await team.close()
  }
})
