// Two devices of one team between syncs, against the real core, the stateful account service
// and the HTTPS company remote: each releases a document before it has the other's release,
// and the second device's window, syncing at its start, ends on the company's main with both
// releases; a draft pushed from a promoted comment and then discarded goes from the remote and
// the other device, the comment open again; then both release a new version of one document:
// the second device takes the team's release, keeps its own version as a draft, and the
// connection page names the document and says what to do, in English and in German. An
// offboarding the company remote does not take says so, and the people page shows it on its
// way until a sync sends it.
import { rm, writeFile } from 'node:fs/promises'
import path from 'node:path'
import type { Page } from '@playwright/test'
import { foundCompany, startAccountTeam, type AccountTeam } from './accountTeam'
import { git, ok, today } from './documents'
import { expect, snapshot, test } from './fixtures'
import type { Relay } from './relay'

const now = () => Math.floor(Date.now() / 1000)

interface Ref {
  doc_id: string
  path: string
}

async function release(relay: Relay, repo: string, docPath: string, body: string): Promise<void> {
  await ok(relay, 'save_document', { repoPath: repo, docPath, body, addresses: [] })
  await ok(relay, 'approve_document', { repoPath: repo, docPath, signedAt: now() })
  await ok(relay, 'release_document', { repoPath: repo, docPath, releasedOn: today, signedAt: now(), changeNote: null })
}

async function releaseNew(relay: Relay, repo: string, docType: string, title: string): Promise<Ref> {
  const ref = await ok<Ref>(relay, 'new_document', { path: repo, docType, title, created: today, locale: 'en' })
  await release(relay, repo, ref.path, `# ${title}\n\nHow we do it.\n`)
  return ref
}

async function releaseNewVersion(relay: Relay, repo: string, docPath: string, body: string): Promise<void> {
  const draft = await ok<Ref>(relay, 'start_new_version', { repoPath: repo, docPath, bump: 'minor', created: today })
  await release(relay, repo, draft.path, body)
}

const releasedRow = (page: Page, id: string) =>
  page.locator('.tree .navitem:not(.navitem--draft)', { has: page.locator('.navitem-id', { hasText: id }) })

/** The administrator's bound, connected repository with Ben joined as approver, his role signed. */
async function teamOfTwo(team: AccountTeam, admin: Relay, second: Relay, repo: string): Promise<string> {
  await foundCompany(team, admin, repo, 'Northwind Gauges Ltd', 'Ana Lima', 'ana@northwind.example')
  await ok(admin, 'invite_member', { repoPath: repo, name: 'Ben Ortiz', email: 'ben@northwind.example', role: 'approver', locale: 'en' })
  await ok(admin, 'sync_now', { repoPath: repo })

  await ok(second, 'join_request_code', { email: 'ben@northwind.example', locale: 'en' })
  await ok(second, 'join_verify_code', { email: 'ben@northwind.example', code: await team.lastCode('ben@northwind.example') })
  const joined = await ok<string>(second, 'join_company', { today })
  await ok(admin, 'sync_now', { repoPath: repo })
  // The role Ben's join wrote for himself counts once the administrator's device signs it.
  await ok(admin, 'accept_refused_changes', { repoPath: repo, commits: [] })
  await ok(admin, 'sync_now', { repoPath: repo })
  await ok(second, 'sync_now', { repoPath: joined })
  return joined
}

