// Where a person stands on the trust list, in the windows of a team against the real core, the
// stateful account service and the HTTPS company remote: an invited approver sees his role wait
// until the administrator confirms it by name; his further computer joins and signs with that
// role; a join the trust list would refuse is refused in the join dialog with what to do (a
// name another person holds; a person whose access ended, who gets a re-admission code); and
// the administrator re-admits the returning person with that code from the people page, asked
// first and told afterwards, after which the same dialog joins. In English and German.
import path from 'node:path'
import type { Page } from '@playwright/test'
import { foundCompany, joinThroughCore, startAccountTeam, type AccountTeam } from './accountTeam'
import { ok, releaseDocument, today } from './documents'
import { expect, openPeople, snapshot, test } from './fixtures'
import type { Relay } from './relay'

const ANA = 'ana@northwind.example'
const BEN = 'ben@northwind.example'
const BEN_NAME = 'Ben Ortiz'
const COMPANY = 'Northwind Gauges Ltd'

/** The people page once the company's settings are read (a photograph of the settled page). */
async function openSettledPeople(page: Page, relay: Relay, locale: 'en' | 'de'): Promise<void> {
  await openPeople(page, relay, locale)
  await expect(page.locator('.brand-company')).toContainText(COMPANY)
  await expect(page.locator('.settings')).toContainText(COMPANY)
}

const texts = {
  en: {
    waitingChip: 'Approver — awaiting confirmation',
    waitingMine: 'Your invitation gives you the role Approver. It counts once an administrator confirms it; until then you can read.',
    waiting: 'Invited as Approver — counts as reader until an administrator confirms it.',
    confirm: 'Confirm as Approver',
    approver: 'Approver',
    nameHeld: 'Someone else in this company already goes by this name. Ask your administrator to invite you under another name.',
    readmission: 'Your earlier access to this company ended. An administrator must re-admit you from the people page before this device can join.',
    ask: `Re-admit ${BEN_NAME} as Approver with the key of the device that received this code? This signs a change to the trust list as yours.`,
    done: `${BEN_NAME} is back on the trust list as Approver, with the key`,
    retry: 'Try again',
  },
  de: {
    waitingChip: 'Genehmiger — Bestätigung ausstehend',
    waitingMine: 'Ihre Einladung sieht die Rolle Genehmiger vor. Sie gilt, sobald ein Admin sie bestätigt; bis dahin können Sie lesen.',
    waiting: 'Eingeladen als Genehmiger — gilt als Leser, bis ein Admin die Rolle bestätigt.',
    confirm: 'Als Genehmiger bestätigen',
    approver: 'Genehmiger',
    nameHeld: 'In diesem Unternehmen trägt bereits jemand anderes diesen Namen. Bitten Sie Ihren Admin, Sie unter einem anderen Namen einzuladen.',
    readmission: 'Ihr früherer Zugang zu diesem Unternehmen ist beendet. Ein Admin muss Sie auf der Personenseite wieder aufnehmen, bevor dieses Gerät beitreten kann.',
    ask: `${BEN_NAME} als Genehmiger mit dem Schlüssel des Geräts wieder aufnehmen, das diesen Code erhalten hat? Damit signieren Sie eine Änderung der Vertrauensliste als Ihre eigene.`,
    done: `${BEN_NAME} steht wieder als Genehmiger auf der Vertrauensliste, mit dem Schlüssel`,
    retry: 'Erneut versuchen',
  },
}

/** The join dialog of the first-start screen, up to the join's answer. */
async function joinInWindow(page: Page, team: AccountTeam, device: Relay, email: string, locale: 'en' | 'de') {
  await ok(device, 'set_app_locale', { locale })
  await page.goto(device.url)
  await expect(page.locator('html')).toHaveAttribute('lang', locale)
  await page.locator('.card').nth(1).click()
  const dialog = page.locator('[data-dialog=join]')
  await dialog.locator('#join-email').fill(email)
  await dialog.locator('button[type=submit]').click()
  await expect(dialog.locator('#join-code')).toBeVisible()
  await dialog.locator('#join-code').fill(await team.lastCode(email))
  await dialog.locator('button[type=submit]').click()
  return dialog
}

/** The settings dialog's language, switched in place (what the page shows stays). */
async function showIn(page: Page, locale: 'en' | 'de'): Promise<void> {
  await page.locator(`.settings__language button[lang="${locale}"]`).click()
  await expect(page.locator('html')).toHaveAttribute('lang', locale)
}

