// The rail's comments and a teammate's drafts in Chromium against the real core: a comment
// added from the rail is committed signed and listed at once, resolved, promoted to a new
// version and adopted as an improvement action; a refused add keeps what was typed; drafts
// fetched from an HTTPS company remote are taken over and discarded from the rail.
import { execFileSync } from 'node:child_process'
import { readdir, readFile, rm, writeFile } from 'node:fs/promises'
import path from 'node:path'
import type { Page } from '@playwright/test'
import { expect, snapshot, test, type Workplace } from './fixtures'
import { startRemoteDevice } from './httpsRemote'
import type { Relay } from './relay'

const today = new Date().toISOString().slice(0, 10)
const now = () => Math.floor(Date.now() / 1000)

async function ok<T = unknown>(relay: Relay, cmd: string, args: object = {}): Promise<T> {
  const answer = await relay.call(cmd, args)
  if (answer.error !== undefined) throw new Error(`${cmd}: ${String(answer.error)}`)
  return answer.ok as T
}

function git(repo: string, ...args: string[]): string {
  return execFileSync('git', ['-C', repo, ...args], { encoding: 'utf8' }).trim()
}

interface Ref {
  doc_id: string
  path: string
}

async function released(relay: Relay, repo: string, docType: string, title: string, body: string): Promise<Ref> {
  const ref = await ok<Ref>(relay, 'new_document', { path: repo, docType, title, created: today, locale: 'en' })
  await ok(relay, 'save_document', { repoPath: repo, docPath: ref.path, body, addresses: [] })
  return ok<Ref>(relay, 'release_document', { repoPath: repo, docPath: ref.path, releasedOn: today, signedAt: now(), changeNote: null })
}

/** A QMS with a released policy, made and opened by the core as the page will find it. */
async function policyRepo(workplace: Workplace): Promise<{ repo: string; policy: Ref }> {
  const repo = path.join(workplace.documents, 'Northwind QMS')
  await ok(workplace.relay, 'create_repository', { path: repo, companyName: 'Northwind Gauges Ltd', yourName: 'Ana Lima' })
  const policy = await released(workplace.relay, repo, 'POL', 'Quality policy', '# Quality policy\n\nWe deliver gauges that measure true.\n')
  await ok(workplace.relay, 'open_repository', { path: repo })
  return { repo, policy }
}

const row = (page: Page, id: string) => page.locator('.tree .navitem', { has: page.locator('.navitem-id', { hasText: id }) })
const releasedRow = (page: Page, id: string) => page.locator('.tree .navitem:not(.navitem--draft)', { has: page.locator('.navitem-id', { hasText: id }) })

async function addComment(page: Page, kind: string, text: string): Promise<void> {
  const composer = page.locator('.controls .composer')
  await composer.locator('textarea').fill(text)
  await composer.locator('select').selectOption(kind)
  await composer.getByRole('button', { name: 'Add' }).click()
}

/** The comment files on main and whether git itself accepts the commits that wrote them. */
function signedCommentCommits(repo: string, publicKey: string, dir: string): string[] {
  const allowed = path.join(dir, 'allowed_signers')
  execFileSync('sh', ['-c', `printf '* %s\\n' "$1" > "$2"`, 'sh', publicKey, allowed])
  const commits = git(repo, 'log', '--format=%H', 'main', '--', '.tarvo/comments').split('\n').filter(Boolean)
  for (const commit of commits) {
    git(repo, '-c', 'gpg.format=ssh', '-c', `gpg.ssh.allowedSignersFile=${allowed}`, 'verify-commit', commit)
  }
  return git(repo, 'log', '--format=%s', 'main', '--', '.tarvo/comments').split('\n')
}