test('two devices releasing between syncs end on one main; one document released on both keeps the second in step, its version a draft', async ({ page }, info) => {
  test.setTimeout(300_000)
  const root = info.outputPath('converge')
  const team = await startAccountTeam(root)
  const { remote } = team
  const admin = await team.device('admin')
  const second = await team.device('second')
  try {
    const repo = path.join(root, 'admin', 'Documents', 'Northwind QMS')
    const joined = await teamOfTwo(team, admin, second, repo)

    // Each releases a document before having the other's release.
    const policy = await releaseNew(admin, repo, 'POL', 'Quality policy')
    await ok(admin, 'sync_now', { repoPath: repo })
    const procedure = await releaseNew(second, joined, 'PRO', 'Supplier evaluation')
    expect(remote.git('log', '--format=%s', 'main')).not.toContain(`Release ${procedure.doc_id}`)
    await ok(second, 'open_repository', { path: joined })

    // The second device's window syncs at its start: its release is made again on top of the
    // administrator's, and both reach the company's main with their tags.
    await page.goto(second.url)
    await expect(releasedRow(page, policy.doc_id)).toBeVisible()
    await expect(releasedRow(page, procedure.doc_id)).toBeVisible()
    await expect(page.locator('.sync-dot')).toHaveClass(/sync-synced/)
    const subjects = remote.git('log', '--format=%s', 'main')
    expect(subjects).toContain(`Release ${policy.doc_id} v1.0`)
    expect(subjects).toContain(`Release ${procedure.doc_id} v1.0`)
    const tagged = remote.git('rev-parse', `release/${procedure.doc_id}/1.0^{commit}`)
    expect(remote.git('merge-base', '--is-ancestor', tagged, 'main')).toBe('')
    await ok(admin, 'sync_now', { repoPath: repo })
    const verified = await ok<{ status: string }>(admin, 'verify_document', { path: path.join(repo, `${procedure.doc_id}.md`) })
    expect(verified.status).toBe('verified')
    await releasedRow(page, procedure.doc_id).click()
    await snapshot(page, 'e2e-converge-replayed')
    await ok(second, 'set_app_locale', { locale: 'de' })
    await page.reload()
    await releasedRow(page, procedure.doc_id).click()
    await expect(page.locator('.sync-dot')).toHaveClass(/sync-synced/)
    await snapshot(page, 'e2e-converge-replayed-de')
    await ok(second, 'set_app_locale', { locale: 'en' })

    // The administrator's comment is taken into a new version on the second device, which
    // pushes the draft and then discards it: the draft goes from the remote, the
    // administrator's next sync drops it, and the comment is open again on both devices.
    const note = 'Name the second supplier.'
    await ok(admin, 'add_comment', { repoPath: repo, docId: procedure.doc_id, kind: 'suggestion', text: note, created: today })
    await ok(admin, 'sync_now', { repoPath: repo })
    await page.reload()
    await releasedRow(page, procedure.doc_id).click()
    const rail = page.locator('.controls')
    await rail.locator('.comment', { hasText: note }).getByRole('button', { name: 'New version' }).click()
    await expect(page.locator('.draft-bar')).toContainText(procedure.doc_id)
    const draftRef = `refs/heads/wip/${procedure.doc_id}`
    const onRemote = (ref: string) => remote.git('for-each-ref', '--format=%(refname)', ref) === ref
    await expect.poll(() => onRemote(draftRef), { timeout: 30_000 }).toBe(true)
    await ok(admin, 'sync_now', { repoPath: repo })
    expect(git(repo, 'for-each-ref', '--format=%(refname)', `refs/remotes/origin/wip/${procedure.doc_id}`)).not.toBe('')
    const statusOf = async (relay: Relay, at: string) =>
      (await ok<{ text: string; status: string }[]>(relay, 'list_comments', { repoPath: at })).find((c) => c.text === note)?.status
    expect(await statusOf(admin, repo)).toBe('promoted')

    await page.locator('.draft-bar').getByRole('button').first().click()
    await page.locator('.tree .navitem--draft', { has: page.locator('.navitem-id', { hasText: procedure.doc_id }) }).click()
    await rail.getByRole('button', { name: 'Discard draft' }).click()
    await snapshot(page, 'e2e-converge-discard')
    await rail.locator('.ui-btn--danger', { hasText: 'Discard draft' }).click()
    await expect.poll(() => onRemote(draftRef), { timeout: 30_000 }).toBe(false)
    await expect.poll(() => statusOf(second, joined), { timeout: 30_000 }).toBe('open')
    // The window's own sync sends the reopened comment; the administrator's next sync takes it.
    await expect
      .poll(async () => {
        await ok(admin, 'sync_now', { repoPath: repo })
        return statusOf(admin, repo)
      }, { timeout: 30_000 })
      .toBe('open')
    expect(git(repo, 'for-each-ref', '--format=%(refname)', `refs/remotes/origin/wip/${procedure.doc_id}`)).toBe('')
    await ok(second, 'sync_now', { repoPath: joined })
    expect(onRemote(draftRef)).toBe(false)
    expect(git(joined, 'branch', '--list', `wip/${procedure.doc_id}`)).toBe('')
    expect(git(repo, 'rev-parse', 'main')).toBe(remote.git('rev-parse', 'main'))
    expect(git(joined, 'rev-parse', 'main')).toBe(remote.git('rev-parse', 'main'))

    // Both release a new version of the policy: the team's release stands on this device too,
    // its own version becomes a draft of the policy, and the notice says what to do.
    await releaseNewVersion(admin, repo, policy.path, '# Quality policy\n\nWe measure true, and we say so.\n')
    await ok(admin, 'sync_now', { repoPath: repo })
    await releaseNewVersion(second, joined, path.join(joined, `${policy.doc_id}.md`), '# Quality policy\n\nEvery gauge is checked.\n')
    const mainBefore = remote.git('rev-parse', 'main')

    // The window's sync at the reload keeps the draft; the notice names it in either language.
    await page.reload()
    await expect(page.locator('.sync-dot')).toHaveClass(/sync-synced/)
    await expect(page.locator('.tree .navitem--draft', { has: page.locator('.navitem-id', { hasText: policy.doc_id }) })).toBeVisible()
    await page.locator('.topbar button[aria-label="Settings"]').click()
    const settingsView = page.locator('.settings')
    await settingsView.locator('.settings__tab').nth(await tabIndex(page, 'connection')).click()
    const notice = settingsView.locator('[data-state=sync-notice]')
    for (const [locale, words] of [['en', 'kept as a draft'], ['de', 'als Entwurf']] as const) {
      await settingsView.locator('.lang-seg-btn', { hasText: locale.toUpperCase() }).click()
      await expect(notice).toContainText(policy.doc_id)
      await expect(notice).toContainText(words)
      await expect(notice).not.toContainText(locale === 'en' ? 'administrator' : 'Administration')
      await snapshot(page, `e2e-converge-collided-${locale}`)
    }
    await settingsView.locator('.lang-seg-btn', { hasText: 'EN' }).click()
    await page.locator('.settings__close').click()
    expect(git(joined, 'rev-parse', 'main')).toBe(remote.git('rev-parse', 'main'))
    expect(remote.git('rev-parse', 'main')).toBe(mainBefore)
    expect(git(joined, 'show', `wip/${policy.doc_id}:${policy.doc_id}.md`)).toContain('Every gauge is checked.')
    expect(remote.git('for-each-ref', '--format=%(refname)', `refs/heads/wip/${policy.doc_id}`)).toBe(`refs/heads/wip/${policy.doc_id}`)
  } finally {
    await team.close()
  }
})