test('a role waits until confirmed, a further device signs, and a returning person is re-admitted', async ({ page }, info) => {
  test.setTimeout(420_000)
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'])
  const root = info.outputPath('rejoin')
  const team = await startAccountTeam(root)
  const admin = await team.device('admin')
  const laptop = await team.device('laptop')
  const desk = await team.device('desk')
  const namesake = await team.device('namesake')
  const returning = await team.device('returning')
  try {
    const repo = path.join(root, 'admin', 'Documents', 'Northwind QMS')
    await foundCompany(team, admin, repo, COMPANY, 'Ana Lima', ANA)
    await ok(admin, 'open_repository', { path: repo })
    const policy = await releaseDocument(admin, repo, 'POL', 'Quality policy', '# Quality policy\n\nEvery delivery is inspected.\n')
    await ok(admin, 'invite_member', { repoPath: repo, name: BEN_NAME, email: BEN, role: 'approver', locale: 'en' })
    await ok(admin, 'sync_now', { repoPath: repo })

    // Ben joins; his role waits for the administrator's device, and his window says so.
    await joinThroughCore(team, laptop, BEN)
    for (const locale of ['en', 'de'] as const) {
      await openSettledPeople(page, laptop, locale)
      await expect(page.locator('.identity-chip [data-role=waiting]')).toHaveText(texts[locale].waitingChip)
      await expect(page.locator('.settings [data-row=waiting]')).toHaveText(texts[locale].waitingMine)
      await snapshot(page, `e2e-rejoin-waiting-mine-${locale}`)
    }

    // The administrator is signed out of her account, so her syncs confirm nobody on their own:
    // her people page shows Ben waiting, and she confirms him by name.
    await ok(admin, 'account_sign_out', { repoPath: repo })
    await ok(admin, 'sync_now', { repoPath: repo })
    for (const locale of ['en', 'de'] as const) {
      await openSettledPeople(page, admin, locale)
      const ben = page.locator('.settings [data-row=signer]', { hasText: BEN_NAME })
      await expect(ben.locator('[data-row=waiting]')).toHaveText(texts[locale].waiting)
      await expect(ben.locator('[data-action=confirm-role]')).toHaveText(texts[locale].confirm)
      await snapshot(page, `e2e-rejoin-waiting-admin-${locale}`)
    }
    const ben = page.locator('.settings [data-row=signer]', { hasText: BEN_NAME })
    await ben.locator('[data-action=confirm-role]').click()
    await expect(ben.locator('[data-row=waiting]')).toHaveCount(0)
    await expect(ben.locator('select')).toHaveValue('approver')
    await ok(admin, 'request_login_code', { repoPath: repo, email: ANA, locale: 'en' })
    await ok(admin, 'verify_login_code', { repoPath: repo, email: ANA, code: await team.lastCode(ANA) })
    await ok(admin, 'sync_now', { repoPath: repo })
    await ok(laptop, 'sync_now', { repoPath: await ok<string>(laptop, 'connected_repo') })
    await openPeople(page, laptop, 'en')
    await expect(page.locator('.identity-chip .chip-role')).toHaveText('Approver')

    // His further computer joins in the window under his entry's name and role, and signs.
    const dialog = await joinInWindow(page, team, desk, BEN, 'en')
    await expect(dialog).toHaveCount(0, { timeout: 60_000 })
    await expect(page.locator('.identity-chip .chip-name')).toHaveText(BEN_NAME)
    await expect(page.locator('.identity-chip .chip-role')).toHaveText('Approver')
    await snapshot(page, 'e2e-rejoin-further-device-en')
    const deskRepo = await ok<string>(desk, 'connected_repo')
    await ok(desk, 'add_comment', { repoPath: deskRepo, docId: policy.doc_id, kind: 'comment', text: 'Checked on the desk computer.', created: today })
    await ok(desk, 'sync_now', { repoPath: deskRepo })
    await ok(admin, 'sync_now', { repoPath: repo })
    const comments = await ok<{ text: string; author_verified: boolean }[]>(admin, 'list_comments', { repoPath: repo })
    expect(comments.find((c) => c.text === 'Checked on the desk computer.')?.author_verified).toBe(true)
    await openSettledPeople(page, desk, 'de')
    await expect(page.locator('.identity-chip .chip-role')).toHaveText('Genehmiger')
    await snapshot(page, 'e2e-rejoin-further-device-de')

    // A second person invited under Ben's name: the join is refused, with what to do.
    await ok(admin, 'invite_member', { repoPath: repo, name: BEN_NAME, email: 'cleo@northwind.example', role: 'author', locale: 'en' })
    const before = team.remote.git('rev-parse', 'main')
    for (const locale of ['en', 'de'] as const) {
      const refused = await joinInWindow(page, team, namesake, 'cleo@northwind.example', locale)
      const alert = refused.locator('[role=alert]')
      await expect(alert).toBeVisible({ timeout: 60_000 })
      await expect(alert).toHaveText(texts[locale].nameHeld)
      await expect(refused.locator('#join-readmission')).toHaveCount(0)
      await snapshot(page, `e2e-rejoin-name-held-${locale}`)
    }
    expect(team.remote.git('rev-parse', 'main')).toBe(before)

    // Ben's access is removed for cause; he comes back on a new computer. The join is refused
    // and hands him the re-admission code, which he copies for the administrator.
    await ok(admin, 'offboard_account', { repoPath: repo, accountId: null, email: BEN, name: BEN_NAME, effective: today, forCause: true })
    await ok(admin, 'sync_now', { repoPath: repo })
    const back = await page.context().newPage()
    let code = ''
    for (const locale of ['en', 'de'] as const) {
      const refused = await joinInWindow(back, team, returning, BEN, locale)
      await expect(refused.locator('[role=alert]')).toHaveText(texts[locale].readmission, { timeout: 60_000 })
      const field = refused.locator('#join-readmission')
      code = await field.inputValue()
      expect(code).toMatch(/^[A-Za-z0-9_-]{100,}$/)
      await refused.locator('[data-action=copy-readmission]').click()
      expect(await back.evaluate(() => navigator.clipboard.readText())).toBe(code)
      await expect(refused.locator('.join__copied')).toBeVisible()
      await snapshot(back, `e2e-rejoin-needs-readmission-${locale}`)
    }
    expect(team.remote.git('rev-parse', 'main')).not.toBe(before) // the offboarding, nothing of the joins

    // The administrator re-admits him from the people page: the code, the question, the answer.
    await openPeople(page, admin, 'en')
    const people = page.locator('.settings [data-tab=people]')
    await people.locator('.team-toggle').click()
    const former = people.locator('[data-row=former]', { hasText: BEN_NAME }).first()
    await former.locator('[data-action=readmit]').click()
    const box = people.locator('[data-box=readmit]')
    await expect(box.locator('[data-readmit=continue]')).toBeDisabled()
    await box.locator('#readmit-code').fill('not a code')
    await box.locator('[data-readmit=continue]').click()
    await box.locator('[data-readmit=confirm]').click()
    await expect(box.locator('[data-readmit=error]')).toBeVisible()
    await snapshot(page, 'e2e-rejoin-readmit-refused-en')
    await box.locator('#readmit-code').fill(code)
    await expect(box.locator('[data-readmit=error]')).toHaveCount(0)
    await snapshot(page, 'e2e-rejoin-readmit-code-en')
    await box.locator('[data-readmit=continue]').click()
    await expect(box.locator('[data-readmit=ask]')).toHaveText(texts.en.ask)
    await snapshot(page, 'e2e-rejoin-readmit-ask-en')
    await showIn(page, 'de')
    await expect(box.locator('[data-readmit=ask]')).toHaveText(texts.de.ask)
    await snapshot(page, 'e2e-rejoin-readmit-ask-de')
    await showIn(page, 'en')
    await box.getByRole('button', { name: 'Cancel' }).click()
    await expect(box).toHaveCount(0)
    const tip = team.remote.git('rev-parse', 'main')
    await former.locator('[data-action=readmit]').click()
    await box.locator('#readmit-code').fill(code)
    await box.locator('[data-readmit=continue]').click()
    await box.locator('[data-readmit=confirm]').click()
    const done = people.locator('[data-state=readmitted]')
    await expect(done).toContainText(texts.en.done)
    await snapshot(page, 'e2e-rejoin-readmitted-en')
    await showIn(page, 'de')
    await expect(done).toContainText(texts.de.done)
    await snapshot(page, 'e2e-rejoin-readmitted-de')
    await expect(people.locator('[data-row=signer]', { hasText: BEN_NAME })).toHaveCount(1)
    await expect(people.locator('[data-action=readmit]')).toHaveCount(0)

    // Once her sync has sent it, his dialog's "Try again" joins, as the approver he was.
    await ok(admin, 'sync_now', { repoPath: repo })
    expect(team.remote.git('rev-parse', 'main')).not.toBe(tip)
    await back.locator('[data-dialog=join]').getByRole('button', { name: texts.de.retry }).click()
    await expect(back.locator('[data-dialog=join]')).toHaveCount(0, { timeout: 60_000 })
    await expect(back.locator('.identity-chip .chip-name')).toHaveText(BEN_NAME)
    await expect(back.locator('.identity-chip .chip-role')).toHaveText('Genehmiger')
    await snapshot(back, 'e2e-rejoin-back-de')
    await back.close()
  } finally {
    await team.close()
  }
})