test('comments are added, resolved, promoted and adopted from the rail', async ({ page, workplace }) => {
  test.setTimeout(240_000)
  const { repo, policy } = await policyRepo(workplace)
  const identity = await ok<{ public_key: string }>(workplace.relay, 'my_identity', { repoPath: repo })
  await page.goto(workplace.relay.url)
  await row(page, policy.doc_id).click()
  const rail = page.locator('.controls')
  await expect(rail.locator('.composer')).toBeVisible()

  // Added: in the rail at once, in list_comments, on disk, committed with a valid signature.
  await addComment(page, 'question', 'Does this cover our suppliers?')
  await expect(rail.locator('.comment:not(.comment--settled) .comment-text')).toHaveText(['Does this cover our suppliers?'])
  await expect(rail.locator('.composer textarea')).toHaveValue('')
  await addComment(page, 'suggestion', 'Name the calibration interval.')
  await addComment(page, 'outdated', 'The address in the footer is the old one.')
  await expect(rail.locator('.comment:not(.comment--settled)')).toHaveCount(3)
  const listed = await ok<{ text: string; kind: string; status: string; file: string; created: string }[]>(workplace.relay, 'list_comments', { repoPath: repo })
  // Listed by date, then by file: the order within one day is the files' own.
  expect(listed.map((c) => [c.kind, c.text, c.status, c.created]).sort()).toEqual([
    ['outdated', 'The address in the footer is the old one.', 'open', today],
    ['question', 'Does this cover our suppliers?', 'open', today],
    ['suggestion', 'Name the calibration interval.', 'open', today],
  ])
  const files = await readdir(path.join(repo, '.tarvo', 'comments', policy.doc_id))
  expect(files).toHaveLength(3)
  const stored = JSON.parse(await readFile(path.join(repo, '.tarvo', 'comments', policy.doc_id, files[0]), 'utf8'))
  expect(stored).toMatchObject({ doc_id: policy.doc_id, author: 'Ana Lima' })
  expect(signedCommentCommits(repo, identity.public_key, workplace.root)).toEqual([
    `Comment on ${policy.doc_id}`, `Comment on ${policy.doc_id}`, `Comment on ${policy.doc_id}`,
  ])
  // The date reads in the window's language, as the reader's own dates do.
  const shown = new Intl.DateTimeFormat('en', { year: 'numeric', month: 'numeric', day: 'numeric', timeZone: 'UTC' }).format(new Date(`${today}T00:00:00Z`))
  await expect(rail.locator('.comment-meta').first()).toHaveText(`Ana Lima · ${shown}`)

  // A refused add (the branch is locked) shows the banner and keeps kind and text.
  const lock = path.join(repo, '.git', 'refs', 'heads', 'main.lock')
  await writeFile(lock, '')
  await addComment(page, 'suggestion', 'Mention the complaint hotline.')
  await expect(page.locator('.banner-error')).toBeVisible()
  await expect(rail.locator('.composer textarea')).toHaveValue('Mention the complaint hotline.')
  await expect(rail.locator('.composer select')).toHaveValue('suggestion')
  await expect(rail.locator('.comment:not(.comment--settled)')).toHaveCount(3)
  await rm(lock)
  await rail.locator('.composer textarea').fill('')

  // Resolved with a note.
  const open = (text: string) => rail.locator('.comment', { hasText: text })
  await open('Does this cover our suppliers?').getByRole('button', { name: 'Resolve' }).click()
  await open('Does this cover our suppliers?').locator('.comment-resolve input').fill('Yes — section 2 names them.')
  await open('Does this cover our suppliers?').getByRole('button', { name: 'Confirm' }).click()
  const settled = rail.locator('.comment--settled')
  await expect(settled).toHaveCount(1)
  await expect(settled.locator('.comment-status')).toHaveText('Resolved')
  await expect(settled.locator('.comment-version')).toHaveText('Yes — section 2 names them.')
  await snapshot(page, 'e2e-rail-comments-open-resolved')

  // Promoted: settled as "In a new version", and the new version opens in the editor.
  await open('The address in the footer is the old one.').getByRole('button', { name: 'New version' }).click()
  await expect(page.locator('.editor-pane')).toBeVisible()
  await expect(page.locator('.draft-bar')).toContainText(policy.doc_id)
  expect(git(repo, 'branch', '--show-current')).toBe(`wip/${policy.doc_id}`)
  const afterPromote = await ok<{ text: string; status: string; resolution_ref: string | null }[]>(workplace.relay, 'list_comments', { repoPath: repo })
  expect(afterPromote.find((c) => c.text.startsWith('The address'))).toMatchObject({ status: 'promoted', resolution_ref: policy.doc_id })

  // Back on the released view the rail lists the three states.
  await page.locator('.draft-bar').getByRole('button').first().click()
  await releasedRow(page, policy.doc_id).click()
  // Settled ones keep the list's order (by date, then file), so the two are compared as a set.
  await expect(rail.locator('.comment--settled .comment-status')).toHaveCount(2)
  expect((await rail.locator('.comment--settled .comment-status').allTextContents()).sort()).toEqual(['In a new version', 'Resolved'])
  for (const locale of ['en', 'de']) {
    if (locale === 'de') {
      await ok(workplace.relay, 'set_app_locale', { locale: 'de' })
      await page.reload()
      await releasedRow(page, policy.doc_id).click()
      await expect(rail.getByRole('button', { name: 'PDF exportieren' })).toBeVisible()
      await expect(rail.locator('.comment--settled')).toHaveCount(2)
    }
    await snapshot(page, `e2e-rail-comments-${locale}`)
  }
  await ok(workplace.relay, 'set_app_locale', { locale: 'en' })
  await page.reload()
  await releasedRow(page, policy.doc_id).click()

  // Adopted: the record bears the id the comment names, relates to the policy, holds the text.
  await open('Name the calibration interval.').getByRole('button', { name: 'Make it an action' }).click()
  await expect(page.locator('.editor-pane')).toBeVisible()
  const adopted = await ok<{ status: string; resolution_ref: string | null; text: string }[]>(workplace.relay, 'list_comments', { repoPath: repo })
  const action = adopted.find((c) => c.text.startsWith('Name the calibration'))!
  expect(action.status).toBe('adopted')
  expect(action.resolution_ref).toMatch(/^REC-\d{3}$/)
  const branch = git(repo, 'branch', '--show-current')
  expect(branch).toBe(`wip/${action.resolution_ref}`)
  const record = await readFile(path.join(repo, `${action.resolution_ref}.md`), 'utf8')
  expect(record).toContain(`title: Improvement from feedback on ${policy.doc_id}`)
  expect(record).toContain(`relates_to: ["${policy.doc_id}"]`)
  expect(record).toContain('- [ ] **Name the calibration interval.**')
  expect(record).toContain('addresses: ["10.3"]')
})