async function tabIndex(page: Page, tab: string): Promise<number> {
  const names = await page.locator('.settings__tab').evaluateAll((nodes) => nodes.map((n) => n.textContent?.trim() ?? ''))
  const wanted = { en: 'Connection', de: 'Verbindung' }
  const index = names.findIndex((name) => name === wanted.en || name === wanted.de)
  if (index < 0) throw new Error(`no ${tab} tab among ${names.join(', ')}`)
  return index
}

test('an offboarding the company remote does not take says so and is on its way until a sync sends it', async ({ page }, info) => {
  test.setTimeout(240_000)
  const root = info.outputPath('offboard')
  const team = await startAccountTeam(root)
  const { remote } = team
  const admin = await team.device('admin')
  const second = await team.device('second')
  const hook = path.join(root, 'server', 'company.git', 'hooks', 'pre-receive')
  try {
    const repo = path.join(root, 'admin', 'Documents', 'Northwind QMS')
    await teamOfTwo(team, admin, second, repo)
    // The company remote takes no push for now.
    await writeFile(hook, '#!/bin/sh\necho "pushes are paused" >&2\nexit 1\n', { mode: 0o755 })

    await ok(admin, 'open_repository', { path: repo })
    await page.goto(admin.url)
    await page.locator('.identity-chip').click()
    const people = page.locator('.settings [data-tab=people]')
    const benRow = people.locator('[data-row=signer]', { hasText: 'Ben Ortiz' })
    await benRow.getByRole('button', { name: 'Remove access…' }).click()
    const offboard = people.locator('.people__offboard')
    await offboard.getByText('For cause').click()
    await offboard.getByRole('button', { name: 'Remove access' }).click()
    await expect(people.getByRole('alert')).toContainText("has not reached the company's copy yet")
    await expect(offboard).toHaveCount(0)
    const onItsWay = people.locator('[data-state=on-its-way]')
    await expect(onItsWay).toContainText('Ben Ortiz')
    await people.getByRole('button', { name: /Former/ }).click()
    await expect(people.locator('[data-row=former]', { hasText: 'Ben Ortiz' })).toContainText('on its way')
    expect(remote.git('show', 'main:.tarvo-signers.json')).not.toContain('revoked_at')
    await snapshot(page, 'e2e-offboard-on-its-way-en')
    await page.locator('.settings .lang-seg-btn', { hasText: 'DE' }).click()
    await expect(onItsWay).toContainText('Noch nicht beim Team')
    await expect(people.locator('[data-row=former]', { hasText: 'Ben Ortiz' })).toContainText('unterwegs')
    await snapshot(page, 'e2e-offboard-on-its-way-de')
    await page.locator('.settings .lang-seg-btn', { hasText: 'EN' }).click()

    // The remote takes pushes again: the window's next sync sends the revocation.
    await rm(hook)
    await page.locator('.settings__close').click()
    await page.reload()
    await expect(page.locator('.sync-dot')).toHaveClass(/sync-synced/)
    await expect.poll(() => remote.git('show', 'main:.tarvo-signers.json'), { timeout: 30_000 }).toContain('revoked_at')
    await page.locator('.identity-chip').click()
    await expect(people.locator('[data-row=signer]').first()).toBeVisible()
    await expect(people.locator('[data-state=on-its-way]')).toHaveCount(0)
  } finally {
    await team.close()
  }
})
