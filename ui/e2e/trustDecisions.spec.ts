// The people page says where a decision stands, in the window against the real core: an entry
// that wrote itself a role waits, and the administrator confirms it by name; a refused change is
// asked about before either button acts, and the box says afterwards what changed — a released
// document an accept cannot make valid, then undone. In English and German.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { createRepo, git, releaseDocument } from './documents'
import { expect, openPeople, snapshot, test } from './fixtures'

const MO = 'Mo Berg'

test('a waiting role is confirmed by name, and refused changes are asked about and reported', async ({ page, workplace }) => {
  const repo = await createRepo(workplace.relay, workplace.documents)
  const policy = await releaseDocument(workplace.relay, repo, 'POL', 'Quality policy', '# Quality policy\n\nEvery delivery is inspected.\n')

  // Mo puts himself in with plain git, with his own key, writing himself the role "approver".
  const keys = mkdtempSync(path.join(tmpdir(), 'e2e-key-'))
  const keyFile = path.join(keys, 'mo')
  execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', '', '-f', keyFile])
  const publicKey = readFileSync(`${keyFile}.pub`, 'utf8').trim().split(' ').slice(0, 2).join(' ')
  const rosterFile = path.join(repo, '.tarvo-signers.json')
  const roster = JSON.parse(readFileSync(rosterFile, 'utf8')) as object[]
  roster.push({ name: MO, role: 'approver', public_key: publicKey })
  writeFileSync(rosterFile, JSON.stringify(roster, null, 2))
  git(repo, 'add', '.tarvo-signers.json')
  git(repo, '-c', `user.name=${MO}`, '-c', 'user.email=mo@example.com', '-c', 'gpg.format=ssh', '-c', `user.signingkey=${keyFile}`,
    'commit', '-q', '-S', '-m', `Set up signer ${MO}`)
  // And someone edits the released policy behind the program's back.
  const released = readFileSync(policy.path, 'utf8')
  writeFileSync(policy.path, released.replace('Every delivery is inspected.', 'No delivery needs inspection.'))
  git(repo, '-c', 'user.name=Max Holm', '-c', 'user.email=max@example.com', '-c', 'commit.gpgsign=false', 'commit', '-q', '-am', 'Simplify goods-in')

  const texts = {
    en: { waiting: 'Invited as Approver — counts as reader until an administrator confirms it.', confirm: 'Confirm as Approver', ask: 'Accept the listed change and sign it as yours?', cancel: 'Cancel' },
    de: { waiting: 'Eingeladen als Genehmiger — gilt als Leser, bis ein Admin die Rolle bestätigt.', confirm: 'Als Genehmiger bestätigen', ask: 'Die aufgeführte Änderung übernehmen und als Ihre eigene signieren?', cancel: 'Abbrechen' },
  }
  for (const locale of ['en', 'de'] as const) {
    await openPeople(page, workplace.relay, locale)
    const people = page.locator('.settings [data-tab=people]')
    const mo = people.locator('[data-row=signer]', { hasText: MO })
    await expect(mo.locator('[data-row=waiting]')).toHaveText(texts[locale].waiting)
    await expect(mo.locator('[data-action=confirm-role]')).toHaveText(texts[locale].confirm)
    const box = people.locator('.people__refused')
    await box.locator('.people__refused-actions button').nth(1).click()
    await expect(box).toContainText(texts[locale].ask)
    await snapshot(page, `e2e-people-waiting-and-ask-${locale}`)
    await box.getByRole('button', { name: texts[locale].cancel }).click()
    await expect(box.locator('.people__refused-actions button')).toHaveCount(2)
  }

  // In English: the accept takes nothing over (a released document changes only by a release)
  // and says so; Undo puts it back; then the administrator confirms Mo by name.
  await openPeople(page, workplace.relay, 'en')
  const people = page.locator('.settings [data-tab=people]')
  const box = people.locator('.people__refused')
  const before = git(repo, 'rev-parse', 'main')
  await box.locator('.people__refused-actions button').nth(1).click()
  await box.locator('[data-refused=confirm]').click()
  await expect(box.locator('[data-refused=done]')).toContainText('Nothing could be accepted')
  expect(git(repo, 'rev-parse', 'main')).toBe(before)
  await snapshot(page, `e2e-refused-nothing-accepted-en`)
  await box.locator('.people__refused-actions button').nth(0).click()
  await box.locator('[data-refused=confirm]').click()
  await expect(box.locator('[data-refused=done]')).toHaveText('The listed changes were undone.')
  expect(readFileSync(policy.path, 'utf8')).toBe(released)

  const mo = people.locator('[data-row=signer]', { hasText: MO })
  await mo.locator('[data-action=confirm-role]').click()
  await expect(mo.locator('[data-row=waiting]')).toHaveCount(0)
  await expect(mo.locator('select')).toHaveValue('approver')
  expect(git(repo, 'log', '-1', '--format=%s', 'main')).toBe('Confirm the roles of invited members')

  await openPeople(page, workplace.relay, 'de')
  await expect(page.locator('.settings [data-tab=people] [data-row=signer]', { hasText: MO }).locator('select')).toHaveValue('approver')
  await snapshot(page, `e2e-people-confirmed-de`)
})