test('a teammate\'s drafts fetched from the HTTPS remote are taken over and discarded from the rail', async ({ page }, info) => {
  test.setTimeout(240_000)
  const { remote, relay, documents } = await startRemoteDevice(info.outputPath('remote-drafts'))
  try {
    const repo = path.join(documents, 'Northwind QMS')
    await ok(relay, 'create_repository', { path: repo, companyName: 'Northwind Gauges Ltd', yourName: 'Ana Lima' })
    await ok(relay, 'connect_remote', { repoPath: repo, url: remote.url, username: remote.user, token: remote.token })
    // Two drafts reach the remote, then leave this device: they are what a teammate pushed.
    const drafts: Ref[] = []
    for (const title of ['Supplier evaluation', 'Handling of returns']) {
      const ref = await ok<Ref>(relay, 'new_document', { path: repo, docType: 'PRO', title, created: today, locale: 'en' })
      await ok(relay, 'save_document', { repoPath: repo, docPath: ref.path, body: `# ${title}\n\nHow we do it.\n`, addresses: [] })
      await ok(relay, 'switch_branch', { path: repo, branch: 'main' })
      drafts.push(ref)
    }
    await ok(relay, 'sync_now', { repoPath: repo })
    for (const ref of drafts) expect(remote.git('rev-parse', '--verify', `refs/heads/wip/${ref.doc_id}`)).toMatch(/^[0-9a-f]{40}$/)
    for (const ref of drafts) git(repo, 'branch', '-D', `wip/${ref.doc_id}`)
    await ok(relay, 'open_repository', { path: repo })
    const [kept, dropped] = drafts

    await page.goto(relay.url)
    const rail = page.locator('.controls')

    // Taken over: the local branch exists and the draft is shown from it, editable.
    await row(page, kept.doc_id).click()
    await expect(rail.getByRole('button', { name: 'Continue on this device' })).toBeVisible()
    await rail.getByRole('button', { name: 'Continue on this device' }).click()
    await expect(page.locator('.draft-bar')).toContainText(kept.doc_id)
    await expect(rail.getByRole('button', { name: 'Edit' })).toBeVisible()
    expect(git(repo, 'branch', '--show-current')).toBe(`wip/${kept.doc_id}`)

    // Discarded after the question: gone from the remote, the selection cleared.
    await page.locator('.draft-bar').getByRole('button').first().click()
    await row(page, dropped.doc_id).click()
    await rail.getByRole('button', { name: 'Discard draft' }).click()
    await expect(rail.locator('.ui-confirm')).toContainText('for everyone')
    await snapshot(page, 'e2e-rail-remote-discard')
    await rail.locator('.ui-btn--danger', { hasText: 'Discard draft' }).click()
    await expect(page.locator('.controls')).toHaveCount(0)
    await expect(row(page, dropped.doc_id)).toHaveCount(0)
    expect(() => remote.git('rev-parse', '--verify', `refs/heads/wip/${dropped.doc_id}`)).toThrow()
    expect(remote.git('rev-parse', '--verify', `refs/heads/wip/${kept.doc_id}`)).toMatch(/^[0-9a-f]{40}$/)
  } finally {
    await relay.close()
    remote.close()
  }
})
