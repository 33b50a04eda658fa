// Discarding an own draft that a sync sent to the HTTPS company remote, in Chromium against the
// real core: the question says it goes from the remote too (in English and German), the draft
// goes from there, and the next sync does not bring it back.
import { execFileSync } from 'node:child_process'
import path from 'node:path'
import type { Page } from '@playwright/test'
import { expect, snapshot, test } from './fixtures'
import { startRemoteDevice } from './httpsRemote'
import type { Relay } from './relay'

const today = new Date().toISOString().slice(0, 10)

async function ok<T = unknown>(relay: Relay, cmd: string, args: object = {}): Promise<T> {
  const answer = await relay.call(cmd, args)
  if (answer.error !== undefined) throw new Error(`${cmd}: ${String(answer.error)}`)
  return answer.ok as T
}

const draftRow = (page: Page, id: string) =>
  page.locator('.tree .navitem--draft', { has: page.locator('.navitem-id', { hasText: id }) })

test('an own draft on the company remote is discarded there too, and the next sync does not bring it back', async ({ page }, info) => {
  test.setTimeout(240_000)
  const { remote, relay, documents } = await startRemoteDevice(info.outputPath('discard'))
  try {
    const repo = path.join(documents, 'Northwind QMS')
    await ok(relay, 'create_repository', { path: repo, companyName: 'Northwind Gauges Ltd', yourName: 'Ana Lima' })
    await ok(relay, 'connect_remote', { repoPath: repo, url: remote.url, username: remote.user, token: remote.token })
    const draft = await ok<{ doc_id: string; path: string }>(relay, 'new_document', {
      path: repo, docType: 'PRO', title: 'Supplier evaluation', created: today, locale: 'en',
    })
    await ok(relay, 'sync_now', { repoPath: repo })
    const ref = `refs/heads/wip/${draft.doc_id}`
    const onRemote = () => remote.git('for-each-ref', '--format=%(refname)', ref) === ref
    expect(onRemote()).toBe(true)
    await ok(relay, 'open_repository', { path: repo })

    const rail = page.locator('.controls')
    for (const [locale, words] of [['de', 'für alle'], ['en', 'for everyone']] as const) {
      await ok(relay, 'set_app_locale', { locale })
      await page.goto(relay.url)
      await draftRow(page, draft.doc_id).click()
      await rail.locator('.ui-btn--danger-ghost').click()
      await expect(rail.locator('.ui-confirm')).toContainText(words)
      await snapshot(page, `e2e-discard-own-draft-${locale}`)
    }
    await rail.locator('.ui-btn--danger', { hasText: 'Discard draft' }).click()
    await expect(draftRow(page, draft.doc_id)).toHaveCount(0)
    expect(onRemote()).toBe(false)
    // The window's own sync after the change, and one more: nothing comes back.
    await ok(relay, 'sync_now', { repoPath: repo })
    await page.reload()
    await expect(page.locator('.tree')).toBeVisible()
    await expect(draftRow(page, draft.doc_id)).toHaveCount(0)
    expect(onRemote()).toBe(false)
    expect(execFileSync('git', ['-C', repo, 'for-each-ref', '--format=%(refname)', 'refs/heads/wip', 'refs/remotes/origin/wip'], { encoding: 'utf8' }).trim()).toBe('')
  } finally {
    await relay.close()
    remote.close()
  }
})
