// Two people without any account service, in the window against the real core: the second sets
// up an identity and becomes a reader, the administrator raises the role on the people page, both
// release, and every release verifies on both devices — on one shared folder, and on two clones
// that meet through a plain git remote (a bare repository on disk).
import { mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import type { Page } from '@playwright/test'
import { createRepo, git, ok, otherRelay, releaseDocument, type DocumentRef } from './documents'
import { expect, snapshot, test } from './fixtures'
import type { Relay } from './relay'

const BO = 'Bo Lindqvist'

async function openPeople(page: Page, relay: Relay, locale: 'en' | 'de'): Promise<void> {
  await ok(relay, 'set_app_locale', { locale })
  await page.goto(relay.url)
  await expect(page.locator('html')).toHaveAttribute('lang', locale)
  await page.locator('.identity-chip').click()
  await expect(page.locator('.settings [data-tab=people]')).toBeVisible()
}

/** The reader of `doc` on this device shows it verified and signed by `signer`. */
async function readerVerifies(page: Page, relay: Relay, doc: DocumentRef, signer: string): Promise<void> {
  await ok(relay, 'set_app_locale', { locale: 'en' })
  await page.goto(relay.url)
  await page.locator('.tree .navitem', { has: page.locator('.navitem-id', { hasText: doc.doc_id }) }).click()
  const verify = page.locator('.reader .verify')
  await expect(verify).toHaveClass(/verify--ok/)
  await expect(verify).toContainText(`Verified · signed by ${signer}`)
}

for (const mode of ['one shared folder', 'two clones over a plain git remote'] as const) {
  test(`two people on ${mode}: a reader by "Set up identity", raised on the people page, both releases verify`, async ({ page, workplace, browser }) => {
    test.setTimeout(240_000)
    const shared = mode === 'one shared folder'
    const anaRepo = await createRepo(workplace.relay, workplace.documents)
    const policy = await releaseDocument(workplace.relay, anaRepo, 'POL', 'Quality policy', '# Quality policy\n\nWe keep our promises.\n')
    const bo = await otherRelay(workplace)
    const remoteDir = await mkdtemp(path.join(tmpdir(), 'tarvo-e2e-remote-'))
    const boRepo = shared ? anaRepo : path.join(bo.root, 'Acme QMS')
    // On two clones the devices meet only through the bare repository, with plain git.
    const exchange = (from: string, to: string): void => {
      if (shared) return
      git(from, 'push', '-q', 'origin', 'main', '--tags')
      git(to, 'pull', '-q', '--ff-only', 'origin', 'main')
      git(to, 'fetch', '-q', '--tags', 'origin')
    }
    const boPage = await browser.newPage()
    try {
      if (!shared) {
        const remote = path.join(remoteDir, 'qms.git')
        git(remoteDir, 'init', '-q', '--bare', remote)
        git(anaRepo, 'remote', 'add', 'origin', remote)
        git(anaRepo, 'push', '-q', 'origin', 'main', '--tags')
        git(remoteDir, 'clone', '-q', '-b', 'main', remote, boRepo)
      }
      await ok(bo, 'open_repository', { path: boRepo })

      // Bo sets up his identity in the window and becomes a reader.
      await boPage.goto(bo.url)
      await boPage.getByRole('button', { name: 'Set up identity' }).click()
      const dialog = boPage.getByRole('dialog', { name: 'Set up your identity for this QMS' })
      await expect(dialog.locator('.role-note')).toHaveText('New signers start as reader; an admin can grant more.')
      await dialog.getByLabel('Your name').fill(BO)
      await dialog.getByRole('button', { name: 'Set up identity' }).click()
      await expect(dialog).toHaveCount(0)
      await expect(boPage.locator('.identity-chip .chip-name')).toHaveText(BO)
      await expect(boPage.locator('.identity-chip .chip-role')).toHaveText('Reader')
      exchange(boRepo, anaRepo)
      // His enrolment harms nothing: Ana's release keeps verifying on both devices.
      for (const device of [workplace.relay, bo]) {
        expect((await ok<{ status: string }>(device, 'verify_document', { path: path.join(device === bo ? boRepo : anaRepo, `${policy.doc_id}.md`) })).status).toBe('verified')
      }

      // Ana sees him as a reader on the people page and raises him to approver there.
      const boRow = page.locator('.settings [data-tab=people] [data-row=signer]', { hasText: BO })
      for (const locale of ['en', 'de'] as const) {
        await openPeople(page, workplace.relay, locale)
        await expect(boRow.locator('select')).toHaveValue('reader')
        await expect(page.locator('.settings [data-tab=people] .people__refused')).toHaveCount(0)
        await snapshot(page, `e2e-local-team-people-before-${locale}-${shared ? 'shared' : 'clones'}`)
      }
      await boRow.locator('select').selectOption('approver')
      await expect(boRow.locator('select')).toHaveValue('approver')
      await expect.poll(() => git(anaRepo, 'log', '-1', '--format=%s', 'main')).toBe("Set a signer's role to approver")
      for (const locale of ['de', 'en'] as const) {
        await openPeople(page, workplace.relay, locale)
        await expect(boRow.locator('select')).toHaveValue('approver')
        await snapshot(page, `e2e-local-team-people-after-${locale}-${shared ? 'shared' : 'clones'}`)
      }
      exchange(anaRepo, boRepo)

      // Both release; every release verifies on both devices, by the core's answer and in the reader.
      await boPage.goto(bo.url)
      await expect(boPage.locator('.identity-chip .chip-role')).toHaveText('Approver')
      const procedure = await releaseDocument(bo, boRepo, 'PRO', 'Calibration', '# Calibration\n\nEvery gauge yearly.\n')
      exchange(boRepo, anaRepo)
      const second = await releaseDocument(workplace.relay, anaRepo, 'POL', 'Information security', '# Information security\n\nLocked cabinets.\n')
      exchange(anaRepo, boRepo)
      const releases: [DocumentRef, string][] = [[policy, 'Ana Lima'], [procedure, BO], [second, 'Ana Lima']]
      for (const [device, repo, devicePage] of [[workplace.relay, anaRepo, page], [bo, boRepo, boPage]] as const) {
        for (const [doc, signer] of releases) {
          const report = await ok<{ status: string; signer_name: string }>(device, 'verify_document', { path: path.join(repo, `${doc.doc_id}.md`) })
          expect([doc.doc_id, report.status, report.signer_name]).toEqual([doc.doc_id, 'verified', signer])
          await readerVerifies(devicePage, device, doc, signer)
        }
        expect(await ok<unknown[]>(device, 'refused_changes', { repoPath: repo })).toEqual([])
        git(repo, 'fsck', '--strict', '--no-progress')
      }
      await snapshot(boPage, `e2e-local-team-reader-bo-${shared ? 'shared' : 'clones'}`)
    } finally {
      await boPage.close()
      await bo.close()
      await rm(remoteDir, { recursive: true, force: true })
    }
  })
}
