// A released document changed behind the program's back, with a plain git commit on main: the
// reader says the text is not the released one and names the commit that does not count — when,
// which files, unsigned — in English and German, until the change is undone.
import { readFileSync, writeFileSync } from 'node:fs'
import { createRepo, git, ok, releaseDocument } from './documents'
import { expect, snapshot, test } from './fixtures'

test('the reader names the refused commit that changed a released document', async ({ page, workplace }) => {
  const repo = await createRepo(workplace.relay, workplace.documents)
  const policy = await releaseDocument(workplace.relay, repo, 'POL', 'Quality policy', '# Quality policy\n\nEvery delivery is inspected.\n')
  const released = readFileSync(policy.path, 'utf8')
  writeFileSync(policy.path, released.replace('Every delivery is inspected.', 'No delivery needs inspection.'))
  git(repo, 'add', '--', `${policy.doc_id}.md`)
  git(repo, '-c', 'user.name=Max Holm', '-c', 'user.email=max@example.com', '-c', 'commit.gpgsign=false', 'commit', '-q', '-m', 'Simplify goods-in')
  const stray = git(repo, 'rev-parse', 'HEAD')

  const texts = {
    en: { pill: 'Verification failed — content changed since signing', title: 'Changed outside the signed history', who: 'unsigned', files: `Files changed: ${policy.doc_id}.md` },
    de: { pill: 'Verifizierung fehlgeschlagen — Inhalt seit der Signatur geändert', title: 'Außerhalb der signierten Historie geändert', who: 'nicht signiert', files: `Geänderte Dateien: ${policy.doc_id}.md` },
  }
  for (const locale of ['en', 'de'] as const) {
    await ok(workplace.relay, 'set_app_locale', { locale })
    await page.goto(workplace.relay.url)
    await expect(page.locator('html')).toHaveAttribute('lang', locale)
    await page.locator('.tree .navitem', { has: page.locator('.navitem-id', { hasText: policy.doc_id }) }).click()
    const reader = page.locator('.reader')
    await expect(reader.locator('.verify')).toHaveClass(/verify--bad/)
    await expect(reader.locator('.verify')).toContainText(texts[locale].pill)
    const banner = reader.locator('[data-refused-commit]')
    await expect(banner).toContainText(texts[locale].title)
    await expect(banner).toContainText(stray.slice(0, 7))
    await expect(banner).toContainText(texts[locale].who)
    await expect(banner).toContainText(texts[locale].files)
    await snapshot(page, `e2e-reader-refused-commit-${locale}`)
  }

  // Undone with a signed commit, the document verifies again and the reader names nothing.
  await ok(workplace.relay, 'put_back_refused_changes', { repoPath: repo })
  await ok(workplace.relay, 'set_app_locale', { locale: 'en' })
  await page.goto(workplace.relay.url)
  await page.locator('.tree .navitem', { has: page.locator('.navitem-id', { hasText: policy.doc_id }) }).click()
  await expect(page.locator('.reader .verify')).toHaveClass(/verify--ok/)
  await expect(page.locator('.reader [data-refused-commit]')).toHaveCount(0)
  expect(readFileSync(policy.path, 'utf8')).toBe(released)
})
